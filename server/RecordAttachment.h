#pragma once

#include <QByteArray>
#include <QImage>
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
    enum StoreResult { Stored, WriteFailed, PreviewFailed };

    RecordAttachment(const QString &filesFolder, qint64 objectId, qint64 recordId, const QString &name);

    static constexpr int previewSide = 94;
    // Pictures larger than this many pixels are never decoded: they are
    // stored and get no preview or thumbnail.
    static constexpr qint64 maxPicturePixels = 50 * 1000 * 1000;

    static QString fileServerPreviewName(const QString &name) { return name + QStringLiteral("~~"); }
    static QString requestPreviewName(const QString &name) { return QStringLiteral("~~") + name; }
    static QString previewName(const QString &name, Road road)
    {
        return road == FileServerRoad ? fileServerPreviewName(name) : requestPreviewName(name);
    }

    // Formats whose header gives the size of what decoding allocates: only
    // these are ever decoded. Any other picture (icons, GIF, TIFF, drawings,
    // plug-in formats) is stored and sent whole, without a preview.
    static bool isMeasurableFormat(const QByteArray &format);
    // True when the file is of a measurable format by its bytes, whatever its
    // name, and its header's size is within maxPicturePixels; reads only the
    // header.
    static bool pictureFits(const QString &path);
    // The picture decoded by the decoder that was measured; null when it
    // does not fit.
    static QImage readPicture(const QString &path);
    // Writes the preview afresh (an old one never survives a failed
    // scaling); false for a picture that does not fit.
    static bool makePreview(const QString &file, const QString &preview, const QByteArray &format);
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

    // Stores the bytes (replaceFile), drops every preview, and makes this
    // road's preview when the name's suffix is a writable picture format
    // other than GIF.
    StoreResult store(const QByteArray &bytes, Road road, const QStringList &pictureFormats);
    // This road's preview, made from the file when missing.
    bool ensurePreview(Road road);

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
