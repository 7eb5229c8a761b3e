// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.

#include "FileThread.h"
#include "HostProcess.h"
#include "LanExchange.h"
#include "ProjectServing.h"
#include "ServingHarness.h"
#include "TcpServer.h"
#include "fileServerFrame.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"
#include "../relay/RelayDoubleProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

namespace {

QString textLog(const QString &appDir, const QString &name)
{
    QFile file(QDir(appDir).filePath(name + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray frameHeader(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// Waits until the host closed the socket; false when it stayed open.
bool closedByHost(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// The demo folder; with tcp the manager serves its LAN clients over TCP.
bool makeFolder(const QString &dir, bool tcp)
{
    QString error;
    if (!makeDemoFolder(dir, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    QSettings ini(QDir(dir).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    if (tcp)
        ini.setValue(QStringLiteral("tcp"), 1);
    ini.setValue(QStringLiteral("log"), 1);
    return true;
}

const QByteArray openLogin = ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3"),
                                                      QStringLiteral("pc"), 2);

// The host's open connections on one of its ports (what holds a
// descriptor: every state but listening and TIME_WAIT).
int connectionsOn(quint16 port)
{
    int n = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const quint16 local = quint16(fields.at(1).split(':').last().toUInt(nullptr, 16));
            if (local == port && fields.at(3) != "0A" && fields.at(3) != "06")
                ++n;
        }
    }
    return n;
}

// Waits until the host holds no connection on the port; how many it holds.
int connectionsSettle(quint16 port)
{
    int n = connectionsOn(port);
    for (int i = 0; i < 100 && n > 0; ++i) {
        QTest::qWait(100);
        n = connectionsOn(port);
    }
    return n;
}

void printMemory(const char *what, const HostProcess &host, qint64 grownKb, qint64 boundKb)
{
    qInfo("%s: peak grew by %lld KiB (bound %lld KiB); VmRSS %lld KiB, VmHWM %lld KiB", what, grownKb, boundKb,
          host.status("VmRSS:"), host.peakKb());
}

// A real client session logs in to the host's project over TCP.
bool servesLogin(quint16 port)
{
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    QString error;
    ClientSession::Packet reply;
    if (!session.open(5000, &error) || !session.login(openLogin, 1, &reply, 10000))
        return false;
    session.close();
    return reply.header.code == 2;
}

// A TCP connection of the host's project, logged in.
bool loginTcp(QTcpSocket &socket, quint16 port)
{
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

// The next whole file-server frame of a socket, or empty when none came.
QByteArray fileReply(QTcpSocket &socket, int timeoutMs)
{
    QByteArray buffer, json;
    bool bad = false;
    QElapsedTimer timer;
    timer.start();
    while (!Wire::takeFileFrame(buffer, &json, &bad) && !bad && timer.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.waitForReadyRead(50);
        buffer += socket.readAll();
    }
    return json;
}

QByteArray sizeField(qint64 n)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(n, bytes.data());
    return bytes;
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void tcpPeersBeforeLogin();
    void dtlsChunkClaims();
    void fileServerPeers();
    void tcpFramesAfterLogin();
    void relayedLoginCaps();
    void fileServerIdleAndParallelPeers();
    void fileServerLog();
    void unreadableProjectSettings();
};

void tst_Hostile::tcpPeersBeforeLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QTest::qWait(300);
    const qint64 peakBefore = host.peakKb();
    QVERIFY(peakBefore > 0);

    // Frames that claim almost the frame cap, with megabytes behind them.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(frameHeader(60u * 1024 * 1024));
        socket->write(QByteArray("KIV") + QByteArray(4 * 1024 * 1024, 'x'));
        peers.push_back(std::move(socket));
    }
    for (auto &socket : peers)
        QVERIFY2(closedByHost(*socket, 10000), "a frame larger than a login stayed open");
    peers.clear();

    // A small frame that inflates to 100 MB, sent before any login, as a
    // request and as a login: neither may be inflated beyond a login's size.
    const QByteArray bomb(100 * 1024 * 1024, '\0');
    for (qint8 code : {qint8(50), qint8(2)}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        Wire::Header header;
        header.code = code;
        socket.write(Wire::tcpFrame(header, bomb));
        socket.flush();
        socket.waitForReadyRead(1000);
        socket.disconnectFromHost();
    }

    // Twenty peers that connect and stay silent, and connect again at once
    // when the host closes them, never keep a real login out.
    const auto reopen = [&](std::unique_ptr<QTcpSocket> &socket) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket->waitForConnected(5000);
    };
    peers.resize(20);
    for (auto &socket : peers)
        QVERIFY(reopen(socket));
    int loggedIn = 0;
    int closedSilent = 0;
    for (int round = 0; round < 3; ++round) {
        ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
        QString error;
        QVERIFY2(session.open(5000, &error), qPrintable(error));
        ClientSession::Packet reply;
        if (session.login(openLogin, 1, &reply, 10000) && reply.header.code == 2)
            ++loggedIn;
        session.close();
        // The silent ones are closed by the host at their time-out and come back.
        QElapsedTimer wait;
        wait.start();
        while (closedSilent < (round + 1) * 5 && wait.elapsed() < 30000) {
            for (auto &socket : peers) {
                socket->waitForReadyRead(5);
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    ++closedSilent;
                    QVERIFY(reopen(socket));
                }
            }
        }
    }
    QCOMPARE(loggedIn, 3);
    QVERIFY2(closedSilent >= 15, qPrintable(QStringLiteral("%1 silent connections closed").arg(closedSilent)));
    peers.clear();
    QTest::qWait(300);

    const qint64 grown = host.peakKb() - peakBefore;
    QVERIFY2(grown < 40 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // The host still serves a real login.
    QVERIFY(servesLogin(port));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    const QString log = textLog(app.path(), QStringLiteral("Open"));
    QVERIFY(log.contains(QStringLiteral("refused, connection closed")));
    QVERIFY(log.contains(QStringLiteral("no login in time")));
}

void tst_Hostile::dtlsChunkClaims()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
                               .value(QStringLiteral("psk")).toString().toLatin1();
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    ClientSession session(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QString error;
    QVERIFY2(session.open(5000, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, 10000));
    QCOMPARE(int(reply.header.code), 2);
    const quint8 cid = session.clientId();
    const auto resendRequests = [&](int windowMs) {
        int n = 0;
        ClientSession::Packet p;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < windowMs) {
            if (session.next(&p, 50, [](const ClientSession::Packet &x) { return x.header.code == 99; }))
                ++n;
        }
        return n;
    };

    // One datagram that claims the largest count the field can hold.
    Wire::Header header;
    header.number = 2;
    header.code = 50;
    header.clientId = cid;
    QList<QByteArray> datagrams = Wire::datagrams(header, QByteArray(5000, 'a'), 1000, 16, 100);
    QVERIFY(!datagrams.isEmpty());
    QByteArray claim = datagrams.first();
    qToBigEndian<qint16>(32767, claim.data() + 8);
    QVERIFY(session.sendRaw(claim));
    QCOMPARE(resendRequests(1500), 0);

    // A packet of 40 chunks of which only the first comes: the host asks for
    // the rest a bounded number of times, then gives the packet up.
    header.number = 3;
    const QByteArray random = [] {
        QByteArray bytes(40 * 1000, '\0');
        quint32 x = 12345;
        for (char &c : bytes) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        return bytes;
    }();
    datagrams = Wire::datagrams(header, random, 1000, 16, 20);
    QVERIFY(datagrams.size() > 30);
    QVERIFY(session.sendRaw(datagrams.first()));
    const int asked = resendRequests(4000);
    QVERIFY2(asked > 0, "the missing chunks were never asked for");
    QCOMPARE(resendRequests(1000), 0);

    // The session still works.
    header.number = 4;
    header.code = 112;
    QVERIFY(session.send(header, QByteArrayLiteral("ping")));
    QVERIFY(session.next(&reply, 5000, [](const ClientSession::Packet &x) { return x.header.code == 112; }));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("given up")));
}

void tst_Hostile::fileServerPeers()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = quint16(host.waitFor(QStringLiteral("files (\\d+)")).toUInt());
    QVERIFY2(port != 0, host.output.constData());
    const qint64 peakBefore = host.peakKb();

    // Frames announced far above an upload, with their first megabytes.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(sizeField(100 * 1024 * 1024) + QByteArray(1024 * 1024, 'x'));
        peers.push_back(std::move(socket));
    }
    for (auto &socket : peers)
        QVERIFY2(closedByHost(*socket, 10000), "a frame above the upload cap was read");
    peers.clear();

    // Frames under the cap on many connections at once: only as many as the
    // budget of unfinished frames holds are read at a time, the others wait.
    const QByteArray frame = Wire::fileFrame(QByteArray(16 * 1024 * 1024, ' '));
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(frame);
        peers.push_back(std::move(socket));
    }
    QElapsedTimer timer;
    timer.start();
    int done = 0, closed = 0;
    while (done + closed < int(peers.size()) && timer.elapsed() < 60000) {
        done = closed = 0;
        for (auto &socket : peers) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(5);
            if (socket->state() != QAbstractSocket::ConnectedState)
                ++closed;
            else if (socket->bytesToWrite() == 0)
                ++done;
        }
    }
    QVERIFY2(closed == 0 && done == int(peers.size()), qPrintable(QStringLiteral("%1 read, %2 closed").arg(done).arg(closed)));
    peers.clear();

    // An upload above the cap is refused at its size field: nothing is stored.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(big.waitForConnected(5000));
    const QByteArray json = QByteArrayLiteral("{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"big.bin\",\"cont64\":\"")
        + QByteArray(17 * 1024 * 1024, 'A').toBase64() + QByteArrayLiteral("\"}");
    big.write(Wire::fileFrame(json));
    QVERIFY(closedByHost(big, 10000));
    QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/1/big.bin"))));

    const qint64 grown = host.peakKb() - peakBefore;
    QVERIFY2(grown < 120 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // A real upload and download still work.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(Wire::fileFrame(QByteArrayLiteral(
        "{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"2\",\"fn\":\"a.txt\",\"cont64\":\"aGk=\"}")));
    QByteArray buffer, reply;
    bool bad = false;
    timer.restart();
    while (!Wire::takeFileFrame(buffer, &reply, &bad) && !bad && timer.elapsed() < 10000) {
        client.waitForReadyRead(100);
        buffer += client.readAll();
    }
    QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.constData());
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/a.txt")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("hi"));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// After login a frame is bounded by what a request can be, and the project's
// connections together hold a bounded number of bytes of unfinished frames.
void tst_Hostile::tcpFramesAfterLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QTest::qWait(300);
    const qint64 peakBefore = host.peakKb();

    // A frame longer than any request is refused at its length.
    {
        QTcpSocket socket;
        QVERIFY(loginTcp(socket, port));
        socket.write(frameHeader(60u * 1024 * 1024) + QByteArray("KIV") + QByteArray(1024 * 1024, 'x'));
        QVERIFY2(closedByHost(socket, 10000), "a frame longer than a request stayed open");
    }

    // Logged-in connections, each sending most of the longest frame.
    constexpr int peers = 20;
    const quint32 length = LanExchange::maxRequestFrameLength;
    const qint64 target = qint64(length) - 1024 * 1024;
    const QByteArray piece(1024 * 1024, 'x');
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<qint64> sent(peers, 0);
    for (int i = 0; i < peers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY2(loginTcp(*socket, port), qPrintable(QStringLiteral("login %1").arg(i)));
        socket->write(frameHeader(length) + QByteArray("KIV"));
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer timer;
    timer.start();
    int closed = 0, done = 0;
    while (timer.elapsed() < 240000) {
        closed = done = 0;
        for (int i = 0; i < peers; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (socket.state() != QAbstractSocket::ConnectedState) {
                ++closed;
                continue;
            }
            if (sent[size_t(i)] < target && socket.bytesToWrite() < piece.size()) {
                socket.write(piece);
                sent[size_t(i)] += piece.size();
            }
            socket.waitForBytesWritten(1);
            if (sent[size_t(i)] >= target && socket.bytesToWrite() == 0)
                ++done;
        }
        if (closed + done == peers)
            break;
    }
    QTest::qWait(500);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = (ProjectServing::maxBufferedBytes + peers * ProjectServing::readBufferSize) / 1024
        + 32 * 1024;
    printMemory("20 unfinished frames after login", host, grown, bound);
    qInfo("%d connections closed by the host, %d sent their part", closed, done);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(closed > 0);
    sockets.clear();
    const int open = connectionsSettle(port);
    qInfo("connections the host still holds on its port: %d", open);
    QCOMPARE(open, 0);

    // The host still serves a real login and request.
    QVERIFY(servesLogin(port));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("unfinished frames")));
}

// A relayed login meets the caps of a LAN login: its frame size and how far
// its payload may inflate.
void tst_Hostile::relayedLoginCaps()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // One project, so that the relay double's packets go to it.
    QVERIFY(QDir(app.filePath(QStringLiteral("Project/Demo"))).removeRecursively());
    quint16 relayPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        relayPort = probe.serverPort();
    }
    {
        QSettings ini(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tcpPort"), relayPort);
        ini.setValue(QStringLiteral("RelaysTcp"),
                     stringCipher(usefulFunctions::programCipherKey()).encryptText(QStringLiteral("127.0.0.1")));
    }
    RelayDoubleProcess relay(app.path(), {});
    QVERIFY2(relay.waitReady(), relay.errors().constData());
    HostProcess host(app.path(), true);
    QVERIFY2(!relay.waitFor([](const QJsonObject &e) { return e.value("event") == "dock"; }, 30000).isEmpty(),
             host.output.constData());
    QTest::qWait(300);
    const qint64 peakBefore = host.peakKb();

    const auto login = [](const QByteArray &filler) {
        return QStringLiteral("{\"Login\":\"\",\"Password\":\"\",\"Comp\":\"HOME\\\\pc\",\"AuthEmpty\":\"1\","
                              "\"V\":\"6.1.3\",\"OS\":\"1\",\"X\":\"%1\"}")
            .arg(QString::fromLatin1(filler));
    };
    const auto replyTo = [](int client) {
        return [client](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == client; };
    };
    struct Case {
        const char *name;
        int fillerBytes;
        const char *logged;
    };
    // 20 MB compresses to about 20 KB, above a login frame; 1 MB to about 1 KB,
    // which inflates far past a login.
    const Case cases[] = {{"20 MB login", 20 * 1024 * 1024, "relayed login of"},
                          {"login that inflates to 1 MB", 1024 * 1024, "does not inflate within"}};
    int client = 10;
    for (const Case &c : cases) {
        const int from = relay.size();
        relay.command(QStringLiteral("client %1 2 1 ").arg(client) + login(QByteArray(c.fillerBytes, 'a')));
        // An ordinary login after it: once it is answered, the one before was handled.
        relay.command(QStringLiteral("client %1 2 1 ").arg(client + 1) + login("b"));
        const QJsonObject answer = relay.waitFor(replyTo(client + 1), 180000, from);
        QVERIFY2(!answer.isEmpty(), c.name);
        QCOMPARE(answer.value("code").toInt(), 2);
        QVERIFY2(relay.waitFor(replyTo(client), 0, from).isEmpty(), c.name);
        QVERIFY2(textLog(app.path(), QStringLiteral("Open")).contains(QString::fromLatin1(c.logged)), c.name);
        client += 2;
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 32 * 1024;
    printMemory("relayed logins", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    relay.stop();
}

// Idle peers hold no part of the file server's budget and are timed out;
// parallel uploads wait for it and each gets an answer.
void tst_Hostile::fileServerIdleAndParallelPeers()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int idleMs = 2000;
    HostProcess host(app.path(), true,
                     {QStringLiteral("--file-timeouts"), QStringLiteral("%1,%2").arg(idleMs).arg(600000)});
    const quint16 port = quint16(host.waitFor(QStringLiteral("files (\\d+)")).toUInt());
    QVERIFY2(port != 0, host.output.constData());

    // Three peers announce frames that together fill the budget, send the
    // 12 bytes of the frame's head and go quiet.
    const qint64 share = FileThread::maxBufferedBytes / 3 - fileServerFrame::prefixLength;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    QElapsedTimer sinceIdle;
    sinceIdle.start();
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(quint32(share), prefix.data());
        socket->write(sizeField(share) + prefix);
        QVERIFY(socket->waitForBytesWritten(5000));
        idle.push_back(std::move(socket));
    }
    // A later request is answered at once.
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write(Wire::fileFrame(QByteArrayLiteral(
            "{\"code\":\"2\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}")));
        const QByteArray reply = fileReply(client, 10000);
        QVERIFY2(reply.contains("\"code\":\"2\""), reply.constData());
    }
    // The idle peers are closed after the idle time, each told why.
    for (auto &socket : idle) {
        const QByteArray reply = fileReply(*socket, 30000);
        QVERIFY2(reply.contains("\"error\"") && reply.contains("idle"), reply.constData());
        QVERIFY(closedByHost(*socket, 10000));
    }
    QVERIFY(sinceIdle.elapsed() >= idleMs);
    idle.clear();
    QVERIFY(host.stop());

    // The uploads meet the product's own idle time: on a loaded machine this
    // one-threaded client may leave a socket unfed for seconds.
    HostProcess uploadHost(app.path(), true);
    const quint16 uploadPort = quint16(uploadHost.waitFor(QStringLiteral("files (\\d+)")).toUInt());
    QVERIFY2(uploadPort != 0, uploadHost.output.constData());
    QTest::qWait(300);
    const qint64 uploadPeakBefore = uploadHost.peakKb();

    // Parallel 16 MiB uploads: the budget holds few of them at a time, the
    // others wait; none is reset without an answer.
    constexpr int uploads = 20;
    const QByteArray content64 = QByteArray(int(fileServerFrame::maxUploadSize), 'z').toBase64();
    const QByteArray tail = QByteArrayLiteral("\"}");
    // Frame i: its head, the shared content and the tail, sent in pieces.
    std::vector<QByteArray> heads;
    for (int i = 0; i < uploads; ++i) {
        const QByteArray json = QStringLiteral(
            "{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"%1\",\"fn\":\"u.bin\",\"cont64\":\"")
                                    .arg(10 + i)
                                    .toLatin1();
        const qint64 n = json.size() + content64.size() + tail.size();
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(quint32(n), prefix.data());
        heads.push_back(sizeField(n) + prefix + json);
    }
    const auto slice = [&](int i, qint64 offset, int length) {
        QByteArray out;
        const QByteArray *parts[] = {&heads[size_t(i)], &content64, &tail};
        for (const QByteArray *part : parts) {
            if (offset < part->size())
                out += part->mid(int(offset), length - out.size());
            offset = qMax<qint64>(0, offset - part->size());
            if (out.size() == length)
                break;
        }
        return out;
    };
    const qint64 frameLength = heads[0].size() + content64.size() + tail.size();
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> buffers(uploads), replies(uploads);
    std::vector<qint64> sent(uploads, 0);
    for (int i = 0; i < uploads; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, uploadPort);
        QVERIFY(socket->waitForConnected(5000));
        sockets.push_back(std::move(socket));
    }
    const int piece = 1024 * 1024;
    QElapsedTimer timer;
    timer.start();
    int answered = 0, lost = 0;
    while (timer.elapsed() < 240000) {
        answered = lost = 0;
        for (int i = 0; i < uploads; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (!replies[size_t(i)].isEmpty()) {
                ++answered;
                continue;
            }
            if (socket.state() == QAbstractSocket::ConnectedState) {
                if (sent[size_t(i)] < frameLength && socket.bytesToWrite() < piece) {
                    const QByteArray next = slice(i, sent[size_t(i)], int(qMin<qint64>(piece, frameLength - sent[size_t(i)])));
                    socket.write(next);
                    sent[size_t(i)] += next.size();
                }
                if (socket.bytesToWrite() > 0)
                    socket.waitForBytesWritten(1);
                else
                    socket.waitForReadyRead(1);
            }
            buffers[size_t(i)] += socket.readAll();
            bool bad = false;
            QByteArray json;
            if (Wire::takeFileFrame(buffers[size_t(i)], &json, &bad))
                replies[size_t(i)] = json;
            else if (socket.state() != QAbstractSocket::ConnectedState)
                ++lost;
        }
        if (answered + lost == uploads)
            break;
    }
    int stored = 0;
    for (const QByteArray &reply : replies) {
        const bool ok = reply.contains("\"code\":\"1\"") && !reply.contains("error");
        stored += ok;
        if (!ok)
            qInfo("not stored: %s", reply.left(300).constData());
    }
    qInfo("%d uploads answered (%d stored), %d closed without an answer", answered, stored, lost);
    QCOMPARE(lost, 0);
    QCOMPARE(answered, uploads);
    QCOMPARE(stored, uploads);
    const qint64 grown = uploadHost.peakKb() - uploadPeakBefore;
    const qint64 bound = FileThread::maxBufferedBytes / 1024 + 160 * 1024;
    printMemory("20 parallel uploads", uploadHost, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    const int open = connectionsSettle(uploadPort);
    qInfo("connections the host still holds on its port: %d", open);
    QCOMPARE(open, 0);
    QVERIFY(uploadHost.alive());
    QVERIFY(uploadHost.stop());
}

// A burst of refused requests neither wipes the file server's log nor
// floods it: the full log is kept as the previous one, and a peer gets at
// most one line a second.
void tst_Hostile::fileServerLog()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString logPath = app.filePath(FileThread::logName() + QStringLiteral(".log"));
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.01 00:00:00:000  an earlier line\r\n");
        log.write(QByteArray(1024 * 1024, '.') + "\r\n");
    }
    HostProcess host(app.path(), true);
    const quint16 port = quint16(host.waitFor(QStringLiteral("files (\\d+)")).toUInt());
    QVERIFY2(port != 0, host.output.constData());

    QElapsedTimer timer;
    timer.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    const QByteArray badName(2000, 'q');
    constexpr int requests = 400;
    for (int i = 0; i < requests; ++i)
        client.write(Wire::fileFrame("{\"code\":\"2\",\"db\":\"" + badName + "\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}"));
    QByteArray buffer;
    int answers = 0;
    while (answers < requests && timer.elapsed() < 60000 && client.state() == QAbstractSocket::ConnectedState) {
        client.waitForReadyRead(50);
        buffer += client.readAll();
        QByteArray json;
        bool bad = false;
        while (Wire::takeFileFrame(buffer, &json, &bad))
            ++answers;
    }
    QCOMPARE(answers, requests);
    const qint64 seconds = timer.elapsed() / 1000;
    QVERIFY(host.stop());

    QFile previous(logPath + QStringLiteral(".1"));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QVERIFY(previous.readAll().contains("an earlier line"));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    const int refused = int(std::count_if(lines.cbegin(), lines.cend(),
                                          [](const QByteArray &line) { return line.contains("refused"); }));
    qInfo("%d refused requests in %lld s: %d log lines", requests, seconds, refused);
    QVERIFY(refused >= 1);
    QVERIFY2(refused <= seconds + 2, qPrintable(QStringLiteral("%1 lines").arg(refused)));
}

// A project whose settings cannot be read is listed with its load error.
void tst_Hostile::unreadableProjectSettings()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    // The lines below are matched in English.
    QSettings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat).setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    // Demo: the settings are a folder; Open: they are malformed.
    const QString demoIni = app.filePath(QStringLiteral("Project/Demo/Kivo6_1.ini"));
    QVERIFY(QFile::remove(demoIni));
    QVERIFY(QDir().mkpath(demoIni));
    {
        QFile ini(app.filePath(QStringLiteral("Project/Open/Kivo6_1.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Properties\r\nType=2\r\n");
    }
    HostProcess host(app.path());
    QVERIFY2(host.waitFor(QStringLiteral("(ready)")) == QStringLiteral("ready"), host.output.constData());
    const QString out = QString::fromUtf8(host.output);
    for (const QString &name : {QStringLiteral("Demo"), QStringLiteral("Open")}) {
        QVERIFY2(out.contains(QStringLiteral("loaded %1 0").arg(name)), qPrintable(out));
        QVERIFY2(QRegularExpression(QStringLiteral("monitor %1 [0-9: -]+ Cannot read the project settings Kivo6_1.ini: ")
                                        .arg(name))
                     .match(out)
                     .hasMatch(),
                 qPrintable(out));
    }
    QVERIFY(out.contains(QStringLiteral("is malformed")));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

QTEST_GUILESS_MAIN(tst_Hostile)
#include "tst_hostile.moc"
