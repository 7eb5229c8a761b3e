// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.

#include "HostProcess.h"
#include "ServingHarness.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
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

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void tcpPeersBeforeLogin();
    void dtlsChunkClaims();
    void fileServerPeers();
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
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    QString error;
    QVERIFY2(session.open(5000, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, 10000));
    QCOMPARE(int(reply.header.code), 2);
    session.close();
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
    const auto sizeField = [](qint64 n) {
        QByteArray bytes(8, '\0');
        qToBigEndian<qint64>(n, bytes.data());
        return bytes;
    };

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
    // budget of unfinished frames holds are read, the others are closed.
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
    QVERIFY2(closed > 0, qPrintable(QStringLiteral("%1 read, %2 closed").arg(done).arg(closed)));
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

QTEST_GUILESS_MAIN(tst_Hostile)
#include "tst_hostile.moc"
