/*
 * Serves the attachment files of the project folders below m_root over TCP, in a thread with its
 * own event loop. newConnection() enters a socket in m_pending, readFrames() gathers its bytes
 * there into whole frames, and handleRequest() picks a handler by the request's code. The handlers
 * get their folder from filesFolder(), check the path and answer through reply(). m_buffered
 * counts the bytes reserved for unfinished frames and must rise and fall in step with the entries
 * of m_pending.
 */
#include "FileThread.h"

#include "Logger.h"
#include "RecordAttachment.h"
#include "ServerEnums.h"
#include "attachmentPath.h"
#include "fileServerFrame.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// A missing key and a value that is not a JSON string both give an empty text. So "5" in quotes
// reads as 5 through number(), but a bare 5 reads as 0.
QString text(const QJsonObject &request, const QString &key)
{
    return request.value(key).toString();
}

qint64 number(const QJsonObject &request, const QString &key)
{
    return text(request, key).toLongLong();   // 0 for a text that is no number
}

QStringList writableFormats()
{
    // Without the shared instance, Qt's own list serves, in lower case.
    if (usefulFunctions *uf = usefulFunctions::instance())
        return uf->imageFormats();
    QStringList formats;
    const QList<QByteArray> supported = QImageWriter::supportedImageFormats();
    for (const QByteArray &f : supported)
        formats.append(QString::fromLatin1(f).toLower());
    return formats;
}

QString compactJson(const QHash<QString, QString> &values)
{
    if (usefulFunctions *uf = usefulFunctions::instance())
        return uf->mapToJson(values);
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

FileThread::FileThread(const QString &root)
    : m_root(root)
{
    // The object lives in its own thread, so its slots run there.
    moveToThread(this);
    // Comes last, because run() uses the members as soon as the thread runs.
    start(QThread::InheritPriority);
}

FileThread::~FileThread()
{
    // quit() ends exec(), and wait() keeps the members alive until run() has returned. This must
    // happen in another thread, as a thread cannot wait for itself.
    quit();
    wait();
}

quint16 FileThread::port()
{
    // Blocks until run() has tried to listen. The permit is given back at once for other callers
    // that wait too. If listening failed, m_port keeps its initial value.
    if (!m_listenDone.load()) {
        m_listened.acquire();
        m_listened.release();
    }
    return m_port.load();
}

void FileThread::run()
{
    QTcpServer server;
    m_server = &server;
    connect(&server, &QTcpServer::newConnection, this, &FileThread::newConnection);
    server.setProxy(QNetworkProxy::NoProxy);
    // Port 0 lets the system choose a free port.
    if (server.listen(QHostAddress::Any, 0))
        m_port.store(server.serverPort());
    // Set after m_port, so whoever sees the flag reads the final port. Flag and permit are given
    // on failure too, or port() would block for good.
    m_listenDone.store(true);
    m_listened.release();
    exec();
    m_server = nullptr;
    // Sockets are children of the server and end with it, in this thread.
}

void FileThread::newConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Tested before the signals are connected, so a refused socket has no entry to release.
        if (m_pending.size() >= maxConnections) {
            log(QStringLiteral("file server: connection from %1 refused, %2 are served")
                    .arg(socket->peerAddress().toString()).arg(m_pending.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Bytes we have not asked for stay in the system's buffers.
        socket->setReadBufferSize(socketBufferSize);
        // The entry must exist before readyRead is handled: readFrames() skips a socket without
        // one.
        m_pending.insert(socket, pendingFrame());
        connect(socket, &QTcpSocket::readyRead, this, &FileThread::fileSocketReadyRead);
        // A peer that leaves in mid-frame gives its reserved bytes back here. The socket is still
        // emitting, hence deleteLater().
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            release(socket);
            socket->deleteLater();
        });
    }
}

void FileThread::fileSocketReadyRead()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        readFrames(socket);
}

void FileThread::release(QTcpSocket *socket)
{
    // May run twice for one socket, since refuse() calls it and the abort() there emits
    // disconnected. The erased entry keeps the bytes from being subtracted again.
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    if (it->reserved)
        m_buffered -= fileServerFrame::prefixLength + it->size;
    m_pending.erase(it);
}

void FileThread::readFrames(QTcpSocket *socket)
{
    // Every frame already buffered is answered; a frame arrives whole or waits.
    while (socket->state() == QAbstractSocket::ConnectedState && m_pending.contains(socket)) {
        pendingFrame &frame = m_pending[socket];
        // A negative size means that the size field is still to come. It is read whole or left in
        // the socket; once known, the size stays in m_pending for later calls.
        if (frame.size < 0) {
            if (socket->bytesAvailable() < fileServerFrame::sizeFieldLength)
                return;
            char sizeField[fileServerFrame::sizeFieldLength];
            socket->read(sizeField, sizeof sizeField);
            const qint64 size = fileServerFrame::readSize(sizeField);
            if (fileServerFrame::checkSize(size) != fileServerFrame::Ok) {
                refuse(socket, QStringLiteral("file server: frame size %1 refused").arg(size));
                return;
            }
            frame.size = size;
        }
        const qint64 length = fileServerFrame::prefixLength + frame.size;
        if (!frame.reserved) {
            // A frame is admitted whatever the limit when no other bytes are held, so a large one
            // is not shut out for good. Were the limit 100, a frame of 50 would be refused with 60
            // held (110), while one of 150 would pass with none held.
            if (m_buffered.load() > 0 && m_buffered.load() + length > maxBufferedBytes) {
                refuse(socket, QStringLiteral("file server: frame of %1 bytes refused, %2 bytes of other frames are "
                                              "being received").arg(frame.size).arg(m_buffered.load()));
                return;
            }
            // The full length is charged before the first body byte is read, so slow frames
            // already count against new ones.
            m_buffered += length;
            frame.reserved = true;
            frame.body.reserve(int(length));
        }
        // Asks for no more than this frame lacks: with 400 of 1000 bytes here, at most 600. What
        // follows belongs to the next frame.
        frame.body += socket->read(length - frame.body.size());
        if (frame.body.size() < length)
            return;
        // The body is moved out, its bytes are given back and the entry is reset before the
        // request is handled, so a disconnect during the handling finds nothing to subtract.
        const QByteArray body = std::move(frame.body);
        const qint64 size = frame.size;
        m_buffered -= length;
        frame = pendingFrame();
        // The body carries a length of its own, which must agree with the size field; a mismatch
        // ends the connection.
        const fileServerFrame::Read read = fileServerFrame::parseBody(body, size);
        if (read.status != fileServerFrame::Ok) {
            refuse(socket, QStringLiteral("file server: frame length prefix differs from its size"));
            return;
        }
        handleRequest(socket, read.json);
    }
}

void FileThread::refuse(QTcpSocket *socket, const QString &text)
{
    // The address is read before abort() clears it. The peer gets no reply, just a closed
    // connection.
    log(QStringLiteral("%1 (%2)").arg(text, socket->peerAddress().toString()));
    release(socket);
    socket->abort();
    socket->deleteLater();
}

void FileThread::log(const QString &text)
{
    Logger::writeToLog(logName(), text);
    emit LogData(text);
}

void FileThread::handleRequest(QTcpSocket *socket, const QByteArray &json)
{
    // Text that is no JSON object gives an empty object, which fails the key check below. Such a
    // request gets no reply, and the connection stays open.
    const QJsonObject request = QJsonDocument::fromJson(json).object();
    const QStringList common = {QStringLiteral("code"), QStringLiteral("db"), QStringLiteral("objId"),
                                QStringLiteral("rid"), QStringLiteral("fn")};
    for (const QString &key : common) {
        if (!request.contains(key))
            return;
    }
    switch (number(request, QStringLiteral("code"))) {
    case Enums::FR_Download:
        // A download without "th" is passed over like an unknown code, with no reply.
        if (request.contains(QStringLiteral("th")))
            sendFile(socket, request);
        break;
    case Enums::FR_Exists:
        filesExist(socket, request);
        break;
    case Enums::FR_Upload:
        receiveFile(socket, request);
        break;
    case Enums::FR_Delete:
        removeFile(socket, request);
        break;
    default:
        break;
    }
}

// An empty result means refused or not creatable, and callers must test for it before they use the
// path. The argument what is the word for the log and also decides whether fn is checked.
QString FileThread::filesFolder(const QJsonObject &request, const QString &what)
{
    const QString db = text(request, QStringLiteral("db"));
    const QString fn = text(request, QStringLiteral("fn"));
    const QDir root(m_root);
    if (!attachmentPath::isPlainName(db) || !QFileInfo(root.filePath(db)).isDir()) {
        log(QStringLiteral("file server: %1 refused, no project \"%2\"").arg(what, db));
        return QString();
    }
    // Exists requests carry relative names that are checked one by one.
    if (what != QLatin1String("exists") && !attachmentPath::isPlainName(fn)) {
        log(QStringLiteral("file server: %1 refused, bad file name \"%2\"").arg(what, fn));
        return QString();
    }
    const QString files = root.filePath(db) + QStringLiteral("/_files");
    // Comes before mkpath(), so nothing is created when "_files" leads elsewhere. After it, a
    // missing folder is made for any request, even exists or delete.
    if (!attachmentPath::isInside(root.filePath(db), files)) {
        log(QStringLiteral("file server: %1 refused, \"_files\" of \"%2\" leads out of the project").arg(what, db));
        return QString();
    }
    if (!QDir().mkpath(files))
        return QString();
    return files;
}

void FileThread::sendFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    const bool preview = number(request, QStringLiteral("th")) != 0;
    // objId and rid go back as parsed, so a text that is no number returns as 0. For a preview, fn
    // is the preview's name, not the one asked for.
    Reply values{{QStringLiteral("code"), QStringLiteral("1")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), preview ? previewName(fn) : fn}};

    const QString files = filesFolder(request, QStringLiteral("download"));
    if (files.isEmpty()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    RecordAttachment attachment(files, objId, rid, fn);
    if (!attachment.isSafe()) {
        log(QStringLiteral("file server: download refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    // Only once the whole path is known to stay inside.
    QDir().mkpath(attachment.recordFolder());

    const QString file = attachment.filePath();
    const QString previewFile = attachment.previewPath(RecordAttachment::FileServerRoad);
    QString source = file;
    if (preview) {
        // A preview already on disk is sent without looking for the file itself; otherwise it is
        // made now. Error -1 says that the file is missing, -2 that no preview could be made.
        if (!QFileInfo::exists(previewFile)) {
            if (!QFileInfo::exists(file)) {
                values.insert(QStringLiteral("error"), QStringLiteral("-1"));
                reply(socket, values);
                return;
            }
            if (!attachment.ensurePreview(RecordAttachment::FileServerRoad)) {
                values.insert(QStringLiteral("error"), QStringLiteral("-2"));
                reply(socket, values);
                return;
            }
        }
        source = previewFile;
    } else if (!QFileInfo::exists(file)) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }

    QFile in(source);
    QByteArray content;
    if (in.open(QIODevice::ReadOnly))
        content = in.readAll();
    // Base64 makes the content a third longer: 300 bytes become 400 characters.
    values.insert(QStringLiteral("cont64"), QString::fromLatin1(content.toBase64()));
    reply(socket, values);
}

void FileThread::filesExist(QTcpSocket *socket, const QJsonObject &request)
{
    Reply values{{QStringLiteral("code"), QStringLiteral("2")},
                 {QStringLiteral("objId"), QString::number(number(request, QStringLiteral("objId")))},
                 {QStringLiteral("rid"), QString::number(number(request, QStringLiteral("rid")))}};
    QStringList existing;
    const QString files = filesFolder(request, QStringLiteral("exists"));
    // A refused project leaves the list empty: the reply then has an empty "exist" and no "error".
    if (!files.isEmpty()) {
        // Names are relative to "_files" and separated by colons; empty ones are dropped. For
        // "a.txt::b.txt" with only b.txt on disk, "exist" is "b.txt".
        const QStringList names =
            text(request, QStringLiteral("fn")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            // A name that does not resolve below the folder is logged and skipped, and the rest
            // are still answered.
            const QString path = attachmentPath::resolveBelow(files, name);
            if (path.isEmpty()) {
                log(QStringLiteral("file server: exists refused for \"%1\"").arg(name));
                continue;
            }
            if (QFileInfo::exists(path))
                existing.append(name);
        }
    }
    values.insert(QStringLiteral("exist"), existing.join(QLatin1Char(':')));
    reply(socket, values);
}

void FileThread::receiveFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    Reply values{{QStringLiteral("code"), QStringLiteral("1")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), fn}};

    const QString files = filesFolder(request, QStringLiteral("upload"));
    if (files.isEmpty()) {
        // -3 covers the refusals in this method as well as a failed write; -2 and -4 can arise
        // only after store().
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }
    RecordAttachment attachment(files, objId, rid, fn);
    if (!attachment.isSafe()) {
        log(QStringLiteral("file server: upload refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }

    const QByteArray content =
        QByteArray::fromBase64(text(request, QStringLiteral("cont64")).toLatin1());
    // The limit applies to the decoded bytes, so 400 base64 characters count as at most 300. A
    // refusal here comes before the record's folder is made.
    if (content.size() > fileServerFrame::maxUploadSize) {
        log(QStringLiteral("file server: upload of \"%1\" refused, %2 bytes is more than %3")
                .arg(fn).arg(content.size()).arg(fileServerFrame::maxUploadSize));
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }
    // Only once the whole path is known to stay inside.
    QDir().mkpath(attachment.recordFolder());
    switch (attachment.store(content, RecordAttachment::FileServerRoad, writableFormats())) {
    case RecordAttachment::WriteFailed:
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        break;
    case RecordAttachment::PreviewFailed:
        values.insert(QStringLiteral("error"), QStringLiteral("-2"));
        break;
    case RecordAttachment::Stored: {
        const QFileInfo stored(attachment.filePath());
        // The size is read back from the disk, so a missing file or one of another length is
        // reported as -4.
        if (!stored.exists() || stored.size() != content.size())
            values.insert(QStringLiteral("error"), QStringLiteral("-4"));
        break;
    }
    }
    reply(socket, values);
}

void FileThread::removeFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    Reply values{{QStringLiteral("code"), QStringLiteral("4")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), fn}};

    const QString files = filesFolder(request, QStringLiteral("delete"));
    const RecordAttachment attachment(files, objId, rid, fn);
    // files is tested first, because with an empty one the attachment's paths mean nothing. A
    // missing folder is an error here and is not created.
    if (files.isEmpty() || !QFileInfo(attachment.objectFolder()).isDir()
        || !QFileInfo(attachment.recordFolder()).isDir()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    // filesFolder() has already checked the name; the full path is checked as well, before
    // anything is removed.
    if (!attachmentPath::isPlainName(fn) || !attachmentPath::isInside(files, attachment.filePath())) {
        log(QStringLiteral("file server: delete refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }

    const RecordAttachment::Removal removal = attachment.remove(RecordAttachment::FileServerRoad);
    // Both keys appear when something was removed and something else failed; with nothing removed
    // and no failure, neither does.
    if (!removal.failures.isEmpty())
        values.insert(QStringLiteral("error"), removal.failures.join(QStringLiteral(", ")));
    if (removal.removedAny)
        values.insert(QStringLiteral("result"), QStringLiteral("OK"));
    reply(socket, values);
}

void FileThread::reply(QTcpSocket *socket, const Reply &values)
{
    // write() queues the frame and flush() sends what the system takes without blocking; the event
    // loop sends the rest.
    socket->write(fileServerFrame::write(compactJson(values).toUtf8()));
    socket->flush();
}
