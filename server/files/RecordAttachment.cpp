#include "RecordAttachment.h"

#include "PictureDecoder.h"
#include "attachmentPath.h"

#include <QBuffer>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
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

} // namespace

RecordAttachment::RecordAttachment(const QString &filesFolder, qint64 objectId, qint64 recordId, const QString &name)
    : m_files(filesFolder), m_objectId(objectId), m_recordId(recordId), m_name(name)
{
}

QImage RecordAttachment::readPicture(const QString &path, const QSize &bound, Qt::AspectRatioMode mode, QString *why)
{
    return PictureDecoder::decode(PictureDecoder::readFile(path), bound, mode, why);
}

bool RecordAttachment::makePreview(const QByteArray &bytes, const QString &preview, const QByteArray &format,
                                   QString *why)
{
    if (QFileInfo::exists(preview) && !QFile::remove(preview))
        return false;
    const QSize side(previewSide, previewSide);
    QImage image = PictureDecoder::decode(bytes, side, Qt::KeepAspectRatio, why);
    if (image.isNull())
        return false;
    const PictureDecoder::Measure whole = PictureDecoder::measure(bytes);
    // Small enough: the picture itself, unless it carries chunks its decode
    // left out (the preview would carry them to every client).
    if (image.width() <= previewSide && image.height() <= previewSide && whole.size == image.size()
        && (whole.format != "png" || PictureDecoder::drawnPngChunks(bytes).size() == bytes.size()))
        return replaceFile(preview, bytes);
    if (image.width() > previewSide || image.height() > previewSide)
        image = image.scaled(side, Qt::KeepAspectRatio, Qt::FastTransformation);
    static const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, writable.contains(format) ? format.constData() : "png", 100))
        return false;
    return replaceFile(preview, out);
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

RecordAttachment::StoreResult RecordAttachment::store(const QByteArray &bytes, Road road,
                                                      const QStringList &pictureFormats)
{
    if (!writeFile(bytes))
        return WriteFailed;
    return previewsOnStore(pictureFormats) ? storePreview(bytes, road) : Stored;
}

bool RecordAttachment::writeFile(const QByteArray &bytes)
{
    if (!replaceFile(filePath(), bytes))
        return false;
    // Previews of the old content are stale on both roads; the other road
    // makes its own again when asked.
    for (const Road r : {FileServerRoad, RequestRoad})
        QFile::remove(previewPath(r));
    return true;
}

bool RecordAttachment::previewsOnStore(const QStringList &pictureFormats) const
{
    const QString suffix = QFileInfo(m_name).suffix().toLower();
    return suffix != QLatin1String("gif") && pictureFormats.contains(suffix);
}

RecordAttachment::StoreResult RecordAttachment::storePreview(const QByteArray &bytes, Road road) const
{
    // A picture's name over bytes of no measured format: no preview.
    if (PictureDecoder::measure(bytes).format.isEmpty())
        return PreviewFailed;
    const QByteArray format = QFileInfo(m_name).suffix().toLower().toLatin1();
    return makePreview(bytes, previewPath(road), format) ? Stored : PreviewFailed;
}

bool RecordAttachment::ensurePreview(Road road, QString *why)
{
    if (QFileInfo::exists(previewPath(road)))
        return true;
    return makePreview(PictureDecoder::readFile(filePath()), previewPath(road),
                       QFileInfo(m_name).suffix().toLower().toLatin1(), why);
}

bool RecordAttachment::remakePreview(Road road, QString *why) const
{
    // Every store renames a new file over the name: another inode.
    const auto inode = [this]() -> qint64 {
        struct stat st;
        return ::stat(QFile::encodeName(filePath()).constData(), &st) == 0 ? qint64(st.st_ino) : -1;
    };
    const qint64 before = inode();
    if (before < 0)
        return false;
    const bool made = makePreview(PictureDecoder::readFile(filePath()), previewPath(road),
                                  QFileInfo(m_name).suffix().toLower().toLatin1(), why);
    if (made && inode() != before) {
        QFile::remove(previewPath(road));
        return true;
    }
    return made;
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
