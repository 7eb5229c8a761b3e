// Client records: their naming rules, and the LAN TCP server with the frame
// reading of its sockets over real loopback connections.
#include "ProcessWait.h"
#include "TestWaits.h"
#include "TcpClient.h"
#include "TcpKeepAlive.h"
#include "TcpServer.h"
#include "VirtClient.h"
#include "packetTcp.h"

#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

class tst_Clients : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy stores signal arguments as QVariant, so the pointer type must be registered
    // before acceptOne() can read the client back.
    void initTestCase() { qRegisterMetaType<TcpClient *>(); }
    void texts_data();
    void texts();
    void relayedAddress();
    void tcpFramesInPieces();
    void tcpOversizedFrame();
    void serverOwnsClients();
    void acceptedSocketsKeepAliveAndLowDelay();
    void kivoClientFrames();
    void kivoClientSynopsis_data();
    void kivoClientSynopsis();

private:
    TcpClient *acceptOne(TcpServer &server, QTcpSocket &peer);
};

void tst_Clients::texts_data()
{
    QTest::addColumn<int>("os");
    QTest::addColumn<QString>("comp");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("tagged");

    // For os 1 the name is split at the backslash: the tag takes OFFICE, the display name PC7 in
    // parentheses, and the user name stays whole.
    QTest::newRow("windows domain") << 1 << "OFFICE\\PC7" << "" << "(PC7)" << "OFFICE\\PC7" << "[W] OFFICE";
    QTest::newRow("linux host") << 2 << "host1" << "" << "" << "host1" << "[L] host1";
    // A login replaces the display and user names but leaves the tag alone.
    QTest::newRow("with login") << 1 << "OFFICE\\PC7" << "anna" << "anna" << "anna" << "[W] OFFICE";
    // Without a backslash an os 1 name has no parts, so the texts are empty and only the tag
    // prefix remains.
    QTest::newRow("windows without backslash") << 1 << "PC7" << "" << "" << "" << "[W] ";
    QTest::newRow("mac") << 4 << "HOME\\mbp" << "" << "(mbp)" << "HOME\\mbp" << "[M] HOME";
    // For os 3, as for os 2, the backslash is not a separator and the name stays whole.
    QTest::newRow("android") << 3 << "phone\\x" << "" << "" << "phone\\x" << "[A] phone\\x";
    // An unlisted os borrows the [W] prefix but keeps the whole name, unlike os 1.
    QTest::newRow("unknown os") << 9 << "box" << "" << "" << "box" << "[W] box";
}

void tst_Clients::texts()
{
    QFETCH(int, os);
    QFETCH(QString, comp);
    QFETCH(QString, login);
    QFETCH(QString, display);
    QFETCH(QString, user);
    QFETCH(QString, tagged);

    VirtClient v(5, QStringLiteral("10.0.0.5"), 4000);
    v.os = os;
    v.login = login;
    v.setComp(comp);
    QCOMPARE(v.displayName(), display);
    QCOMPARE(v.userName(), user);
    QCOMPARE(v.osTaggedName(), tagged);

    // The same expectations run against TcpClient, so the two classes must keep identical naming
    // rules.
    TcpClient t;
    t.os = os;
    t.login = login;
    t.setComp(comp);
    QCOMPARE(t.displayName(), display);
    QCOMPARE(t.userName(), user);
    QCOMPARE(t.osTaggedName(), tagged);
}

void tst_Clients::relayedAddress()
{
    VirtClient v(7, QStringLiteral("::ffff:10.0.0.5"), 5123);
    // The ::ffff: prefix marks an IPv4 address mapped into IPv6. It is removed on construction, so
    // address and addressText() both show the plain IPv4 form.
    QCOMPARE(v.address, QStringLiteral("10.0.0.5"));
    QCOMPARE(v.addressText(), QStringLiteral("10.0.0.5:5123"));
    QCOMPARE(int(v.sendInterval), 16);
    QCOMPARE(int(v.pingTime), 100);
    QCOMPARE(v.os, 1);
}

// Connects peer to the server and returns the server's record of that connection, or nullptr if
// connecting or accepting times out. The server owns the record, so callers must not delete it and
// must keep the server alive while using it.
TcpClient *tst_Clients::acceptOne(TcpServer &server, QTcpSocket &peer)
{
    // The spy exists before the connection starts, so an early newClient signal is not missed.
    QSignalSpy accepted(&server, &TcpServer::newClient);
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!peer.waitForConnected(TestWaits::sessionOpenMs))
        return nullptr;
    // wait() only succeeds on a further emission. If the signal has already come, waiting for
    // another would run into the timeout.
    if (accepted.isEmpty() && !accepted.wait(TestWaits::sessionOpenMs))
        return nullptr;
    return accepted.first().first().value<TcpClient *>();
}

void tst_Clients::tcpFramesInPieces()
{
    TcpServer server;
    // Port 0 lets the system pick a free port, which acceptOne() reads back from serverPort().
    QVERIFY(server.listenAny(0));
    QTcpSocket peer;
    TcpClient *client = acceptOne(server, peer);
    QVERIFY(client);
    QCOMPARE(client->parent(), &server);
    // The port the server sees as remote is the local port of the connecting socket.
    QVERIFY(client->peerKey().endsWith(QStringLiteral("|%1").arg(peer.localPort())));

    // Two frames, sent a few bytes at a time with a cut inside the length.
    const QByteArray frames = packetTcp(2, 1, "login").toFrame() + packetTcp(4, 2, "list").toFrame();
    QList<packetTcp> got;
    QElapsedTimer timer;
    timer.start();
    int sent = 0;
    while (got.size() < 2 && timer.elapsed() < 5000) {
        if (sent < frames.size()) {
            // The first write carries 2 of the 4 length bytes; the next 5 bytes complete the
            // length and begin the body.
            const int piece = sent == 0 ? 2 : 5;
            peer.write(frames.mid(sent, piece));
            peer.flush();
            sent += piece;
        }
        // This runs the event loop for at most 50 ms. The result is ignored because a piece need
        // not complete a frame, and the outer loop has its own 5 s limit.
        QSignalSpy(client, &QIODevice::readyRead).wait(50);
        // One arrival may hold the end of one frame and the start of the next, so frames are read
        // until NeedMore.
        for (;;) {
            const tcpFrameRead r = client->readFrame();
            if (r.status == tcpFrameRead::NeedMore)
                break;
            // A failed QCOMPARE returns from the test, so an Oversized status cannot keep this
            // loop spinning.
            QCOMPARE(r.status, tcpFrameRead::Ok);
            got.append(r.packet);
        }
    }
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(0).payload, QByteArray("login"));
    QCOMPARE(int(got.at(1).code), 4);
    QCOMPARE(got.at(1).payload, QByteArray("list"));
    // Zero means that no announced length is left waiting for its body.
    QCOMPARE(client->pendingFrameLength, 0u);
}

void tst_Clients::tcpOversizedFrame()
{
    TcpServer server;
    QVERIFY(server.listenAny(0));
    QTcpSocket peer;
    TcpClient *client = acceptOne(server, peer);
    QVERIFY(client);
    char prefix[4];
    // 0x80000000 is one more than a signed 32-bit integer holds, so a reader that stored the
    // length as int would see a negative number and could miss the limit.
    qToBigEndian<quint32>(0x80000000u, prefix);
    peer.write(prefix, 4);
    peer.write("KIV");
    peer.flush();
    // The four prefix bytes must have arrived, or readFrame() would answer NeedMore.
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() >= 4, 5000);
    const tcpFrameRead r = client->readFrame();
    // The verdict comes from the length alone: at most 3 bytes of the announced body were ever
    // sent.
    QCOMPARE(r.status, tcpFrameRead::Oversized);
    QCOMPARE(r.length, 0x80000000u);
}

void tst_Clients::serverOwnsClients()
{
    auto *server = new TcpServer;
    QVERIFY(server->listenAny(0));
    QTcpSocket peer;
    // A QPointer turns null when its object is destroyed, which shows that deleting the server
    // deletes the client too.
    QPointer<TcpClient> client = acceptOne(*server, peer);
    QVERIFY(client);
    delete server;
    QVERIFY(client.isNull());
}

// Every accepted connection has the kernel's keep-alive with our times (a
// peer gone without a word is found) and no Nagle delay on the small
// acknowledgements, however the options came to it.
void tst_Clients::acceptedSocketsKeepAliveAndLowDelay()
{
#ifndef Q_OS_LINUX
    QSKIP("the options are read with Linux's names");
#else
    TcpServer server;
    QVERIFY(server.listenAny(0));
    QTcpSocket peer;
    TcpClient *client = acceptOne(server, peer);
    QVERIFY(client);
    // The descriptor belongs to the accepted side, not to peer, whose options the server does not
    // set.
    const int fd = int(client->descriptor());
    QVERIFY(fd >= 0);
    // Reads one integer option. A failed call gives -1, which satisfies neither the comparison
    // with 1 nor the check for a positive value.
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), TcpKeepAlive::idleSecs);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), TcpKeepAlive::intervalSecs);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), TcpKeepAlive::probes);
    // Linux takes this timeout in milliseconds, while the idle and interval times above are in
    // seconds.
    QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), TcpKeepAlive::unacknowledgedMs);
    QVERIFY(option(IPPROTO_TCP, TCP_NODELAY) > 0);
#endif
}

void tst_Clients::kivoClientFrames()
{
    // Our protocol client: the frame in 3-byte pieces, sent twice with the
    // same number; each gets one reply.
    TcpServer server;
    QVERIFY(server.listenAny(0));
    // acceptOne() does not fit here because the connecting side is a child process, so the signal
    // is watched directly.
    QSignalSpy accepted(&server, &TcpServer::newClient);
    QProcess client;
    // The child's stderr goes to the test's own stderr to show its messages, while stdout stays
    // readable for the final count.
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"),
                 {QStringLiteral("tcp"), QStringLiteral("--port"), QString::number(server.serverPort()),
                  QStringLiteral("--code"), QStringLiteral("-100"), QStringLiteral("--number"), QStringLiteral("7"),
                  QStringLiteral("--payload-hex"), QString::fromLatin1(QStringLiteral("Привет||;x").toUtf8().toHex()), QStringLiteral("--split"),
                  QStringLiteral("3"), QStringLiteral("--split-delay"), QStringLiteral("1"),
                  QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--expect"), QStringLiteral("2"),
                  QStringLiteral("--wait"), QStringLiteral("60000")});
    QVERIFY(client.waitForStarted(TestWaits::answerMs));
    // The wait runs the event loop, which the server needs in order to accept the connection.
    QTRY_VERIFY_WITH_TIMEOUT(!accepted.isEmpty(), 120000);
    TcpClient *peer = accepted.first().first().value<TcpClient *>();

    QList<packetTcp> frames;
    QElapsedTimer timer;
    timer.start();
    while (frames.size() < 2 && timer.elapsed() < TestWaits::answerMs) {
        // Polling in short steps keeps the event loop turning, for incoming bytes as well as for
        // the queued replies.
        QTest::qWait(10);
        for (tcpFrameRead r = peer->readFrame(); r.status != tcpFrameRead::NeedMore; r = peer->readFrame()) {
            QCOMPARE(r.status, tcpFrameRead::Ok);
            frames.append(r.packet);
            // The reply repeats the number of the request, 7, and carries code 110, sub 0 and
            // client 4. The client prints these same values in the line counted at the end.
            peer->queueReply(packetTcp(110, 0, r.packet.packetNumber, 4, QByteArray("ack")).toFrame());
        }
    }
    QCOMPARE(frames.size(), 2);
    for (const packetTcp &p : qAsConst(frames)) {
        QCOMPARE(int(p.code), -100);
        QCOMPARE(int(p.packetNumber), 7);
        QCOMPARE(QString::fromUtf8(p.payload), QStringLiteral("Привет||;x"));
    }
    QVERIFY(ProcessWait::ended(client, 90000));
    QCOMPARE(client.exitCode(), 0);
    const QByteArray out = client.readAllStandardOutput();
    // Two printed lines show that both replies reached the client, even though the requests had
    // the same number.
    QCOMPARE(out.count("frame number=7 code=110 sub=0 reserved=0 client=4 magic=KIV payload=ack"), 2);
}

void tst_Clients::kivoClientSynopsis_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << true;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << true;
    QTest::newRow("help") << QStringList{"help"} << 0 << true;
    // A wrong command exits with 2, apart from the 0 of the three help forms.
    QTest::newRow("unknown command") << QStringList{"bogus"} << 2 << false;
}

void tst_Clients::kivoClientSynopsis()
{
    // Asking for the synopsis succeeds and prints it where a pager reads it;
    // a wrong command fails with it on stderr.
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStdout);
    QProcess client;
    // The channels are left separate, QProcess's default, because the test has to tell which one
    // carried the synopsis.
    client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"), args);
    QVERIFY(ProcessWait::ended(client, 120000));
    QCOMPARE(client.exitCode(), exitCode);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    const QString err = QString::fromUtf8(client.readAllStandardError());
    const QString synopsis = onStdout ? out : err;
    QVERIFY2(synopsis.contains(QLatin1String("usage: kivo-client")), qPrintable(out + err));
    // Finding the indented session entry shows that the command list was printed, not just the
    // usage line.
    QVERIFY(synopsis.contains(QLatin1String("\n  session  ")));
    // The other stream must not carry the synopsis as well.
    QCOMPARE((onStdout ? err : out).contains(QLatin1String("usage")), false);
}

int runClientTests(int argc, char **argv)
{
    tst_Clients t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_clients.moc"
