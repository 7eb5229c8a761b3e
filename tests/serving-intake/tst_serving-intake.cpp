// The serving of a project, what a manager takes in before a session: the
// datagram rules on their own, then TCP logins, the waiting room, accepts and
// frames on real sockets.

#include "DBManager.h"
#include "DemoFolderTest.h"
#include "HostPeers.h"
#include "LanExchange.h"
#include "Logger.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "RawPeer.h"
#include "ServingHarness.h"
#include "ServingPackets.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "VirtClient.h"
#include "kivoZip.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

datagramRead readOf(qint8 code, quint8 number, quint8 clientId, qint16 count, qint16 index, const QByteArray &chunk)
{
    return datagram::read(rawDatagram(code, number, clientId, count, index, chunk));
}

} // namespace

class tst_servingIntake : public DemoFolderTest
{
    Q_OBJECT
private slots:
    void datagramChecks_data();
    void datagramChecks();
    void packetNumbers_data();
    void packetNumbers();
    void strangersSendOnlyALogin_data();
    void strangersSendOnlyALogin();
    void reassemblyDeadlines();
    void reassemblyKeyedByNumber();
    void damagedPayloadDropped();
    void sendIntervalAdapts();
    void tcpLogins();
    void manyLoginsAtOnce_data();
    void manyLoginsAtOnce();
    void pendingLoginShares();
    void acceptOutOfDescriptorsTriesAgain();
    void pendingLoginBudgetAndTimeOut();
    void acceptsPerAddressLimited();
    void refusedLoginTriesAgain();
    void slowFrameCut();
    void connectionEndsMidway_data();
    void connectionEndsMidway();
    void tcpFrameBoundaries();
    void malformedFrameLogLines();
    void versionRefused_data();
    void versionRefused();
};

void tst_servingIntake::datagramChecks_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");
    const QByteArray small = PayloadCodec::compress("x");
    QTest::newRow("ok") << rawDatagram(50, 1, 0, 1, 0, small) << true;
    QTest::newRow("chunk of 1000") << rawDatagram(50, 1, 0, 2, 0, QByteArray(1000, 'a')) << true;
    QTest::newRow("chunk of 1001") << rawDatagram(50, 1, 0, 2, 0, QByteArray(1001, 'a')) << false;
    QTest::newRow("count 0") << rawDatagram(50, 1, 0, 0, 0, small) << false;
    QTest::newRow("index = count") << rawDatagram(50, 1, 0, 2, 2, small) << false;
    QTest::newRow("negative code") << rawDatagram(-3, 1, 0, 1, 0, small) << false;
    QByteArray bad = rawDatagram(50, 1, 0, 1, 0, small);
    bad[0] = 'X';
    QTest::newRow("magic") << bad << false;
}

void tst_servingIntake::datagramChecks()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);
    const datagramRead r = datagram::read(datagram);
    QCOMPARE(r.status == datagramRead::Ok, accepted);
    if (!accepted) {
        VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
        exchangeState state;
        const lanIntake in = LanExchange::intake(r, &client, &state, QDateTime::currentDateTime());
        QCOMPARE(in.action, lanIntake::Drop);
        QVERIFY(!in.acknowledge);
    }
}

void tst_servingIntake::strangersSendOnlyALogin_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("inflated");
    QTest::addColumn<bool>("handled");
    QTest::newRow("login") << 2 << 1 << 200 << true;
    QTest::newRow("login past a login's bound") << 2 << 1 << TcpServer::maxLoginPayloadSize + 1 << false;
    QTest::newRow("request") << 19 << 1 << 200 << false;
    QTest::newRow("request of 1 MB") << 19 << 1 << 1000 * 1000 << false;
    QTest::newRow("keep-alive") << 112 << 1 << 4 << false;
    QTest::newRow("chunk of a packet") << 19 << 2 << 200 << false;
}

// Before its login a peer is judged by its packet's code before anything is
// inflated: only a login, within a login's bound; the rest is dropped
// unacknowledged and marked for its address to be charged.
void tst_servingIntake::strangersSendOnlyALogin()
{
    QFETCH(int, code);
    QFETCH(int, count);
    QFETCH(int, inflated);
    QFETCH(bool, handled);
    const QByteArray chunk = PayloadCodec::compress(QByteArray(inflated, 'a'));
    QVERIFY(chunk.size() <= packetUdp::maxLanChunkLength);
    const lanIntake in =
        LanExchange::intake(readOf(qint8(code), 1, 0, qint16(count), 0, chunk), nullptr, nullptr, QDateTime::currentDateTime());
    QCOMPARE(in.action == lanIntake::Handle, handled);
    QVERIFY(!in.acknowledge);
    QCOMPARE(in.stray, code != 2 || count != 1);
    if (handled)
        QCOMPARE(in.packet.payload.size(), inflated);
}

void tst_servingIntake::packetNumbers_data()
{
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("higher") << 5 << 6 << 50 << true << true;
    QTest::newRow("same number again") << 5 << 5 << 50 << true << true;
    QTest::newRow("lower") << 5 << 3 << 50 << false << false;
    QTest::newRow("wrapped after 255") << 255 << 3 << 50 << true << true;
    QTest::newRow("number 0 never stale") << 9 << 0 << 50 << true << true;
    QTest::newRow("ack of the same number") << 5 << 5 << 110 << false << false;
    QTest::newRow("keep-alive not acknowledged") << 5 << 6 << 112 << true << false;
    QTest::newRow("re-send request keeps the reply") << 5 << 6 << 99 << true << true;
}

void tst_servingIntake::packetNumbers()
{
    QFETCH(int, last);
    QFETCH(int, number);
    QFETCH(int, code);
    QFETCH(bool, handled);
    QFETCH(bool, acknowledged);
    VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
    client.lastPacketNumber = quint8(last);
    client.keptReply.payload = "kept";
    client.keptReply.compressed = PayloadCodec::compress("kept");
    exchangeState state;
    const lanIntake in = LanExchange::intake(readOf(qint8(code), quint8(number), 2, 1, 0, PayloadCodec::compress("p")),
                                             &client, &state, QDateTime::currentDateTime());
    QCOMPARE(in.action == lanIntake::Handle, handled);
    QCOMPARE(in.acknowledge, acknowledged);
    if (handled && number != last && number != 0 && code != 99)
        QVERIFY(client.keptReply.payload.isEmpty());   // the client has moved on
    // A reply still kept keeps its deflated form: a re-send does not deflate it again.
    QCOMPARE(client.keptReply.compressed.isEmpty(), client.keptReply.payload.isEmpty());
}

void tst_servingIntake::reassemblyDeadlines()
{
    VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
    exchangeState state;
    const QDateTime t0 = QDateTime::currentDateTime();
    const QByteArray chunk(10, 'c');
    lanIntake in = LanExchange::intake(readOf(50, 1, 2, 10, 0, chunk), &client, &state, t0);
    QCOMPARE(in.action, lanIntake::Pending);
    QVERIFY(in.startResendTimer);
    QCOMPARE(t0.msecsTo(client.resendDeadline), 300);   // 3 x pingTime (100)
    const QDateTime t1 = t0.addMSecs(20);
    in = LanExchange::intake(readOf(50, 1, 2, 10, 1, chunk), &client, &state, t1);
    QVERIFY(!in.startResendTimer);
    QCOMPARE(t1.msecsTo(client.resendDeadline), 20 * 10 + 200);
    QCOMPARE(LanExchange::missingChunks(client).size(), 8);
    QCOMPARE(LanExchange::chunkListText({3, 5}), QStringLiteral("3,5"));
    QCOMPARE(LanExchange::parseChunkList(QStringLiteral("3,,x,5")), (QList<quint16>{3, 5}));
}

void tst_servingIntake::reassemblyKeyedByNumber()
{
    VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
    exchangeState state;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray a = PayloadCodec::compress(QByteArray(3000, 'a'));
    const QByteArray b = PayloadCodec::compress(QByteArray(3000, 'b'));
    const int half = a.size() / 2;
    // Packet 4 is abandoned after its first chunk; packet 5 with the same
    // count must not take it over.
    QCOMPARE(LanExchange::intake(readOf(50, 4, 2, 2, 0, a.left(half)), &client, &state, now).action, lanIntake::Pending);
    lanIntake in = LanExchange::intake(readOf(50, 5, 2, 2, 1, b.mid(b.size() / 2)), &client, &state, now);
    QCOMPARE(in.action, lanIntake::Pending);
    QVERIFY(in.logLine.startsWith(QStringLiteral("***rdc")));
    in = LanExchange::intake(readOf(50, 5, 2, 2, 0, b.left(b.size() / 2)), &client, &state, now);
    QCOMPARE(in.action, lanIntake::Handle);
    // Whole and checked, it stays compressed until it is used.
    QCOMPARE(in.packet.compressed, b);
    QVERIFY(in.packet.payload.isEmpty());
    QVERIFY(client.chunkSlots.isEmpty());
}

void tst_servingIntake::damagedPayloadDropped()
{
    VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
    exchangeState state;
    const QDateTime now = QDateTime::currentDateTime();
    lanIntake in = LanExchange::intake(readOf(50, 1, 2, 1, 0, QByteArray("\x00\x00\x00\x09garbage", 11)), &client, &state, now);
    QCOMPARE(in.action, lanIntake::Drop);
    QVERIFY(!in.acknowledge);   // the client sends it again
    QVERIFY(!in.logLine.isEmpty());
    LanExchange::intake(readOf(50, 2, 2, 2, 0, QByteArray("\x00\x00\x00\x09", 4)), &client, &state, now);
    in = LanExchange::intake(readOf(50, 2, 2, 2, 1, "garbage"), &client, &state, now);
    QCOMPARE(in.action, lanIntake::Drop);
    QVERIFY(!in.logLine.isEmpty());
}

void tst_servingIntake::sendIntervalAdapts()
{
    VirtClient client(2, QStringLiteral("127.0.0.1"), 5000);
    QList<int> seen;
    for (int i = 1; i <= 100; ++i) {
        LanExchange::countRequest(&client);
        if (i % 20 == 0)
            seen << client.sendInterval;
    }
    QCOMPARE(seen, (QList<int>{8, 4, 2, 1, 1}));
    QVERIFY(LanExchange::resendRequested(&client));
    QCOMPARE(int(client.sendInterval), 2);
    client.sendInterval = 32;
    QVERIFY(!LanExchange::resendRequested(&client));
    QCOMPARE(int(client.sendInterval), 32);
}

void tst_servingIntake::tcpLogins()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    ClientSession *first = run.newSession(ClientSession::Tcp);
    ClientSession *second = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(first->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY2(second->open(TestWaits::sessionOpenMs, &error), qPrintable(error));

    Packet reply;
    QVERIFY(first->login(ClientSession::loginJson(QStringLiteral("anna"), QStringLiteral("pw"), QStringLiteral("6.1.3"),
                                                  QStringLiteral("pc-7"), 2),
                         7, &reply, 10000));
    QCOMPARE(int(reply.header.code), 2);
    QCOMPARE(int(reply.header.number), 0);
    const QJsonObject object = QJsonDocument::fromJson(reply.payload).object();
    QCOMPARE(object.value("CID").toString(), QStringLiteral("2"));
    const QStringList keys = keysInTextOrder(reply.payload);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(keys, sorted);
    QVERIFY(!keys.contains("P"));
    const QString structure = kivoZip::readCompressedFile(m_app.filePath("Project/Open/Kivo6_1.kst"));
    QVERIFY(!structure.isEmpty());
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(object.value("Struct").toString().toLatin1())), structure);
    QCOMPARE(object.value("V").toString(), QStringLiteral("6.1"));
    QVERIFY(!object.value("AllowedForms").toString().isEmpty());

    QVERIFY(second->login(ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3")), 1, &reply, TestWaits::answerMs));
    QCOMPARE(QJsonDocument::fromJson(reply.payload).object().value("CID").toString(), QStringLiteral("3"));

    // A request of a logged-in client is acknowledged with the filler text.
    QVERIFY(first->send(wireHeader(50, 9, 2), "echo me"));
    QVERIFY(first->next(&reply, TestWaits::answerMs, codeIs(110)));
    QCOMPARE(reply.payload.size(), 232);
    QVERIFY(first->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("echo me"));
    QCOMPARE(int(reply.header.number), 9);
    // A keep-alive is acknowledged and dispatched like any other code; no
    // echo comes back. The answered request after it shows it was handled.
    const int dispatched = run.dispatched.loadAcquire();
    QVERIFY(first->send(wireHeader(112, 10, 2), "still there"));
    QVERIFY(first->send(wireHeader(50, 11, 2), "after it"));
    QVERIFY(first->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(int(reply.header.number), 11);
    QCOMPARE(run.dispatched.loadAcquire(), dispatched + 2);
    QCOMPARE(run.lastKeepAlive.loadAcquire(), 10);
    int acks = 0;
    while (first->pending() > 0) {
        QVERIFY(first->next(&reply, 0));
        QVERIFY2(reply.header.code == 110, qPrintable(QString::number(reply.header.code)));
        ++acks;
    }
    QCOMPARE(acks, 2);
    QCOMPARE(run.executed.loadAcquire(), 2);

    QVERIFY(run.stop());
    const QVector<actionRow> log = readActionLog(m_app.path(), QStringLiteral("Open"));
    QVector<int> actions;
    for (const actionRow &row : log)
        actions << row.action;
    QCOMPARE(actions.count(2), 2);
    QCOMPARE(actions.count(1003), 2);
    QCOMPARE(log.first().user, QString());   // no users object: the login is not kept
}

void tst_servingIntake::manyLoginsAtOnce_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("dtls") << false;
}

// 200 clients connect, then all send their logins before any reply is read:
// every one gets in with a number of its own.
void tst_servingIntake::manyLoginsAtOnce()
{
    QFETCH(bool, tcp);
    const int clients = 200;
    ServingRun run(m_app.path(), QStringLiteral("Open"), tcp);
    QVERIFY(run.start());
    const auto kind = tcp ? ClientSession::Tcp : ClientSession::Dtls;
    const QByteArray login = ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3"));
    QList<ClientSession *> sessions;
    for (int i = 0; i < clients; ++i) {
        ClientSession *session = run.newSession(kind);
        QString error;
        QVERIFY2(session->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        // At once: the host closes a connection that brings no login within
        // 5 s, and opening the others may take longer on a loaded machine.
        QVERIFY(session->send(wireHeader(2, 1, 0), login));
        sessions << session;
    }
    QSet<QString> numbers;
    for (ClientSession *session : qAsConst(sessions)) {
        Packet reply;
        // A lost datagram is a client's to send again, as the client program does.
        bool got = session->next(&reply, TestWaits::answerMs,
                                 [](const Packet &p) { return p.header.code == 2 || p.header.code < 0; });
        for (int retry = 0; !got && !tcp && retry < 3; ++retry)
            got = session->login(login, 1, &reply, 10000);
        QVERIFY(got);
        QCOMPARE(int(reply.header.code), 2);
        numbers.insert(QJsonDocument::fromJson(reply.payload).object().value("CID").toString());
    }
    QCOMPARE(numbers.size(), clients);
    QCOMPARE(run.clientCount(), clients);
    QVERIFY(run.stop());
}

// Connections waiting for their login: an address that floods the waiting
// room only ever pushes out its own oldest connections.
void tst_servingIntake::pendingLoginShares()
{
    TcpServer server;
    server.setPendingLimits(4, 1 << 20);
    QVERIFY(server.listenAny(0));
    const quint16 port = server.serverPort();
    int accepted = 0;
    QStringList refused;
    connect(&server, &TcpServer::newClient, this, [&](TcpClient *) { ++accepted; });
    connect(&server, &TcpServer::connectionRefused, this,
            [&](const QString &peer, const QString &reason) { refused << peer + QLatin1Char(' ') + reason; });
    std::vector<std::unique_ptr<QTcpSocket>> a, b, c;
    auto add = [&](std::vector<std::unique_ptr<QTcpSocket>> &list, const char *from) {
        const int want = accepted + 1;
        list.push_back(connectFrom(QString::fromLatin1(from), port));
        return list.back() != nullptr && QTest::qWaitFor([&] { return accepted >= want; }, 120000);
    };
    QVERIFY(add(a, "127.0.0.1"));
    QVERIFY(add(a, "127.0.0.1"));
    QVERIFY(add(b, "127.0.0.2"));
    QCOMPARE(refused.size(), 0);
    // The first address holds its share (half the slots): its own oldest goes.
    QVERIFY(add(a, "127.0.0.1"));
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.last().contains(QStringLiteral("|%1 ").arg(a[0]->localPort())), qPrintable(refused.last()));
    QVERIFY(add(c, "127.0.0.3"));
    QCOMPARE(refused.size(), 1);
    // Full: the address that holds the most gives up its oldest.
    QVERIFY(add(c, "127.0.0.3"));
    QCOMPARE(refused.size(), 2);
    QVERIFY2(refused.last().contains(QStringLiteral("|%1 ").arg(a[1]->localPort())), qPrintable(refused.last()));
    QCOMPARE(server.pendingLogins(), 4);
    // The lone connection of the second address waited through it all.
    QVERIFY(b[0]->state() == QAbstractSocket::ConnectedState);
    for (const QString &line : qAsConst(refused))
        QVERIFY(line.contains(QStringLiteral("pushed out")));
}

// An accept that finds the process out of descriptors leaves the connection
// queued and tries again once there may be room, rather than giving up on
// the listener for good.
void tst_servingIntake::acceptOutOfDescriptorsTriesAgain()
{
    TcpServer server;
    QVERIFY(server.listenAny(0));
    int accepted = 0;
    connect(&server, &TcpServer::newClient, this, [&](TcpClient *) { ++accepted; });
    RawPeer client;
    QVERIFY(client.make());
    rlimit old{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
    // No descriptor left: the limit at the lowest free number.
    const int lowest = ::dup(0);
    QVERIFY(lowest >= 0);
    ::close(lowest);
    rlimit low = old;
    low.rlim_cur = rlim_t(lowest);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    const bool connected = client.connectTo(server.serverPort());
    pollfd listener{int(server.socketDescriptor()), POLLIN, 0};
    const bool queued = connected && QTest::qWaitFor([&] { return ::poll(&listener, 1, 0) == 1; }, 20000);
    // The pass that tries the accept, with no descriptor to give.
    QCoreApplication::processEvents();
    const int acceptedWhileOut = accepted;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &old) == 0);
    QVERIFY(connected);
    QVERIFY(queued);
    QCOMPARE(acceptedWhileOut, 0);
    QTRY_COMPARE_WITH_TIMEOUT(accepted, 1, 20000);
}

void tst_servingIntake::pendingLoginBudgetAndTimeOut()
{
    TcpServer server;
    server.setPendingLimits(16, 20000);
    server.setLoginTimeout(600000);   // the budget alone acts here
    QVERIFY(server.listenAny(0));
    int accepted = 0;
    QStringList refused;
    connect(&server, &TcpServer::newClient, this, [&](TcpClient *) { ++accepted; });
    connect(&server, &TcpServer::connectionRefused, this,
            [&](const QString &, const QString &reason) { refused << reason; });
    // Two partial login frames of 12 000 bytes each: together over the
    // budget, so the larger one is closed and the other keeps waiting.
    auto first = connectFrom(QStringLiteral("127.0.0.1"), server.serverPort());
    auto second = connectFrom(QStringLiteral("127.0.0.1"), server.serverPort());
    QVERIFY(first && second);
    QTRY_COMPARE_WITH_TIMEOUT(accepted, 2, 120000);
    QByteArray partial(4, '\0');
    qToBigEndian<quint32>(16000, partial.data());
    partial += QByteArray("KIV") + QByteArray(11997, 'x');
    first->write(partial);
    first->flush();
    QTRY_COMPARE_WITH_TIMEOUT(server.pendingBytes(), qint64(partial.size()), 120000);
    second->write(partial + "y");
    second->flush();
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 120000);
    QVERIFY2(refused.first().contains(QStringLiteral("buffer too much")), qPrintable(refused.first()));
    QVERIFY(server.pendingBytes() <= 20000);
    QCOMPARE(server.pendingLogins(), 1);
    // A silent connection is closed at its time-out; the other one waits on.
    server.setLoginTimeout(200);
    auto silent = connectFrom(QStringLiteral("127.0.0.1"), server.serverPort());
    QVERIFY(silent);
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, 120000);
    QCOMPARE(refused.last(), QStringLiteral("no login in time"));
    QCOMPARE(server.pendingLogins(), 1);
}

// An address that opens connections faster than the limit has the rest
// closed at their accept; another address is accepted meanwhile.
void tst_servingIntake::acceptsPerAddressLimited()
{
    TcpServer server;
    server.setAcceptLimit(4, 1);
    QVERIFY(server.listenAny(0));
    int accepted = 0;
    QStringList refused;
    connect(&server, &TcpServer::newClient, this, [&](TcpClient *) { ++accepted; });
    connect(&server, &TcpServer::connectionRefused, this,
            [&](const QString &peer, const QString &reason) { refused << peer + QLatin1Char(' ') + reason; });
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    for (int i = 0; i < 12; ++i) {
        burst.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(burst.back()->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        burst.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }
    // Every connection of the burst is either taken or closed.
    QVERIFY(QTest::qWaitFor([&] {
        int closed = 0;
        for (const auto &socket : burst)
            closed += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
        return accepted + closed >= 12;
    }, 30000));
    const int allowed = 4 + int(timer.elapsed() / 1000) + 1;
    QVERIFY2(accepted <= allowed, qPrintable(QStringLiteral("%1 accepted, at most %2").arg(accepted).arg(allowed)));
    QVERIFY(accepted >= 4);
    // Another address is not held back by it.
    const int before = accepted;
    auto other = connectFrom(QStringLiteral("127.0.0.1"), server.serverPort());
    QVERIFY(other);
    QTRY_COMPARE_WITH_TIMEOUT(accepted, before + 1, 120000);
    // One line says how many were turned away.
    QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 120000);
    QVERIFY2(refused.first().startsWith(QStringLiteral("127.0.0.2 ")), qPrintable(refused.first()));
    QVERIFY2(refused.first().contains(QStringLiteral("refused at their accept")), qPrintable(refused.first()));
}

// A refused login stays connected and may try again: its time for the next
// login starts at the answer, not at the accept.
void tst_servingIntake::refusedLoginTriesAgain()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true, {QStringLiteral("6.1.3")});
    QVERIFY(run.start());
    constexpr int timeoutMs = 3000;
    QMetaObject::invokeMethod(run.manager, [&run] { run.manager->serving()->tcpServer()->setLoginTimeout(timeoutMs); },
                              Qt::BlockingQueuedConnection);
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QElapsedTimer sinceAccept;
    sinceAccept.start();
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    // The first login goes at once, so that a loaded machine's delay counts
    // against the host's login time, not against a part of it the test spent.
    QVERIFY(client->login(ClientSession::loginJson("u", "p", "6.1.4"), 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), -103);
    // Past the time-out counted from the accept, within the one from the answer.
    QTRY_VERIFY_WITH_TIMEOUT(sinceAccept.elapsed() > timeoutMs + timeoutMs / 3, TestWaits::answerMs);
    QVERIFY2(client->login(ClientSession::loginJson("u", "p", "6.1.3"), 2, &reply, TestWaits::answerMs),
             "the retry after a refused login got no answer");
    QCOMPARE(int(reply.header.code), 2);
    QVERIFY(run.stop());
}

// A long frame must arrive within a time that follows its size: a drip is
// cut and its budget freed.
void tst_servingIntake::slowFrameCut()
{
    TcpClient::setFrameTimeScale(0.01);
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
    const quint32 length = 1024 * 1024;
    QByteArray start(4, '\0');
    qToBigEndian<quint32>(length, start.data());
    start += QByteArray("KIV") + QByteArray(int(ProjectServing::readBufferSize) * 2, 'x');
    QVERIFY(client->sendRaw(start));
    qint64 held = 0;
    QVERIFY(QTest::qWaitFor([&] {
        QMetaObject::invokeMethod(run.manager, [&] { held = run.manager->serving()->bufferedBytes(); },
                                  Qt::BlockingQueuedConnection);
        return held == length;
    }, TestWaits::answerMs));
    // Past its (shortened) time, a look closes it.
    QVERIFY(QTest::qWaitFor([&] {
        run.cleanIdleClients();
        QMetaObject::invokeMethod(run.manager, [&] { held = run.manager->serving()->bufferedBytes(); },
                                  Qt::BlockingQueuedConnection);
        return held == 0;
    }, TestWaits::answerMs));
    QCOMPARE(run.clientCount(), 0);
    QVERIFY(run.stop());
    TcpClient::setFrameTimeScale(1);
}

// A logged-in connection that ends in the middle of a frame, or while its
// replies wait to leave, ends its session and gives back what it held.
void tst_servingIntake::connectionEndsMidway_data()
{
    QTest::addColumn<bool>("replyQueued");
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed mid-frame") << false << false;
    QTest::newRow("reset mid-frame") << false << true;
    QTest::newRow("reset with replies queued") << true << true;
}

void tst_servingIntake::connectionEndsMidway()
{
    QFETCH(bool, replyQueued);
    QFETCH(bool, reset);
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    RawPeer peer;
    QVERIFY(peer.open(run.tcpPort, 4096));
    QVERIFY(peer.send(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("", "", "6.1"))));
    QVERIFY(peer.answered(TestWaits::answerMs));
    QTRY_COMPARE_WITH_TIMEOUT(run.clientCount(), 1, TestWaits::answerMs);
    const auto held = [&](qint64 *frames, qint64 *replies) {
        QMetaObject::invokeMethod(run.manager, [&] {
            *frames = run.manager->serving()->bufferedBytes();
            *replies = run.manager->serving()->queuedReplyBytes();
        }, Qt::BlockingQueuedConnection);
    };
    qint64 frames = 0;
    qint64 replies = 0;
    if (replyQueued) {
        // An echo far larger than the system's buffers, never read.
        QByteArray noise(8 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(peer.send(Wire::tcpFrame(wireHeader(50, 2, 2), noise)));
        QVERIFY(QTest::qWaitFor([&] {
            held(&frames, &replies);
            return replies > 0;
        }, TestWaits::answerMs));
    } else {
        const quint32 length = 1024 * 1024;
        QByteArray start(4, '\0');
        qToBigEndian<quint32>(length, start.data());
        QVERIFY(peer.send(start + QByteArray("KIV") + QByteArray(int(ProjectServing::readBufferSize) * 2, 'x')));
        QVERIFY(QTest::qWaitFor([&] {
            held(&frames, &replies);
            return frames == length;
        }, TestWaits::answerMs));
    }
    peer.end(reset);
    QVERIFY(QTest::qWaitFor([&] {
        held(&frames, &replies);
        return run.clientCount() == 0 && frames == 0 && replies == 0;
    }, TestWaits::answerMs));
    // The project goes on serving.
    Packet reply;
    ClientSession *next = loggedIn(run, ClientSession::Tcp, ClientSession::loginJson("", "", "6.1"), &reply);
    QVERIFY(next);
    QVERIFY(next->send(wireHeader(50, 2, next->clientId()), "after"));
    QVERIFY(next->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("after"));
    QVERIFY(run.stop());
}

void tst_servingIntake::tcpFrameBoundaries()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY(client->open(TestWaits::sessionOpenMs, &error));
    const QByteArray login = Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("a", "b", "6.1"));
    QVERIFY(client->sendRaw(login.left(4)));
    QTest::qWait(100);
    QVERIFY(client->sendRaw(login.mid(4)));
    Packet reply;
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(2)));
    // Two frames in one write are both handled.
    QVERIFY(client->sendRaw(Wire::tcpFrame(wireHeader(50, 2, 2), "one") + Wire::tcpFrame(wireHeader(50, 3, 2), "two")));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("one"));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("two"));
    QCOMPARE(run.executed.loadAcquire(), 2);
    QVERIFY(run.stop());
}

// A frame whose array claims more than it holds gets the stream's own
// status (1, read past the end); one with bytes left after its array reads
// well and gets only the bytes-available line.
void tst_servingIntake::malformedFrameLogLines()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY(client->open(TestWaits::sessionOpenMs, &error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("a", "b", "6.1"), 1, &reply, TestWaits::answerMs));
    const quint8 id = client->clientId();
    QFile log(Logger::textLogPath(QStringLiteral("Open")));
    const qint64 start = log.exists() ? log.size() : 0;

    QByteArray claimsMore = Wire::tcpFrame(wireHeader(50, 2, id), "x");
    qToBigEndian<quint32>(qFromBigEndian<quint32>(claimsMore.constData() + 12) + 1, claimsMore.data() + 12);
    QByteArray leavesBytes = Wire::tcpFrame(wireHeader(50, 3, id), "y") + "z";
    qToBigEndian<quint32>(qFromBigEndian<quint32>(leavesBytes.constData()) + 1, leavesBytes.data());
    QVERIFY(client->sendRaw(claimsMore + leavesBytes + Wire::tcpFrame(wireHeader(50, 4, id), "after")));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("after"));
    QVERIFY(run.stop());

    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(start));
    const QString text = QString::fromUtf8(log.readAll());
    QCOMPARE(text.count(QStringLiteral("datastream status:")), 1);
    QCOMPARE(text.count(QStringLiteral("datastream status: 1")), 1);
    QCOMPARE(text.count(QStringLiteral("conn->bytesAvailable:")), 2);
}

void tst_servingIntake::versionRefused_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("code");
    QTest::newRow("tcp 6.1.4") << true << "6.1.4" << -103;
    QTest::newRow("tcp trailing blank") << true << "6.1.3 " << -103;
    QTest::newRow("tcp 6.1.3") << true << "6.1.3" << 2;
    QTest::newRow("dtls 6.1.4") << false << "6.1.4" << -103;
}

void tst_servingIntake::versionRefused()
{
    QFETCH(bool, tcp);
    QFETCH(QString, version);
    QFETCH(int, code);
    ServingRun run(m_app.path(), QStringLiteral("Open"), tcp, {QStringLiteral("6.1.3")});
    QVERIFY(run.start());
    ClientSession *client = run.newSession(tcp ? ClientSession::Tcp : ClientSession::Dtls);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("u", "p", version), 4, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), code);
    if (code == -103) {
        QCOMPARE(reply.payload, QByteArray("6.1.3"));
        QCOMPARE(run.clientCount(), 0);
    }
    QVERIFY(run.stop());
}

QTEST_MAIN(tst_servingIntake)
#include "tst_serving-intake.moc"
