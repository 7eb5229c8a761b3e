#include "RecordAttachment.h"

#include "PictureDecoder.h"
#include "attachmentPath.h"

#include <QBuffer>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a regular file writable without following a link at its name.
void makeWritable(int folder, const QByteArray &name)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    ::close(fd);
}

// Previews are written, and dropped with their file, under the lock of the
// record's folder, told by the folder itself: both roads name it by paths
// of their own.
QMutex &recordLock(const QString &recordFolder)
{
    static QMutex locks[64];
    struct stat st;
    const uint key = ::stat(QFile::encodeName(recordFolder).constData(), &st) == 0
                         ? uint(qHash(quint64(st.st_ino)) ^ qHash(quint64(st.st_dev)))
                         : qHash(recordFolder);
    return locks[key % 64];
}

} // namespace

RecordAttachment::RecordAttachment(const QString &filesFolder, qint64 objectId, qint64 recordId, const QString &name)
    : m_files(filesFolder), m_objectId(objectId), m_recordId(recordId), m_name(name)
{
}

QImage RecordAttachment::readPicture(const QString &path, const QSize &bound, Qt::AspectRatioMode mode, QString *why)
{
    return PictureDecoder::decode(PictureDecoder::readFile(path), bound, mode, why);
}

QByteArray RecordAttachment::renderPreview(const QByteArray &bytes, const QByteArray &format, QString *why)
{
    const QSize side(previewSide, previewSide);
    QImage image = PictureDecoder::decode(bytes, side, Qt::KeepAspectRatio, why);
    if (image.isNull())
        return QByteArray();
    const PictureDecoder::Measure whole = PictureDecoder::measure(bytes);
    // Small enough: the picture itself, unless it carries chunks its decode
    // left out (the preview would carry them to every client).
    if (image.width() <= previewSide && image.height() <= previewSide && whole.size == image.size()
        && (whole.format != "png" || PictureDecoder::drawnPngChunks(bytes).size() == bytes.size()))
        return bytes;
    if (image.width() > previewSide || image.height() > previewSide)
        image = image.scaled(side, Qt::KeepAspectRatio, Qt::FastTransformation);
    static const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, writable.contains(format) ? format.constData() : "png", 100))
        return QByteArray();
    return out;
}

bool RecordAttachment::replaceFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes beside the target, syncs on commit and renames over
    // it; a failed write removes its temporary file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    if (out.write(bytes) != bytes.size()) {
        if (error)
            *error = out.errorString();
        return false;   // the temporary file goes with `out`
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

QString RecordAttachment::objectFolder() const
{
    return QStringLiteral("%1/%2").arg(m_files).arg(m_objectId);
}

QString RecordAttachment::recordFolder() const
{
    return QStringLiteral("%1/%2").arg(objectFolder()).arg(m_recordId);
}

QString RecordAttachment::filePath() const
{
    return recordFolder() + QLatin1Char('/') + m_name;
}

QString RecordAttachment::previewPath(Road road) const
{
    return recordFolder() + QLatin1Char('/') + previewName(m_name, road);
}

bool RecordAttachment::isSafe() const
{
    return attachmentPath::isPlainName(m_name) && attachmentPath::isInside(m_files, filePath())
           && attachmentPath::isInside(m_files, previewPath(FileServerRoad))
           && attachmentPath::isInside(m_files, previewPath(RequestRoad));
}

bool RecordAttachment::writeFile(const QByteArray &bytes)
{
    if (!replaceFile(filePath(), bytes))
        return false;
    // Previews of the old content are stale on both roads; the other road
    // makes its own again when asked. After the rename, under the lock: a
    // preview of the old file written later finds another file and is not.
    QMutexLocker lock(&recordLock(recordFolder()));
    for (const Road r : {FileServerRoad, RequestRoad})
        QFile::remove(previewPath(r));
    return true;
}

bool RecordAttachment::previewsOnStore(const QStringList &pictureFormats) const
{
    const QString suffix = QFileInfo(m_name).suffix().toLower();
    return suffix != QLatin1String("gif") && pictureFormats.contains(suffix);
}

RecordAttachment::FileStamp RecordAttachment::stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.valid = true;
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    // Reading a pipe changes its times; only a regular file is told from
    // a new one on a reused inode by them.
    if (S_ISREG(st.st_mode)) {
        stamp.size = qint64(st.st_size);
        stamp.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    return stamp;
}

RecordAttachment::PendingPreview RecordAttachment::preparePreview(Road road, QString *why) const
{
    PendingPreview pending;
    pending.road = road;
    pending.source = stampOf(filePath());
    if (!pending.source.valid) {
        if (why)
            *why = QStringLiteral("the file is gone");
        return pending;
    }
    const QByteArray bytes = PictureDecoder::readFile(filePath());
    // Replaced while it was read: the bytes may be either file's.
    if (stampOf(filePath()) != pending.source)
        pending.source = FileStamp();
    pending.bytes = renderPreview(bytes, QFileInfo(m_name).suffix().toLower().toLatin1(), why);
    return pending;
}

RecordAttachment::CommitResult RecordAttachment::commitPreview(const PendingPreview &pending, QString *why) const
{
    QMutexLocker lock(&recordLock(recordFolder()));
    if (stampOf(filePath()) != pending.source) {
        if (why)
            *why = QStringLiteral("the file was replaced or removed while its preview was made");
        return FileChanged;
    }
    if (pending.bytes.isEmpty() || !replaceFile(previewPath(pending.road), pending.bytes, why))
        return PreviewWriteFailed;
    return PreviewWritten;
}

bool RecordAttachment::ensurePreview(Road road, QString *why)
{
    if (QFileInfo::exists(previewPath(road)))
        return true;
    return commitPreview(preparePreview(road, why), why) == PreviewWritten;
}

bool RecordAttachment::remakePreview(Road road, QString *why) const
{
    // An old preview never survives a failed scaling.
    QFile::remove(previewPath(road));
    const PendingPreview pending = preparePreview(road, why);
    if (!pending.source.valid && pending.bytes.isEmpty())
        return false;
    // A file replaced or removed meanwhile is no failure of this one: the
    // newer file's own preview follows it.
    return commitPreview(pending, why) != PreviewWriteFailed;
}

RecordAttachment::Removal RecordAttachment::remove(Road road) const
{
    Removal result;
    const Road other = road == FileServerRoad ? RequestRoad : FileServerRoad;
    const QStringList names = {m_name, previewName(m_name, road), previewName(m_name, other)};
    const int folder = ::open(QFile::encodeName(recordFolder()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const QString text = errnoText(errno);
        result.failures = QStringList{text, text};
        return result;
    }
    QMutexLocker lock(&recordLock(recordFolder()));
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        makeWritable(folder, name);
        if (::unlinkat(folder, name.constData(), 0) == 0) {
            if (i < 2)
                result.removedAny = true;
        } else if (i < 2) {
            // The other road's preview is often missing: that is no failure.
            result.failures.append(errnoText(errno));
        }
    }
    ::close(folder);
    return result;
}
