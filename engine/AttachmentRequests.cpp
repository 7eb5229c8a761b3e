#include "AttachmentRequests.h"

#include "DBManager.h"
#include "Logger.h"
#include "PictureQueue.h"
#include "Germ.h"
#include "RecordAttachment.h"
#include "Rights.h"
#include "ServerEnums.h"
#include "attachmentPath.h"
#include "fileServerFrame.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

using Reply = QHash<QString, QString>;

QString compactJson(const Reply &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The project's "_files" folder, made when missing; empty without a project folder.
QString filesFolder(DBManager *manager)
{
    const QDir project = manager->projectDir();
    if (project.dirName() != manager->projectName() || !QDir().mkpath(project.filePath(QStringLiteral("_files"))))
        return QString();
    return project.filePath(QStringLiteral("_files"));
}

// The reply of a download, the file's Base64 put into the JSON as it is (it
// needs no escaping), so that a large file is not held again as text.
QByteArray withContent(const Reply &reply, const QString &source)
{
    QByteArray json = compactJson(reply).toUtf8();
    json.chop(1);
    json += ",\"cont64\":\"";
    QFile in(source);
    if (in.open(QIODevice::ReadOnly)) {
        json.reserve(json.size() + (in.size() + 2) / 3 * 4 + 2);
        // Whole groups of three bytes, so that the pieces join as one text.
        constexpr qint64 piece = 3 * 64 * 1024;
        while (true) {
            QByteArray bytes = in.read(piece);
            while (bytes.size() > 0 && bytes.size() < piece && !in.atEnd()) {
                const QByteArray more = in.read(piece - bytes.size());
                if (more.isEmpty())
                    break;
                bytes += more;
            }
            if (bytes.isEmpty())
                break;
            json += bytes.toBase64();
            if (bytes.size() < piece)
                break;
        }
    }
    json += "\"}";
    return json;
}

// Pictures are decoded in the picture queue, each client of each project
// one holder of its turns; the answer goes out from the project's thread
// once the decode is done, and never if the project has gone.
QString holderOf(const Germ &g)
{
    return QStringLiteral("%1/%2/%3").arg(g.projectName).arg(g.clientId).arg(g.isInet ? 1 : 0);
}

} // namespace

void AttachmentRequests::FileField(Germ &g)
{
    DBManager *manager = g.manager();
    const QJsonObject request = QJsonDocument::fromJson(g.payload).object();
    for (const char *key : {"code", "db", "objId", "rid", "fn"}) {
        if (!request.contains(QLatin1String(key)))
            return;
    }
    const int code = request.value(QStringLiteral("code")).toString().toInt();
    const QString db = request.value(QStringLiteral("db")).toString();
    const qint64 objId = request.value(QStringLiteral("objId")).toString().toLongLong();
    const qint64 rid = request.value(QStringLiteral("rid")).toString().toLongLong();
    const QString fn = request.value(QStringLiteral("fn")).toString();
    if (db != manager->projectName()) {
        g.debug(QStringLiteral("attachment request for project \"%1\" refused").arg(db));
        return;
    }
    const QString files = filesFolder(manager);
    if (files.isEmpty())
        return;
    Reply reply{{QStringLiteral("code"), QString::number(code)},
                {QStringLiteral("objId"), QString::number(objId)},
                {QStringLiteral("rid"), QString::number(rid)}};
    const auto answer = [&] { g.send(Enums::RC_FileField, compactJson(reply)); };
    RecordAttachment attachment(files, objId, rid, fn);
    const QString recordFolder = attachment.recordFolder();
    const QString file = attachment.filePath();
    const QString previewFile = attachment.previewPath(RecordAttachment::RequestRoad);
    // A name that would leave the record's folder, also through a symbolic
    // link, counts as a missing file.
    const bool plain = !fn.startsWith(QLatin1String("~~")) && attachment.isSafe();
    // A record the login may not reach, or a users record without a form
    // over the users, is answered as one without the file.
    const bool allowed = objId >= 0 && objId <= INT_MAX && Rights::mayWriteObject(g, int(objId));

    switch (code) {
    case Enums::FR_Download: {
        if (!request.contains(QStringLiteral("th")))
            return;
        const bool preview = request.value(QStringLiteral("th")).toString() == QLatin1String("1");
        reply.insert(QStringLiteral("fn"), preview ? previewName(fn) : fn);
        if (!allowed || !plain || !QDir().mkpath(recordFolder) || !QFileInfo(file).isFile()) {
            reply.insert(QStringLiteral("error"), QStringLiteral("-1"));
            return answer();
        }
        if (preview && !QFileInfo::exists(previewFile)) {
            DBManager *manager = g.manager();
            const quint8 clientId = g.clientId, pn = g.clientPN;
            const bool isInet = g.isInet;
            const QString project = g.projectName;
            auto why = std::make_shared<QString>();
            // A number taken by another login meanwhile gets nothing.
            const QString who = manager->clientName(clientId, isInet, true);
            const auto then = [manager, clientId, isInet, pn, reply, previewFile, project, fn, why, who](bool made) {
                if (manager->clientName(clientId, isInet, true) != who)
                    return;
                if (!made) {
                    if (!why->isEmpty())
                        Logger::writeToLog(project, QStringLiteral("no preview of \"%1\": %2")
                                                        .arg(Logger::loggable(fn, Logger::clientTextLimit), *why));
                    Reply refused = reply;
                    refused.insert(QStringLiteral("error"), QStringLiteral("-2"));
                    manager->send(clientId, isInet, pn, Enums::RC_FileField, compactJson(refused));
                    return;
                }
                manager->send(clientId, isInet, pn, Enums::RC_FileField, withContent(reply, previewFile));
            };
            if (!PictureQueue::instance().post<bool>(PictureQueue::LoggedIn, holderOf(g), manager,
                                                     [attachment, why]() mutable {
                                                         return attachment.ensurePreview(RecordAttachment::RequestRoad, why.get());
                                                     },
                                                     then)) {
                *why = QStringLiteral("too many pictures of this client wait");
                then(false);
            }
            return;
        }
        g.send(Enums::RC_FileField, withContent(reply, preview ? previewFile : file));
        return;
    }
    case Enums::FR_Exists: {
        QStringList existing;
        const QStringList names = fn.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            const QString path = attachmentPath::resolveBelow(files, name);
            // Files of records the login may not reach are missing to it.
            if (!path.isEmpty() && Rights::mayReachRecordFile(g, QDir(files).relativeFilePath(path)) && QFileInfo::exists(path))
                existing.append(name);
        }
        reply.insert(QStringLiteral("exist"), existing.join(QLatin1Char(':')));
        return answer();
    }
    case Enums::FR_Upload: {
        reply.insert(QStringLiteral("fn"), fn);
        const QByteArray bytes = QByteArray::fromBase64(request.value(QStringLiteral("cont64")).toString().toLatin1());
        // The file server's cap holds on this road too.
        if (!allowed || !plain || bytes.size() > fileServerFrame::maxUploadSize || !QDir().mkpath(recordFolder)) {
            reply.insert(QStringLiteral("error"), QStringLiteral("-3"));
            return answer();
        }
        if (!attachment.writeFile(bytes)) {
            reply.insert(QStringLiteral("error"), QStringLiteral("-3"));
            return answer();
        }
        // Answered once stored: the preview follows in the client's turn. What
        // the header alone rules out is answered "-2" at once.
        usefulFunctions *uf = usefulFunctions::instance();
        if (attachment.previewsOnStore(uf ? uf->imageFormats() : QStringList())) {
            QString refusal;
            if (!RecordAttachment::mayPreview(bytes, &refusal)) {
                Logger::writeToLog(g.projectName, QStringLiteral("\"%1\" stored without a preview: %2")
                                                      .arg(Logger::loggable(fn, Logger::clientTextLimit), refusal));
                reply.insert(QStringLiteral("error"), QStringLiteral("-2"));
            } else {
                auto why = std::make_shared<QString>();
                const QString project = g.projectName;
                const auto failed = [project, fn, why](bool made) {
                    if (!made)
                        Logger::writeToLog(project, QStringLiteral("\"%1\" stored without a preview: %2")
                                                        .arg(Logger::loggable(fn, Logger::clientTextLimit), *why));
                };
                if (!PictureQueue::instance().post<bool>(PictureQueue::LoggedIn, holderOf(g), g.manager(),
                                                         [attachment, why] {
                                                             return attachment.remakePreview(RecordAttachment::RequestRoad, why.get());
                                                         },
                                                         failed)) {
                    *why = QStringLiteral("too many pictures of this client wait");
                    failed(false);
                }
            }
        }
        return answer();
    }
    case Enums::FR_Delete: {
        reply.insert(QStringLiteral("fn"), fn);
        // As on the file server: the file must stay inside; a preview name
        // that is a link is removed itself, never followed.
        const bool deletable = !fn.startsWith(QLatin1String("~~")) && attachmentPath::isPlainName(fn)
                               && attachmentPath::isInside(files, file);
        if (!allowed || !QFileInfo(attachment.objectFolder()).isDir() || !QFileInfo(recordFolder).isDir() || !deletable
            || !QFileInfo(file).isFile()) {
            reply.insert(QStringLiteral("error"), QStringLiteral("-1"));
            return answer();
        }
        const RecordAttachment::Removal removal = attachment.remove(RecordAttachment::RequestRoad);
        const QStringList &failures = removal.failures;
        const bool removed = removal.removedAny;
        if (!failures.isEmpty())
            reply.insert(QStringLiteral("error"), failures.join(QStringLiteral(", ")));
        if (removed)
            reply.insert(QStringLiteral("result"), QStringLiteral("OK"));
        return answer();
    }
    default:
        return;
    }
}

void AttachmentRequests::sendResource(Germ &g, bool wholeFile)
{
    DBManager *manager = g.manager();
    const QString name = g.text();
    const QDir project = manager->projectDir();
    if (project.dirName() != manager->projectName())
        return;
    const QString folder = project.filePath(QStringLiteral("_resource"));
    const QString path = attachmentPath::resolveBelow(folder, name);
    if (!QFileInfo(folder).isDir() || path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // On the TCP link a LAN client takes resources under packet number 0.
    const quint8 number = manager->isTcpMode() && !g.isInet ? 0 : g.clientPN;
    if (wholeFile) {
        manager->send(g.clientId, g.isInet, number, Enums::RCode(g.code), readAll(path));
        return;
    }
    const quint8 clientId = g.clientId;
    const bool isInet = g.isInet;
    const Enums::RCode code = Enums::RCode(g.code);
    // A number taken by another login meanwhile gets nothing.
    const QString who = manager->clientName(clientId, isInet, true);
    const auto then = [manager, clientId, isInet, number, code, who](QByteArray bytes) {
        if (manager->clientName(clientId, isInet, true) == who)
            manager->send(clientId, isInet, number, code, bytes);
    };
    const auto thumbnail = [path] {
        // Decoded only as large as the square thumbnail needs.
        const QImage picture = RecordAttachment::readPicture(path, QSize(48, 48), Qt::KeepAspectRatioByExpanding);
        usefulFunctions *uf = usefulFunctions::instance();
        QByteArray bytes;
        if (!picture.isNull() && uf) {
            // A picture Qt reads but cannot write (GIF) comes as a PNG thumbnail.
            QString suffix = QFileInfo(path).suffix().toLower();
            if (!uf->imageFormats().contains(suffix))
                suffix = QStringLiteral("png");
            bytes = uf->imageThumbnail(picture, suffix, 48);
        }
        return bytes.isEmpty() ? readAll(path) : bytes;
    };
    if (!PictureQueue::instance().post<QByteArray>(PictureQueue::LoggedIn, holderOf(g), manager, thumbnail, then))
        then(readAll(path));
}

void AttachmentRequests::ResourceThumb(Germ &g)
{
    sendResource(g, false);
}

void AttachmentRequests::Resource(Germ &g)
{
    sendResource(g, true);
}

void AttachmentRequests::EmailNotifyNow(Germ &g)
{
    // No reply: the client learns of the sending by the record's change notice.
    g.manager()->emailNotifyNow(g.clientId, g.isInet, g.text());
}
