/*
 * Plays the clients of a host on the loopback address, with blocking waits instead of signals. A
 * login takes one of two ways: a whole ClientSession that is closed again, or a frame written by
 * hand on a socket that stays connected for the caller. Replies may arrive in pieces, so bytes
 * gather in a buffer that goes to Wire::takeTcpFrames after each read.
 */
#include "HostPeers.h"

#include "ServingHarness.h"

#include <QElapsedTimer>
#include <QtEndian>

const QByteArray openLogin = ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3"),
                                                      QStringLiteral("pc"), 2);

QByteArray frameHeader(quint32 length)
{
    QByteArray bytes(4, '\0');
    // A length of 258 gives the bytes 00 00 01 02.
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

QByteArray sizeField(qint64 n)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(n, bytes.data());
    return bytes;
}

bool closedByHost(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // What arrives meanwhile is thrown away; a socket that is already unconnected gives true at
    // once.
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

std::unique_ptr<QTcpSocket> connectFrom(const QString &address, quint16 port, int timeoutMs)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Port 0 leaves the choice of the source port to the system; only the address matters here.
    if (!socket->bind(QHostAddress(address), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(timeoutMs))
        return nullptr;
    return socket;
}

bool servesLogin(quint16 port)
{
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    QString error;
    ClientSession::Packet reply;
    if (!session.open(TestWaits::sessionOpenMs, &error) || !session.login(openLogin, 1, &reply, TestWaits::answerMs))
        return false;
    session.close();
    return reply.header.code == 2;
}

bool loginTcp(QTcpSocket &socket, quint16 port, const char *from)
{
    if (from && !socket.bind(QHostAddress(QString::fromLatin1(from)), 0))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    Wire::Header header;
    header.number = 1;
    header.code = 2;
    socket.write(Wire::tcpFrame(header, openLogin));
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        buffer += socket.readAll();
        QList<Wire::Frame> frames;
        Wire::takeTcpFrames(buffer, &frames);
        for (const Wire::Frame &frame : qAsConst(frames)) {
            if (frame.header.code == 2)
                return true;
        }
    }
    return false;
}

QByteArray fileJson(const char *code, const QByteArray &fn, const QByteArray &more, const QByteArray &objId,
                    const QByteArray &rid, const QByteArray &db)
{
    // Nothing is escaped, so the values must already fit into JSON strings, and `more` must begin
    // with its own comma: code "3", fn "a" and more `,"x":1` end in `"fn":"a","x":1}`.
    return "{\"code\":\"" + QByteArray(code) + "\",\"db\":\"" + db + "\",\"objId\":\"" + objId + "\",\"rid\":\""
        + rid + "\",\"fn\":\"" + fn + "\"" + more + "}";
}

bool uploads(QTcpSocket &socket, const QByteArray &fn, const QByteArray &content, int timeoutMs, QByteArray *reply)
{
    socket.write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2")));
    *reply = Wire::readFileFrame(socket, timeoutMs);
    return reply->contains("\"code\":\"1\"") && !reply->contains("error");
}

void takeFrames(QTcpSocket &socket, QByteArray &buffer, QList<Wire::Frame> *frames, int waitMs)
{
    // Needed even with 0 ms: without an event loop this call fetches the arrived bytes that
    // readAll then returns. Pass the same buffer each time, as a read may end inside a frame.
    socket.waitForReadyRead(waitMs);
    buffer += socket.readAll();
    Wire::takeTcpFrames(buffer, frames);
}
