// "file": one request to the attachment file server, and its replies.
#include "ClientCommands.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>

namespace {

// Builds one JSON request, sends it as a frame over TCP and collects reply frames until --expect
// is met, the time is up or the server closes. Too few replies give ExitShort; other failures give
// ExitFailed.
int fileCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    parser.addOptions({
        {"host", "Address of the file server (default 127.0.0.1).", "address", "127.0.0.1"},
        {"port", "Port of the file server.", "port"},
        {"json", "The request JSON as it is sent.", "json"},
        {"code", "Request code: 1 download, 2 exists, 3 upload, 4 delete.", "code"},
        {"db", "Project folder name.", "name"},
        {"obj", "Object id.", "id", "0"},
        {"rid", "Record id.", "id", "0"},
        {"fn", "File name (for exists: names joined by \":\").", "name"},
        {"th", "Download the preview.", "flag", "0"},
        {"upload", "File whose content is sent as \"cont64\".", "file"},
        {"save", "Write the reply's \"cont64\" decoded to this file.", "file"},
        {"split", "Write the frame in pieces of this many bytes.", "bytes", "0"},
        {"expect", "Replies to wait for.", "count", "1"},
        {"wait", "Milliseconds to wait for them.", "ms", "5000"},
    });
    int parseRc = ExitFailed;
    if (!parseArgs(parser, QStringLiteral("file"), args, out, err, &parseRc))
        return parseRc;
    if (!parser.isSet("port")) {
        err << "kivo-client file: --port is required\n";
        return ExitFailed;
    }
    int port = 0, expect = 0, waitMs = 0, split = 0;
    if (!readInts(parser, QStringLiteral("file"),
                  {{"port", 1, 65535, &port}, {"expect", 0, 1000000, &expect}, {"wait", 0, 600000, &waitMs},
                   {"split", 0, 1 << 30, &split}},
                  err))
        return ExitFailed;
    QByteArray json;
    // The text goes out unparsed, so --code, --db, --upload and the other request fields have no
    // effect beside it.
    if (parser.isSet("json")) {
        json = parser.value("json").toUtf8();
    } else {
        // Every value is sent as a JSON string, numbers too: --obj 5 becomes "objId":"5". An
        // option without a default that was not given becomes an empty string.
        QJsonObject request{{"code", parser.value("code")}, {"db", parser.value("db")},
                            {"objId", parser.value("obj")}, {"rid", parser.value("rid")},
                            {"fn", parser.value("fn")}, {"th", parser.value("th")}};
        if (parser.isSet("upload")) {
            QFile file(parser.value("upload"));
            if (!file.open(QIODevice::ReadOnly)) {
                err << "kivo-client file: cannot read " << file.fileName() << "\n";
                return ExitFailed;
            }
            // JSON cannot carry raw bytes, and base64 adds a third: 3000 bytes become 4000
            // characters. The whole file is held in memory.
            request.insert("cont64", QString::fromLatin1(file.readAll().toBase64()));
        }
        json = QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    QTcpSocket socket;
    socket.connectToHost(parser.value("host"), quint16(port));
    if (!socket.waitForConnected(5000)) {
        err << "kivo-client file: cannot connect: " << socket.errorString() << "\n";
        return ExitFailed;
    }
    const QByteArray frame = Wire::fileFrame(json);
    // A split of 0 makes the step the whole frame, so it goes out in one write. A frame of 10
    // bytes with --split 4 goes out as 4, 4 and 2.
    for (int at = 0; at < frame.size(); at += split > 0 ? split : frame.size()) {
        socket.write(frame.mid(at, split > 0 ? split : frame.size()));
        // No event loop runs here, so this wait is what pushes each piece out before the next is
        // queued.
        socket.waitForBytesWritten(5000);
        if (split > 0)
            QThread::msleep(2);
    }

    int received = 0;
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    // With --expect 0 the loop is skipped and the command ends once the frame is written.
    while (received < expect && timer.elapsed() < waitMs) {
        // A closed connection ends the loop only when no bytes are left unread, so replies sent
        // just before the close are still taken.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            out << "closed\n";
            break;
        }
        socket.waitForReadyRead(int(qMax<qint64>(1, waitMs - timer.elapsed())));
        // The buffer lives across rounds because a read may end inside a frame or hold several; an
        // incomplete tail waits here for more bytes.
        buffer += socket.readAll();
        QByteArray reply;
        bool bad = false;
        while (Wire::takeFileFrame(buffer, &reply, &bad)) {
            ++received;
            // A reply that is not a JSON object gives an empty object, skips the saving and is
            // printed as it came.
            QJsonObject object = QJsonDocument::fromJson(reply).object();
            if (parser.isSet("save") && object.contains("cont64")) {
                QFile file(parser.value("save"));
                const QByteArray content = QByteArray::fromBase64(object.value("cont64").toString().toLatin1());
                // Opening for writing truncates, so with several replies carrying "cont64" the
                // file keeps the last one.
                if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                    err << "kivo-client file: cannot write " << file.fileName() << "\n";
                    return ExitFailed;
                }
                // Keeps the content out of the printed line, which then shows for example <3000
                // bytes saved>.
                object.insert("cont64", QStringLiteral("<%1 bytes saved>").arg(content.size()));
                reply = QJsonDocument(object).toJson(QJsonDocument::Compact);
            }
            out << "reply " << QString::fromUtf8(reply) << "\n";
        }
        out.flush();
        // Tested after the inner loop, so good frames ahead of the unreadable one are already
        // printed.
        if (bad) {
            err << "kivo-client file: unreadable reply frame\n";
            return ExitFailed;
        }
    }
    out << "received " << received << "\n";
    return received < expect ? ExitShort : ExitOk;
}

} // namespace

KIVO_TOOL_COMMAND("file", "send one request to the attachment file server and print its replies", fileCommand);
