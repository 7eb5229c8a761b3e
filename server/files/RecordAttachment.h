#pragma once

#include "PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// A record's attachment and its previews: the file
// <files>/<object id>/<record id>/<name>, the file server's preview "name~~"
// and the request engine's (code 46) preview "~~name" beside it. Both roads
// store, preview and remove through here, so that whichever road writes or
// deletes a file replaces or removes every preview of it, pictures are
// measured the same way before they are decoded, and a failed write never
// costs the old file.
class RecordAttachment
{
public:
    // The road a request came by: it decides which preview name it serves.
    enum Road { FileServerRoad, RequestRoad };

    RecordAttachment(const QString &filesFolder, qint64 objectId, qint64 recordId, const QString &name);

    static constexpr int previewSide = 94;

    static QString fileServerPreviewName(const QString &name) { return name + QStringLiteral("~~"); }
    static QString requestPreviewName(const QString &name) { return QStringLiteral("~~") + name; }
    static QString previewName(const QString &name, Road road)
    {
        return road == FileServerRoad ? fileServerPreviewName(name) : requestPreviewName(name);
    }

    // The picture in the file, decoded (by PictureDecoder, within its bound)
    // to cover `bound` as QSize::scaled does with `mode`; null when the file
    // is no measured picture or its decoding would not fit.
    static QImage readPicture(const QString &path, const QSize &bound, Qt::AspectRatioMode mode,
                              QString *why = nullptr);
    // What the preview file of the picture bytes is to hold, in the given
    // format, or in PNG when that format cannot be written: the bytes
    // themselves when the picture is small and plain enough. Empty for
    // bytes that do not fit or decode.
    static QByteArray renderPreview(const QByteArray &bytes, const QByteArray &format, QString *why = nullptr);
    // The header alone says a preview can be tried: bytes of a measured
    // format whose decode fits the bound. What the decode then meets is
    // known only once it has run.
    static bool mayPreview(const QByteArray &bytes, QString *why = nullptr)
    {
        const PictureDecoder::Measure m = PictureDecoder::measure(bytes, QSize(previewSide, previewSide), Qt::KeepAspectRatio);
        if (why)
            *why = PictureDecoder::refusal(m);
        return m.fits();
    }
    // Writes bytes in place of a file: a temporary file in the same folder,
    // synced, then renamed over the old one. On failure the temporary file
    // is gone and the old file (or no file) is left as it was.
    static bool replaceFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);

    QString objectFolder() const;
    QString recordFolder() const;
    QString filePath() const;
    QString previewPath(Road road) const;
    // The name is a plain file name and the file and both previews stay
    // inside the project's "_files" folder, also through links.
    bool isSafe() const;

    // The bytes in place of the file, every preview of the old one gone.
    bool writeFile(const QByteArray &bytes);
    // A stored file gets a preview when its suffix is a writable picture
    // format other than GIF.
    bool previewsOnStore(const QStringList &pictureFormats) const;
    // Which file a name held when it was read. Every store renames a new
    // file over the name, so a replaced file is another inode.
    struct FileStamp {
        bool valid = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &o) const
        {
            return valid && o.valid && device == o.device && inode == o.inode && size == o.size && changedNs == o.changedNs;
        }
        bool operator!=(const FileStamp &o) const { return !(*this == o); }
    };
    static FileStamp stampOf(const QString &path);

    // A preview is made in two steps. The decode may take its whole bound
    // and holds no lock; the write holds the record's lock and happens only
    // while the file is still the one decoded. Stores and deletes by either
    // road take the same lock to drop previews, so no preview outlives its
    // file or shows an older one, whichever thread finishes first.
    struct PendingPreview {
        Road road = RequestRoad;
        FileStamp source;
        QByteArray bytes;   // what the preview file is to hold; empty: none
    };
    enum CommitResult { PreviewWritten, FileChanged, PreviewWriteFailed };
    PendingPreview preparePreview(Road road, QString *why = nullptr) const;
    CommitResult commitPreview(const PendingPreview &pending, QString *why = nullptr) const;

    // This road's preview, made from the file when missing.
    bool ensurePreview(Road road, QString *why = nullptr);
    // This road's preview made afresh from the stored file. A file replaced
    // meanwhile counts as done: the newer file's own preview follows it.
    bool remakePreview(Road road, QString *why = nullptr) const;

    struct Removal {
        bool removedAny = false;
        // The platform's texts of the failed removals of the file and of
        // this road's preview, in that order.
        QStringList failures;
    };
    // Removes the file and every preview. Nothing follows a link: the file
    // is made writable only through a descriptor opened without following
    // links, and a link is removed itself, never its target.
    Removal remove(Road road) const;

private:
    QString m_files;
    qint64 m_objectId;
    qint64 m_recordId;
    QString m_name;
};
