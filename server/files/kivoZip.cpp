#include "kivoZip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DatabaseLock.h"
#include "Translator.h"
#include "Util.h"
#include "zlibJoin.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QtEndian>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

// Writes the archive in order while the blocks of its members are deflated
// by a fixed set of worker threads. Each job is a slot of a ring (two per
// worker) that holds about a block of data: one block of a large member, or
// several whole small members, each deflated on its own. Jobs of about the
// same size keep the workers busy: a run of small ones behind a large one
// would fill the ring while the large one holds up the writing. The slots'
// buffers are kept for the whole archive, so no thread is started and no
// memory is taken per block, and at most the ring's data is in memory.
class DeflatePipeline
{
public:
    // toCome: about how many bytes the members will have in all.
    DeflatePipeline(QIODevice &out, int workers, qint64 toCome)
        : m_out(out)
        , m_slots(size_t(qMax(1, workers) * 2))
        , m_toCome(toCome)
    {
        for (int i = 0; i < qMax(1, workers); ++i)
            m_threads.emplace_back([this] { work(); });
    }
    ~DeflatePipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    QString error;

    // How much data a job takes now: a block, but less over the last few
    // blocks of the archive, so that the workers finish together rather
    // than one of them going on with a whole block while the others wait.
    qint64 jobSize() const
    {
        return qBound<qint64>(128 * 1024, m_toCome / qint64(m_threads.size()), deflateBlockSize);
    }

    bool raw(const QByteArray &bytes) { return push(entry{entry::Raw, bytes, -1, -1, false, {}}); }
    // The member's data length (patched at its end), then its size prefix
    // and the zlib header.
    bool beginMember(qint64 size)
    {
        QByteArray head(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(size), head.data());
        head += zlibJoin::header(9);
        return push(entry{entry::Begin, head, -1, -1, false, {}});
    }
    // Room for the next block's size bytes, to be filled and handed to
    // block(). whole: the block is a member of its own, which may share a
    // slot with others. Waits for the oldest slot to be written when all
    // are in use; null after an error.
    char *nextBuffer(qint64 size, bool whole)
    {
        m_toCome = qMax<qint64>(0, m_toCome - size);
        if (m_open >= 0 && (!whole || m_slots[size_t(m_open)].in.size() + size > jobSize()))
            submit();
        if (m_open < 0) {
            if (m_inFlight == int(m_slots.size()) && !drain(true))
                return nullptr;
            m_open = m_next;
            m_next = (m_next + 1) % int(m_slots.size());
            ++m_inFlight;
            slot &s = m_slots[size_t(m_open)];
            s.in.resize(0);
            s.out.resize(0);
            s.dictionary.resize(0);
            s.parts.clear();
        }
        slot &s = m_slots[size_t(m_open)];
        part p;
        p.inAt = s.in.size();
        p.inSize = size;
        s.parts.push_back(p);
        s.in.resize(int(p.inAt + size));
        return s.in.data() + p.inAt;
    }
    // Deflates what nextBuffer() gave; a block that is not the first of its
    // member has the last 32 KiB of the block before it as dictionary.
    bool block(bool firstOfMember, bool last)
    {
        const int index = m_open;
        slot &s = m_slots[size_t(index)];
        part &p = s.parts.back();
        p.last = last;
        const bool whole = firstOfMember && last;
        if (!firstOfMember) {
            // The block before it is the whole of the slot before; that slot
            // may be refilled before this block is deflated.
            const slot &previous = m_slots[size_t((index + int(m_slots.size()) - 1) % int(m_slots.size()))];
            const int n = qMin(previous.in.size(), zlibJoin::windowBytes);
            s.dictionary.resize(n);
            memcpy(s.dictionary.data(), previous.in.constData() + previous.in.size() - n, size_t(n));
        }
        const bool releases = !whole;
        if (!push(entry{entry::Block, {}, index, int(s.parts.size()) - 1, releases, {}}))
            return false;
        if (!whole)
            submit();
        return error.isEmpty();
    }
    bool endMember(const QString &name) { return push(entry{entry::End, {}, -1, -1, false, name}); }
    bool finish()
    {
        submit();
        while (!m_queue.empty() && error.isEmpty()) {
            if (!drain(true))
                return false;
        }
        return error.isEmpty();
    }

private:
    struct part {
        qint64 inAt = 0;
        qint64 inSize = 0;
        qint64 outAt = 0;
        qint64 outSize = 0;
        quint32 adler = 1;
        bool last = false;
    };
    struct slot {
        QByteArray in;
        QByteArray dictionary; // for the first part only
        QByteArray out;
        std::vector<part> parts;
        bool ok = false;
        bool done = true;
    };
    struct entry {
        enum Kind { Raw, Begin, Block, End } kind;
        QByteArray bytes;
        int index; // of the slot
        int part;
        bool releases; // the slot's last part: written, the slot is free
        QString name;
    };

    // Hands the open slot to the workers.
    void submit()
    {
        if (m_open < 0)
            return;
        slot &s = m_slots[size_t(m_open)];
        // The last of a slot's whole members frees it when written.
        for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
            if (it->kind == entry::Block && it->index == m_open) {
                it->releases = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            s.done = false;
            m_jobs.push_back(m_open);
        }
        m_wake.notify_one();
        m_open = -1;
    }

    void work()
    {
        for (;;) {
            int index = -1;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    return;
                index = m_jobs.front();
                m_jobs.pop_front();
            }
            slot &s = m_slots[size_t(index)];
            bool ok = true;
            for (size_t i = 0; ok && i < s.parts.size(); ++i) {
                part &p = s.parts[i];
                const char *data = s.in.constData() + p.inAt;
                p.outAt = s.out.size();
                ok = zlibJoin::deflateBlockInto(data, p.inSize, i == 0 ? s.dictionary.constData() : nullptr,
                                                i == 0 ? s.dictionary.size() : 0, p.last, 9, &s.out);
                p.outSize = s.out.size() - p.outAt;
                p.adler = zlibJoin::adler(data, p.inSize);
            }
            s.ok = ok;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                s.done = true;
            }
            m_done.notify_one();
        }
    }

    bool push(entry &&e)
    {
        m_queue.push_back(std::move(e));
        return drain(false);
    }

    // Writes from the front what is ready; with wait, first waits for the
    // oldest slot still being deflated, which must have been submitted.
    bool drain(bool wait)
    {
        while (!m_queue.empty() && error.isEmpty()) {
            entry &e = m_queue.front();
            if (e.kind == entry::Block) {
                if (e.index == m_open)
                    break;
                slot &s = m_slots[size_t(e.index)];
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!s.done && !wait)
                    break;
                m_done.wait(lock, [&s] { return s.done; });
                wait = false;
            }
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
            const slot &s = m_slots[size_t(e.index)];
            if (e.releases)
                --m_inFlight;
            if (!s.ok)
                return fail(tx("compressor failed"));
            const part &p = s.parts[size_t(e.part)];
            m_adler = zlibJoin::combine(m_adler, p.adler, p.inSize);
            if (m_out.write(s.out.constData() + p.outAt, p.outSize) != p.outSize)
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
    std::vector<slot> m_slots;
    int m_next = 0;     // the slot to fill after the open one
    int m_open = -1;    // the slot being filled with whole members, or -1
    int m_inFlight = 0; // slots taken and not yet written
    qint64 m_toCome;    // member bytes not yet read
    std::deque<entry> m_queue;
    qint64 m_lengthAt = 0;
    qint64 m_dataStart = 0;
    quint32 m_adler = 1;

    std::mutex m_mutex;
    std::condition_variable m_wake; // a job for the workers, or the end
    std::condition_variable m_done; // a slot is deflated
    std::deque<int> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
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
        m_listedBytes += size;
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
    if (!archive.raw(head + nameBytes) || !archive.beginMember(size))
        return fail(archive.error);
    // Read in blocks; each is deflated on a worker with the end of the one
    // before it as its dictionary.
    qint64 remaining = size;
    bool first = true;
    do {
        // A member of up to a block is always one (the qCompress bytes).
        const qint64 want = size <= deflateBlockSize ? size : qMin(archive.jobSize(), remaining);
        char *data = archive.nextBuffer(want, want == size);
        if (!data)
            return fail(archive.error);
        const qint64 got = want > 0 ? file.read(data, want) : 0;
        if (got != want) {
            const QString why = got < 0 && !file.errorString().isEmpty() ? file.errorString()
                                                                          : tx("file changed while it was read");
            return fail(tx("Cannot read %1: %2").arg(name, why));
        }
        remaining -= got;
        if (!archive.block(first, remaining == 0))
            return fail(archive.error);
        first = false;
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
    m_listedBytes = 0;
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
        // More workers than the CPUs the process may use would only share them.
        DeflatePipeline pipeline(out, Util::usableCores(), m_listedBytes);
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
    // Unpacked beside its place first: a database takes its place only once
    // whatever another database left beside that place has been moved aside.
    QFile file(path + QStringLiteral(".kivo-restore"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    QString error;
    if (!inflateStream(archive, dataLength, file, &error) || !file.flush()) {
        if (error.isEmpty())
            error = file.errorString();
        file.close();
        file.remove();
        return fail(tx("%1: %2").arg(name, error));
    }
    file.close();
    if (!file.open(QIODevice::ReadOnly)) {
        file.remove();
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const bool database = file.read(16) == QByteArray("SQLite format 3\0", 16);
    file.close();
    if (database && !moveSidecarsAside(path)) {
        file.remove();
        return false;
    }
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        file.remove();
        return fail(tx("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why));
    }
    return true;
}

bool kivoZip::moveSidecarsAside(const QString &databasePath)
{
    // A journal, WAL or shared-memory file belongs to the database that was
    // there: SQLite would play it back into the restored one at its first
    // open. It is kept under another name, never deleted.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const QString &suffix : DatabaseLock::sidecarSuffixes()) {
        const QString sidecar = databasePath + suffix;
        if (!QFileInfo(sidecar).exists() && !QFileInfo(sidecar).isSymLink())
            continue;
        QString aside = QStringLiteral("%1.%2.aside").arg(sidecar, stamp);
        for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
            aside = QStringLiteral("%1.%2-%3.aside").arg(sidecar, stamp).arg(n);
        if (::rename(QFile::encodeName(sidecar).constData(), QFile::encodeName(aside).constData()) != 0) {
            return fail(tx("Cannot move %1 aside: %2")
                            .arg(QDir::toNativeSeparators(sidecar), QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_movedAside.append({sidecar, aside});
    }
    return true;
}

bool kivoZip::extractArchive(const QString &archivePath, const QString &targetFolder)
{
    m_error.clear();
    m_skipped.clear();
    m_movedAside.clear();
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
