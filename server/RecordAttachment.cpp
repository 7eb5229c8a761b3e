#include "RecordAttachment.h"

#include "attachmentPath.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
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

bool RecordAttachment::isMeasurableFormat(const QByteArray &format)
{
    // The size in these headers is the one picture that decoding makes. An
    // icon's directory, a GIF's screen, a TIFF's first page or a drawing say
    // nothing reliable of what their decoders allocate.
    static const QList<QByteArray> measurable = {"png", "jpeg", "jpg", "bmp", "pbm", "pgm", "ppm"};
    return measurable.contains(format.toLower());
}

namespace {

// The reader decides the decoder by the bytes alone, so that the name cannot
// pick a decoder other than the one measured.
bool measure(QImageReader &reader)
{
    reader.setDecideFormatFromContent(true);
    if (!RecordAttachment::isMeasurableFormat(reader.format()))
        return false;
    const QSize size = reader.size();
    return size.isValid() && qint64(size.width()) * size.height() <= RecordAttachment::maxPicturePixels;
}

} // namespace

bool RecordAttachment::pictureFits(const QString &path)
{
    QImageReader reader(path);
    return measure(reader);
}

QImage RecordAttachment::readPicture(const QString &path)
{
    QImageReader reader(path);
    QImage image;
    if (!measure(reader) || !reader.read(&image))
        return QImage();
    return image;
}

bool RecordAttachment::makePreview(const QString &file, const QString &preview, const QByteArray &format)
{
    if (QFileInfo::exists(preview) && !QFile::remove(preview))
        return false;
    const QImage image = readPicture(file);
    if (image.isNull())
        return false;
    if (image.width() <= previewSide && image.height() <= previewSide)
        return QFile::copy(file, preview);
    const QImage scaled = image.scaled(previewSide, previewSide, Qt::KeepAspectRatio, Qt::FastTransformation);
    return scaled.save(preview, format.isEmpty() ? nullptr : format.constData(), 100);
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
    if (!replaceFile(filePath(), bytes))
        return WriteFailed;
    // Previews of the old content are stale on both roads; the other road
    // makes its own again when asked.
    for (const Road r : {FileServerRoad, RequestRoad})
        QFile::remove(previewPath(r));
    const QString suffix = QFileInfo(m_name).suffix().toLower();
    if (suffix == QLatin1String("gif") || !pictureFormats.contains(suffix))
        return Stored;
    // A picture of a kind whose size cannot be measured gets no preview, as
    // GIF does; that is no failure.
    QImageReader probe(filePath());
    probe.setDecideFormatFromContent(true);
    const QByteArray format = probe.format();
    if (!format.isEmpty() && !isMeasurableFormat(format))
        return Stored;
    return makePreview(filePath(), previewPath(road), suffix.toLatin1()) ? Stored : PreviewFailed;
}

bool RecordAttachment::ensurePreview(Road road)
{
    if (QFileInfo::exists(previewPath(road)))
        return true;
    return makePreview(filePath(), previewPath(road), QFileInfo(m_name).suffix().toLower().toLatin1());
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
