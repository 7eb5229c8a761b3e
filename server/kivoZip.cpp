#include "kivoZip.h"

#include <cerrno>
#include <cstring>

#include "Translator.h"
#include "zlibJoin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

#include <deque>
#include <future>

#include <dirent.h>
#include <sys/stat.h>

#include <zlib.h>

const QByteArray kivoZip::magic = QByteArrayLiteral("Kivo500");
const QString kivoZip::databaseFileName = QStringLiteral("Kivo6_1.kdb");

namespace {

constexpr qint64 ioChunk = 256 * 1024;
// A member name longer than this is damage, not a path.
constexpr qint32 maxNameLength = 32 * 1024;
// The structure file and other compressed texts are never this big.
constexpr qint64 maxCompressedText = 512 * 1024 * 1024;

// Texts for the operator go through the translator.
QString tx(const char *text) { return Translator::translate(QString::fromUtf8(text)); }

bool writeInt32(QIODevice &out, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    return out.write(bytes, 4) == 4;
}

bool readInt32(QIODevice &in, qint32 *value)
{
    char bytes[4];
    if (in.read(bytes, 4) != 4)
        return false;
    *value = qFromLittleEndian<qint32>(bytes);
    return true;
}

} // namespace

// Blocks of a member that are deflated apart, on all cores. Each is primed
// with the 32 KiB before it, so the joined stream is hardly larger than one
// made in a single run; a member of one block is byte for byte what
// qCompress(data, 9) gives.
constexpr qint64 deflateBlockSize = 1024 * 1024;

struct deflatedBlock {
    QByteArray bytes;
    quint32 adler = 1;
};

// Writes the archive in order while the blocks of its members are deflated
// by worker threads; at most a few blocks per core are in memory at once.
class DeflatePipeline
{
public:
    DeflatePipeline(QIODevice &out, int workers)
        : m_out(out)
        , m_maxJobs(qMax(1, workers) * 2)
    {
    }
    ~DeflatePipeline()
    {
        // Jobs still running own their data; wait so no thread outlives us.
        for (entry &e : m_queue) {
            if (e.job.valid())
                e.job.wait();
        }
    }

    QString error;

    bool raw(const QByteArray &bytes) { return push(entry{entry::Raw, bytes, {}, 0, {}}); }
    // The member's data length (patched at its end), then its size prefix
    // and the zlib header.
    bool beginMember(qint64 size, const QString &name)
    {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(size), head.data());
        head += zlibJoin::header(9);
        return push(entry{entry::Begin, head, {}, 0, name});
    }
    bool block(const QByteArray &data, const QByteArray &dictionary, bool last)
    {
        entry e{entry::Block, {}, {}, data.size(), {}};
        e.job = std::async(std::launch::async, [data, dictionary, last] {
            deflatedBlock d;
            d.bytes = zlibJoin::deflateBlock(data.constData(), data.size(), dictionary, last, 9);
            d.adler = zlibJoin::adler(data.constData(), data.size());
            return d;
        });
        ++m_jobs;
        return push(std::move(e));
    }
    bool endMember(const QString &name) { return push(entry{entry::End, {}, {}, 0, name}); }
    bool finish() { return drain(0); }

private:
    struct entry {
        enum Kind { Raw, Begin, Block, End } kind;
        QByteArray bytes;
        std::future<deflatedBlock> job;
        qint64 inSize;
        QString name;
    };

    bool push(entry &&e)
    {
        m_queue.push_back(std::move(e));
        return drain(m_maxJobs);
    }

    // Writes from the front until fewer than maxJobs blocks are pending.
    bool drain(int maxJobs)
    {
        while (!m_queue.empty() && error.isEmpty()) {
            entry &e = m_queue.front();
            if (e.kind == entry::Block && m_jobs < maxJobs
                && e.job.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                break;
            if (!write(e))
                return false;
            m_queue.pop_front();
        }
        return error.isEmpty();
    }

    bool write(entry &e)
    {
        switch (e.kind) {
        case entry::Raw:
            if (m_out.write(e.bytes) != e.bytes.size())
                return fail(m_out.errorString());
            return true;
        case entry::Begin:
            m_lengthAt = m_out.pos();
            if (!writeInt32(m_out, 0))
                return fail(m_out.errorString());
            m_dataStart = m_out.pos();
            m_adler = 1;
            if (m_out.write(e.bytes) != e.bytes.size())
                return fail(m_out.errorString());
            return true;
        case entry::Block: {
            const deflatedBlock d = e.job.get();
            --m_jobs;
            if (d.bytes.isEmpty())
                return fail(tx("compressor failed"));
            m_adler = zlibJoin::combine(m_adler, d.adler, e.inSize);
            if (m_out.write(d.bytes) != d.bytes.size())
                return fail(m_out.errorString());
            return true;
        }
        case entry::End: {
            if (m_out.write(zlibJoin::trailer(m_adler)) != 4)
                return fail(m_out.errorString());
            const qint64 end = m_out.pos();
            const qint64 written = end - m_dataStart;
            if (written > kivoZip::maxMemberSize)
                return fail(tx("%1 is too large for the archive").arg(e.name));
            if (!m_out.seek(m_lengthAt) || !writeInt32(m_out, qint32(written)) || !m_out.seek(end))
                return fail(m_out.errorString());
            return true;
        }
        }
        return true;
    }

    bool fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }

    QIODevice &m_out;
    int m_maxJobs;
    int m_jobs = 0;
    std::deque<entry> m_queue;
    qint64 m_lengthAt = 0;
    qint64 m_dataStart = 0;
    quint32 m_adler = 1;
};

namespace {

// The inverse: reads compressedLength bytes of in (the qCompress form) and
// writes the data to out. The data must be exactly as long as its prefix says.
bool inflateStream(QIODevice &in, qint64 compressedLength, QIODevice &out, QString *error)
{
    if (compressedLength < 4) {
        *error = tx("damaged member");
        return false;
    }
    char prefix[4];
    if (in.read(prefix, 4) != 4) {
        *error = tx("unexpected end of the archive");
        return false;
    }
    const qint64 expected = qFromBigEndian<quint32>(prefix);
    qint64 remaining = compressedLength - 4;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        *error = tx("decompressor failed");
        return false;
    }
    QByteArray inBuf(int(ioChunk), Qt::Uninitialized);
    QByteArray outBuf(int(ioChunk), Qt::Uninitialized);
    qint64 produced = 0;
    bool ok = true;
    bool ended = false;
    while (ok && !ended && remaining > 0) {
        const qint64 got = in.read(inBuf.data(), qMin<qint64>(ioChunk, remaining));
        if (got <= 0) {
            *error = tx("unexpected end of the archive");
            ok = false;
            break;
        }
        remaining -= got;
        zs.next_in = reinterpret_cast<Bytef *>(inBuf.data());
        zs.avail_in = uInt(got);
        while (ok && zs.avail_in > 0 && !ended) {
            zs.next_out = reinterpret_cast<Bytef *>(outBuf.data());
            zs.avail_out = uInt(outBuf.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                *error = tx("damaged member");
                ok = false;
                break;
            }
            const qint64 have = outBuf.size() - qint64(zs.avail_out);
            produced += have;
            if (produced > expected) {
                *error = tx("damaged member");
                ok = false;
                break;
            }
            if (have > 0 && out.write(outBuf.constData(), have) != have) {
                *error = out.errorString();
                ok = false;
                break;
            }
            ended = rc == Z_STREAM_END;
            if (rc == Z_OK && have == 0 && zs.avail_in > 0 && zs.avail_out > 0) {
                *error = tx("damaged member");
                ok = false;
            }
        }
    }
    inflateEnd(&zs);
    if (ok && (!ended || produced != expected)) {
        *error = tx("damaged member");
        ok = false;
    }
    // Skip what is left of the member so that the next one can be read.
    if (ok && remaining > 0 && !in.skip(remaining)) {
        *error = tx("unexpected end of the archive");
        ok = false;
    }
    return ok;
}

// One rule for the archiver and the extractor: a name is restored when its
// parts stay inside the target folder (no "..", no absolute name, no drive
// "X:" at its start) and it names a file (no NUL, no separator at its end).
// A colon elsewhere is a plain character here.
bool nameIsSafe(const QString &name, QStringList *parts)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/'))
        || name.endsWith(QLatin1Char('\\')) || name.endsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    *parts = name.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    if (parts->isEmpty())
        return false;
    for (const QString &part : qAsConst(*parts)) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return false;
    }
    return true;
}

bool isInside(const QString &path, const QString &root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonicalRoot.isEmpty() && !canonical.isEmpty()
        && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + QLatin1Char('/')));
}

} // namespace

kivoZip::kivoZip(QObject *parent)
    : QObject(parent),
      m_exclusions({QStringLiteral("_cache"), QStringLiteral("_files"), QStringLiteral("Kivo6_1.ini"),
                    QStringLiteral("Kivo6_1.log"), QStringLiteral("Kivo6_1.log-wal"), QStringLiteral("Kivo6_1.log-shm"), QStringLiteral("Kivo6_1.kdb-journal")})
{
}

QByteArray kivoZip::uncompressChecked(const QByteArray &data, qint64 maxSize, bool *ok)
{
    if (ok)
        *ok = false;
    if (data.size() < 4)
        return QByteArray();
    const qint64 expected = qFromBigEndian<quint32>(data.constData());
    if (expected > maxSize || expected > maxMemberSize)
        return QByteArray();
    QByteArray result;
    // Grow with the data actually produced, not with what the prefix claims.
    result.reserve(int(qMin<qint64>(expected, qint64(data.size()) * 8 + 1024)));
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return QByteArray();
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + 4));
    zs.avail_in = uInt(data.size() - 4);
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const qint64 have = qint64(sizeof buf) - qint64(zs.avail_out);
        if (qint64(result.size()) + have > expected) {
            rc = Z_DATA_ERROR;
            break;
        }
        result.append(buf, int(have));
        if (rc == Z_OK && have == 0 && zs.avail_in == 0) {
            rc = Z_BUF_ERROR; // truncated stream
            break;
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || result.size() != expected)
        return QByteArray();
    if (ok)
        *ok = true;
    return result;
}

QString kivoZip::readCompressedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    if (file.size() > maxCompressedText)
        return QString();
    return QString::fromUtf8(uncompressChecked(file.readAll(), maxCompressedText));
}

bool kivoZip::writeCompressedFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(qCompress(text.toUtf8(), 9));
    file.close();
    return true;
}

bool kivoZip::isArchive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(7).startsWith("Kivo");
}

void kivoZip::intToBytes(qint32 value, int count, char *destination)
{
    const int n = qBound(0, count, int(sizeof value));
    memcpy(destination, &value, size_t(n));
}

int kivoZip::bytesToInt(const char *source, bool littleEndian)
{
    return littleEndian ? qFromLittleEndian<qint32>(source) : qFromBigEndian<qint32>(source);
}

bool kivoZip::fail(const QString &text)
{
    m_error = text;
    return false;
}

namespace {

// A name's bytes as text for a monitor line: ASCII as it is, any other byte
// as \xHH, so that the line names exactly one file.
QString escapedName(const QByteArray &name)
{
    QString text;
    for (const char c : name) {
        const uchar u = uchar(c);
        if (u >= 0x20 && u < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

} // namespace

void kivoZip::listUnnamable(const QString &folder, const QString &prefix)
{
    // Qt reads names through the locale's codec: a name that does not decode
    // (not UTF-8 under a UTF-8 locale) comes back as another name, which
    // opens nothing. The archive holds names as text, so such a file cannot
    // be put back as it is: it is named, never left out in silence.
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || QFile::encodeName(QFile::decodeName(name)) == name)
            continue;
        struct stat st;
        const bool folderEntry = ::lstat((path + '/' + name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        m_refusedNames << prefix + escapedName(name) + (folderEntry ? QStringLiteral("\\") : QString());
    }
    ::closedir(dir);
}

void kivoZip::listFiles(const QString &relativeFolder)
{
    QString rel = relativeFolder;
    QDir dir(m_rootFolder + QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (!dir.exists())
        return;
    const QString prefix = rel.mid(1); // without its leading "\"
    listUnnamable(dir.absolutePath(), prefix);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &info : files) {
        if (m_exclusions.contains(info.fileName()))
            continue;
        // A name that did not decode: listUnnamable has named it.
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link to a file outside the project folder is not the project's:
        // the same confinement as the file server's.
        if (info.isSymLink() && !isInside(info.absoluteFilePath(), m_rootFolder)) {
            m_skippedLinks << prefix + info.fileName();
            continue;
        }
        // A name the extractor could not put back as it is ("\" inside a
        // name reads as a folder, a drive at the start) is refused here.
        QStringList parts;
        if (info.fileName().contains(QLatin1Char('\\')) || !nameIsSafe(prefix + info.fileName(), &parts)) {
            m_refusedNames << prefix + info.fileName();
            continue;
        }
        const qint64 size = info.size();
        if (size == 0)
            continue;
        const QString entry = prefix + info.fileName();
        if (size > maxMemberSize) {
            m_tooLarge << entry;
            continue;
        }
        m_fileList << entry;
    }
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &info : folders) {
        if (m_exclusions.contains(info.fileName()) || info.isSymLink() || !info.exists())
            continue;
        QStringList parts;
        if (info.fileName().contains(QLatin1Char('\\')) || !nameIsSafe(prefix + info.fileName(), &parts)) {
            m_refusedNames << prefix + info.fileName() + QLatin1Char('\\');
            continue;
        }
        listFiles(rel + info.fileName() + QLatin1Char('\\'));
    }
}

namespace {
QString s_failOpening;
}

void kivoZip::failOpeningForTest(const QString &relativeName)
{
    s_failOpening = relativeName;
}

bool kivoZip::writeMember(DeflatePipeline &archive, const QString &relativePath)
{
    QString name = relativePath;
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QByteArray nameBytes = name.toUtf8();
    QFile file(m_rootFolder + QLatin1Char('/') + QString(relativePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (!s_failOpening.isEmpty() && name == s_failOpening)
        return fail(tx("Cannot read %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(EACCES))));
    if (!file.open(QIODevice::ReadOnly))
        return fail(tx("Cannot read %1: %2").arg(name, file.errorString()));
    const qint64 size = file.size();
    if (size > maxMemberSize)
        return fail(tx("%1 is too large for the archive").arg(name));
    QByteArray head(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(nameBytes.size(), head.data());
    if (!archive.raw(head + nameBytes) || !archive.beginMember(size, name))
        return fail(archive.error);
    // Read in blocks; each is deflated on a worker with the end of the one
    // before it as its dictionary.
    qint64 remaining = size;
    QByteArray previous;
    do {
        const qint64 want = qMin(deflateBlockSize, remaining);
        QByteArray data(int(want), Qt::Uninitialized);
        const qint64 got = want > 0 ? file.read(data.data(), want) : 0;
        if (got != want) {
            const QString why = got < 0 && !file.errorString().isEmpty() ? file.errorString()
                                                                          : tx("file changed while it was read");
            return fail(tx("Cannot read %1: %2").arg(name, why));
        }
        remaining -= got;
        const QByteArray dictionary = previous.right(zlibJoin::windowBytes);
        if (!archive.block(data, dictionary, remaining == 0))
            return fail(archive.error);
        previous = data;
    } while (remaining > 0);
    if (!archive.endMember(name))
        return fail(archive.error);
    return true;
}

bool kivoZip::compressFolder(const QString &folder, const QString &archivePath, const QString &comment)
{
    m_error.clear();
    m_rootFolder = QDir(folder).absolutePath();
    m_fileList.clear();
    m_tooLarge.clear();
    m_refusedNames.clear();
    m_skippedLinks.clear();
    if (!QFileInfo(m_rootFolder).isDir())
        return fail(tx("Folder %1 not found").arg(QDir::toNativeSeparators(folder)));
    listFiles(QStringLiteral("\\"));
    // A backup without its database is no backup.
    if (m_tooLarge.contains(databaseFileName))
        return fail(tx("%1 is too large for the archive").arg(databaseFileName));

    QSaveFile out(archivePath);
    if (!out.open(QIODevice::WriteOnly))
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(archivePath), out.errorString()));
    const QByteArray commentBytes = comment.toUtf8();
    if (out.write(magic) != magic.size() || !writeInt32(out, commentBytes.size())
        || out.write(commentBytes) != commentBytes.size()) {
        out.cancelWriting();
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(archivePath), out.errorString()));
    }
    {
        DeflatePipeline pipeline(out, QThread::idealThreadCount());
        for (const QString &path : qAsConst(m_fileList)) {
            if (!writeMember(pipeline, path)) {
                out.cancelWriting();
                return false;
            }
        }
        if (!pipeline.finish()) {
            out.cancelWriting();
            return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(archivePath), pipeline.error));
        }
    }
    // An older archive of the same name may be read-only.
    QFile existing(archivePath);
    if (existing.exists())
        existing.setPermissions(existing.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    if (!out.commit())
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(archivePath), out.errorString()));
    return true;
}

bool kivoZip::extractMember(QIODevice &archive, const QString &name, qint32 dataLength, const QString &target)
{
    QStringList parts;
    if (!nameIsSafe(name, &parts)) {
        m_skipped << name;
        return archive.skip(dataLength) == dataLength || fail(tx("unexpected end of the archive"));
    }
    const QString fileName = parts.takeLast();
    QDir dir(target);
    for (const QString &part : qAsConst(parts)) {
        if (!dir.exists(part) && !dir.mkdir(part))
            return fail(tx("Cannot create folder %1").arg(part));
        if (!dir.cd(part) || !isInside(dir.absolutePath(), target))
            return fail(tx("Cannot create folder %1").arg(part));
    }
    const QString path = dir.filePath(fileName);
    if (QFileInfo(path).isSymLink() || QFileInfo(path).isDir()) {
        m_skipped << name;
        return archive.skip(dataLength) == dataLength || fail(tx("unexpected end of the archive"));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QString error;
    if (!inflateStream(archive, dataLength, file, &error)) {
        file.close();
        file.remove();
        return fail(tx("%1: %2").arg(name, error));
    }
    return true;
}

bool kivoZip::extractArchive(const QString &archivePath, const QString &targetFolder)
{
    m_error.clear();
    m_skipped.clear();
    QFile in(archivePath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(tx("Cannot read %1: %2").arg(QDir::toNativeSeparators(archivePath), in.errorString()));
    const qint64 total = in.size();
    qint32 commentLength = 0;
    if (!in.skip(magic.size()) || !readInt32(in, &commentLength) || commentLength < 0
        || commentLength > total - in.pos())
        return fail(tx("%1 is not a valid archive").arg(QDir::toNativeSeparators(archivePath)));
    in.skip(commentLength);
    if (!QDir().mkpath(targetFolder))
        return fail(tx("Cannot create folder %1").arg(QDir::toNativeSeparators(targetFolder)));
    const QString target = QDir(targetFolder).absolutePath();
    while (!in.atEnd()) {
        qint32 nameLength = 0;
        qint32 dataLength = 0;
        if (!readInt32(in, &nameLength) || nameLength < 0 || nameLength > maxNameLength
            || nameLength > total - in.pos())
            return fail(tx("%1 is damaged").arg(QDir::toNativeSeparators(archivePath)));
        // All of the name's bytes: a NUL inside must not cut it short.
        const QByteArray nameBytes = in.read(nameLength);
        const QString name = QString::fromUtf8(nameBytes.constData(), nameBytes.size());
        if (!readInt32(in, &dataLength) || dataLength < 0 || dataLength > total - in.pos())
            return fail(tx("%1 is damaged").arg(QDir::toNativeSeparators(archivePath)));
        if (!extractMember(in, name, dataLength, target))
            return false;
    }
    return true;
}
