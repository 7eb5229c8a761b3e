#pragma once

#include "RecordAttachment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class Germ;

// Attachments of records (code 46: download, exists, upload, delete) and the
// project's resource files (12: thumbnail, 44: whole file), served from the
// project folder. Names never lead out of their folder; uploads are capped;
// pictures are measured before they are decoded.
class AttachmentRequests
{
public:
    static void FileField(Germ &g);
    static void ResourceThumb(Germ &g);
    static void Resource(Germ &g);
    static void EmailNotifyNow(Germ &g);

    // "~~" + name, beside the attachment.
    static QString previewName(const QString &fileName) { return RecordAttachment::requestPreviewName(fileName); }

private:
    static void sendResource(Germ &g, bool wholeFile);
};
