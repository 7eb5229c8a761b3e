#include "HostProcess.h"
#include "ProcessWait.h"
#include "RawPeer.h"
#include "ServingHarness.h"
#include "SocketQueues.h"

#include "DBManager.h"
#include "KSqlite.h"
#include "Logger.h"
#include "LanExchange.h"
#include "PayloadCodec.h"
#include "VirtClient.h"
#include "ProjectServing.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "kivoZip.h"

#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QSet>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Packet = ClientSession::Packet;

// The JSON keys of a reply, in the order in which the text holds them.
QStringList keysInTextOrder(const QByteArray &json)
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QList<QPair<int, QString>> positions;
    for (const QString &key : object.keys())
        positions.append({json.indexOf("\"" + key.toUtf8() + "\":"), key});
    std::sort(positions.begin(), positions.end());
    QStringList keys;
    for (const auto &p : positions)
        keys << p.second;
    return keys;
}

auto codeIs(qint8 code)
{
    return [code](const Packet &p) { return p.header.code == code; };
}

auto packetIs(qint8 code, quint8 number)
{
    return [code, number](const Packet &p) { return p.header.code == code && p.header.number == number; };
}

// One datagram as a client builds it, with any chunk bytes.
QByteArray rawDatagram(qint8 code, quint8 number, quint8 clientId, qint16 count, qint16 index,
                       const QByteArray &chunk)
{
    QByteArray dg("KIV");
    dg.append(char(number)).append(char(code)).append(char(0)).append(char(0)).append(char(clientId));
    QDataStream s(&dg, QIODevice::Append);
    s.setVersion(QDataStream::Qt_5_15);
    s << count << quint8(16) << quint8(100) << index << qint16(chunk.size());
    s << chunk;
    return dg;
}

datagramRead readOf(qint8 code, quint8 number, quint8 clientId, qint16 count, qint16 index, const QByteArray &chunk)
{
    return datagram::read(rawDatagram(code, number, clientId, count, index, chunk));
}

// A session of the kind, opened and logged in with the login text; null when
// either step fails.
// Bytes that do not compress.
QByteArray randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i + 4 <= n; i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), bytes.data() + i);
    return bytes;
}

ClientSession *loggedIn(ServingRun &run, ClientSession::Transport kind, const QByteArray &login, Packet *reply)
{
    ClientSession *client = run.newSession(kind);
    QString error;
    if (!client->open(TestWaits::sessionOpenMs, &error) || !client->login(login, 1, reply, TestWaits::answerMs))
        return nullptr;
    return client;
}

} // namespace

class tst_serving : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    // The datagram rules on their own.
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

    // A manager serving real sockets.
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
    void dtlsLogin();
    void missingChunkAsked();
    void lostLoginReplyChunkSentAgain();
    void repeatedRequestRunsOnce();
    void waitingRequestsBeyondBudget();
    void keepAliveAndStopFlag();
    void tcpFrameWaitsOutPause();
    void goodbyeAndStop();
    void secondLoginKeepsSession();
    void idleBoundaries();
    void keepAliveReadBeforeSilenceIsJudged();
    void arrivedRequestWaitsOnlyForHoldersAhead();
    void undockedProjectDropsVanishedClients();
    void clientToolSession();
    void clientSessionEndsOnClosedConnection();
    void relayedLoginNumberAndTexts();
    void missingKeySaysWhatIsMissing();
    void launchBindsAgainAfterABindFailure();

private:
    QTemporaryDir m_app;
};

void tst_serving::initTestCase()
{
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
}

void tst_serving::cleanupTestCase()
{
    Settings::setDirectory(QString());
}

void tst_serving::datagramChecks_data()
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

void tst_serving::datagramChecks()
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

void tst_serving::strangersSendOnlyALogin_data()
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
void tst_serving::strangersSendOnlyALogin()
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

void tst_serving::packetNumbers_data()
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

void tst_serving::packetNumbers()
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

void tst_serving::reassemblyDeadlines()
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

void tst_serving::reassemblyKeyedByNumber()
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

void tst_serving::damagedPayloadDropped()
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

void tst_serving::sendIntervalAdapts()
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

void tst_serving::tcpLogins()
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

void tst_serving::manyLoginsAtOnce_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("dtls") << false;
}

// 200 clients connect, then all send their logins before any reply is read:
// every one gets in with a number of its own.
void tst_serving::manyLoginsAtOnce()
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

namespace {

// A TCP connection from the given loopback address, established.
std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(TestWaits::sessionOpenMs))
        return nullptr;
    return socket;
}

} // namespace

// Connections waiting for their login: an address that floods the waiting
// room only ever pushes out its own oldest connections.
void tst_serving::pendingLoginShares()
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
void tst_serving::acceptOutOfDescriptorsTriesAgain()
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

void tst_serving::pendingLoginBudgetAndTimeOut()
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
void tst_serving::acceptsPerAddressLimited()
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
void tst_serving::refusedLoginTriesAgain()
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
void tst_serving::slowFrameCut()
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
void tst_serving::connectionEndsMidway_data()
{
    QTest::addColumn<bool>("replyQueued");
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed mid-frame") << false << false;
    QTest::newRow("reset mid-frame") << false << true;
    QTest::newRow("reset with replies queued") << true << true;
}

void tst_serving::connectionEndsMidway()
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

void tst_serving::tcpFrameBoundaries()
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
void tst_serving::malformedFrameLogLines()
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

void tst_serving::versionRefused_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("code");
    QTest::newRow("tcp 6.1.4") << true << "6.1.4" << -103;
    QTest::newRow("tcp trailing blank") << true << "6.1.3 " << -103;
    QTest::newRow("tcp 6.1.3") << true << "6.1.3" << 2;
    QTest::newRow("dtls 6.1.4") << false << "6.1.4" << -103;
}

void tst_serving::versionRefused()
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

void tst_serving::dtlsLogin()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Dtls);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(client->send(wireHeader(2, 5, 0), ClientSession::loginJson("u", "p", "6.1", "OFFICE\\PC-7", 1)));
    Packet ack, reply;
    QVERIFY(client->next(&ack, TestWaits::answerMs));
    QCOMPARE(int(ack.header.code), 110);
    QCOMPARE(int(ack.header.subCode), 110);
    QCOMPARE(int(ack.header.number), 5);
    QCOMPARE(int(ack.header.clientId), 2);
    QVERIFY(client->next(&reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    QCOMPARE(int(reply.header.number), 5);
    QVERIFY(reply.count > 1);   // the structure takes several datagrams
    const QStringList keys = keysInTextOrder(reply.payload);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(keys, sorted);
    QCOMPARE(QJsonDocument::fromJson(reply.payload).object().value("CID").toString(), QStringLiteral("2"));
    QVERIFY(run.stop());
    const QVector<actionRow> log = readActionLog(m_app.path(), QStringLiteral("Open"));
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().action, 1003);
    QCOMPARE(log.last().user, QStringLiteral("(PC-7)"));
}

void tst_serving::missingChunkAsked()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("u", "p", "6.1"), &reply);
    QVERIFY(client);
    const quint8 id = client->clientId();
    QCOMPARE(int(id), 2);

    QByteArray payload(4500, Qt::Uninitialized);
    for (char &c : payload)
        c = char(QRandomGenerator::global()->bounded(256));
    QCOMPARE(Wire::datagrams(wireHeader(50, 2, id), payload, 1000, 16, 100).size(), 5);
    client->ping = 100;
    const qint64 sent = client->elapsedMs();
    QVERIFY(client->send(wireHeader(50, 2, id), payload, {3}));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(99)));
    QCOMPARE(reply.payload, QByteArray("3"));
    QCOMPARE(int(reply.header.number), 99);
    // The host asks once the deadline has passed, which is at least a round
    // trip after the last chunk came, at its check every 50 ms. A loaded
    // machine delays that check by a second or so at most; a host that
    // asked only at its idle round or never would take far longer.
    const qint64 asked = reply.receivedMs - sent;
    QVERIFY2(asked >= client->ping && asked < 5000, qPrintable(QString::number(asked)));
    QCOMPARE(run.executed.loadAcquire(), 0);

    QVERIFY(client->send(wireHeader(50, 2, id), payload, {}, {3}));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, payload);
    QCOMPARE(run.executed.loadAcquire(), 1);
    QVERIFY(run.stop());
}

// A chunk of the login reply is lost: the client asks for it (code 99, as
// the client program does) and the host sends it again from the reply it
// keeps, so that the session need not log in anew.
void tst_serving::lostLoginReplyChunkSentAgain()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Dtls);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    client->loseOnce = {1};
    QVERIFY(client->send(wireHeader(2, 1, 0), ClientSession::loginJson("u", "p", "6.1")));
    Packet ack, reply;
    QVERIFY(client->next(&ack, TestWaits::answerMs, codeIs(110)));
    // The chunks come in order: once the second is lost, the first is held.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        Packet none;
        client->next(&none, 50, [](const Packet &) { return false; });
        return client->loseOnce.isEmpty();
    }(), TestWaits::answerMs);
    QVERIFY(client->requestMissing());
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(2)));
    QCOMPARE(QJsonDocument::fromJson(reply.payload).object().value("CID").toString(), QStringLiteral("2"));
    QVERIFY(run.stop());
}

void tst_serving::repeatedRequestRunsOnce()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("u", "p", "6.1"), &reply);
    QVERIFY(client);
    const quint8 id = client->clientId();

    for (int i = 0; i < 2; ++i) {
        QVERIFY(client->send(wireHeader(50, 2, id), "add a record"));
        QVERIFY(client->next(&reply, TestWaits::answerMs, packetIs(110, 2)));
        QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
        QCOMPARE(reply.payload, QByteArray("add a record"));
    }
    QCOMPARE(run.executed.loadAcquire(), 1);

    // Another payload under the same number is a request of its own.
    QVERIFY(client->send(wireHeader(50, 2, id), "something else"));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("something else"));
    QCOMPARE(run.executed.loadAcquire(), 2);

    // A request whose payload does not uncompress is neither acknowledged nor run.
    QVERIFY(client->sendRaw(rawDatagram(50, 3, id, 1, 0, QByteArray("\x00\x00\x00\x05zzzzz", 9))));
    QVERIFY(!client->next(&reply, 400, [](const Packet &p) { return p.header.number == 3; }));
    QCOMPARE(run.executed.loadAcquire(), 2);
    QVERIFY(run.stop());
}

// Requests of DTLS clients whose replies wait unread wait for their turn in
// the waiting budget: past its holder's share a request is refused with a
// notice, and past the ceiling the holder of most gives up its newest.
void tst_serving::waitingRequestsBeyondBudget()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    const auto random = randomBytes;
    Packet reply;
    QString error;
    ClientSession *clients[2];
    for (int i = 0; i < 2; ++i) {
        clients[i] = run.newSession(ClientSession::Dtls);
        clients[i]->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i));
        QVERIFY2(clients[i]->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(clients[i]->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
        // An echo of seconds of datagrams: its next requests wait behind it.
        QVERIFY(clients[i]->send(wireHeader(50, 2, clients[i]->clientId()), random(4 * 1024 * 1024)));
    }
    const auto queued = [&](ClientSession *client) {
        qint64 bytes = 0;
        QMetaObject::invokeMethod(run.manager, [&] {
            bytes = run.manager->serving()->dtlsServer()->queuedBytes(QHostAddress(client->bindAddress),
                                                                     client->localPort());
        }, Qt::BlockingQueuedConnection);
        return bytes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(queued(clients[0]) > 2 * 1024 * 1024 && queued(clients[1]) > 2 * 1024 * 1024,
                             TestWaits::answerMs);
    // The budget lowered for what follows: 45 kB and 40 kB requests that do not compress.
    constexpr qint64 ceiling = 150000, share = 100000;
    QMetaObject::invokeMethod(run.manager, [&] {
        run.manager->serving()->ledger().setBound(PeerLedger::WaitingBytes, {ceiling, share, 0});
    }, Qt::BlockingQueuedConnection);
    ClientSession &a = *clients[0], &b = *clients[1];
    QVERIFY(a.send(wireHeader(50, 3, a.clientId()), random(45000)));
    QVERIFY(a.send(wireHeader(50, 4, a.clientId()), random(45000)));
    QVERIFY(a.send(wireHeader(50, 5, a.clientId()), random(20000)));   // past its share
    QVERIFY(b.send(wireHeader(50, 3, b.clientId()), random(40000)));
    QVERIFY(b.send(wireHeader(50, 4, b.clientId()), random(40000)));   // past the ceiling: a's newest gives way
    QVERIFY2(queued(clients[0]) > 1024 * 1024 && queued(clients[1]) > 1024 * 1024, "the echoes drained too soon");

    const QString refusal = QStringLiteral("The project is busy with other requests, send it again later (code 50)");
    const auto answer = [&](ClientSession &client, quint8 number) {
        Packet p;
        if (!client.next(&p, TestWaits::answerMs, [number](const Packet &x) {
                return x.header.number == number && (x.header.code == 50 || x.header.code == 3);
            }))
            return -1;
        if (p.header.code == 3 && !QString::fromUtf8(p.payload).contains(refusal))
            return -2;
        return int(p.header.code);
    };
    QCOMPARE(answer(a, 3), 50);
    QCOMPARE(answer(a, 4), 3);
    QCOMPARE(answer(a, 5), 3);
    QCOMPARE(answer(b, 3), 50);
    QCOMPARE(answer(b, 4), 50);
    QVERIFY(run.stop());
}

void tst_serving::keepAliveAndStopFlag()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("u", "p", "6.1"), &reply);
    QVERIFY(client);
    const quint8 id = client->clientId();
    // The main window hears of a client's interval and round trip when they change, not per keep-alive.
    QAtomicInt paramsChanged = 0;
    connect(run.manager, &DBManager::ClientParamsChanged, run.manager, [&paramsChanged] { paramsChanged.ref(); },
            Qt::DirectConnection);

    QVERIFY(client->send(wireHeader(112, 6, id), "are you there"));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(112)));
    QCOMPARE(int(reply.header.code), 112);
    QCOMPARE(int(reply.header.number), 0);
    QCOMPARE(reply.payload, QByteArray("are you there"));

    // A datagram of the pause is kept and answered when reading resumes.
    QMetaObject::invokeMethod(run.manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
    QVERIFY(client->send(wireHeader(112, 7, id), "paused"));
    QVERIFY(!client->next(&reply, 500, codeIs(112)));
    QMetaObject::invokeMethod(run.manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, false));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(112)));
    QCOMPARE(reply.payload, QByteArray("paused"));
    QVERIFY(client->send(wireHeader(112, 8, id), "back"));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(112)));
    QCOMPARE(reply.payload, QByteArray("back"));
    QVERIFY(run.stop());
    QCOMPARE(paramsChanged.loadAcquire(), 1);
}

void tst_serving::tcpFrameWaitsOutPause()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Tcp, ClientSession::loginJson("", "", "6.1"), &reply);
    QVERIFY(client);
    QMetaObject::invokeMethod(run.manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
    QVERIFY(client->send(wireHeader(50, 2, 2), "during the daily job"));
    QVERIFY(!client->next(&reply, 300, codeIs(50)));
    QMetaObject::invokeMethod(run.manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, false));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, QByteArray("during the daily job"));
    QVERIFY(run.stop());
}

void tst_serving::goodbyeAndStop()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    ClientSession *leaving = run.newSession(ClientSession::Dtls);
    ClientSession *staying = run.newSession(ClientSession::Dtls);
    QString error;
    QVERIFY(leaving->open(TestWaits::sessionOpenMs, &error));
    QVERIFY(staying->open(TestWaits::sessionOpenMs, &error));
    Packet reply;
    QVERIFY(leaving->login(ClientSession::loginJson("", "", "6.1", "leaving", 2), 1, &reply, TestWaits::answerMs));
    QVERIFY(staying->login(ClientSession::loginJson("", "", "6.1", "staying", 2), 1, &reply, TestWaits::answerMs));
    QCOMPARE(run.clientCount(), 2);
    QVERIFY(leaving->send(wireHeader(105, 2, leaving->clientId()), QByteArray()));
    QTRY_COMPARE_WITH_TIMEOUT(run.clientCount(), 1, 120000);
    QVERIFY(run.stop());   // Finished came

    const QVector<actionRow> log = readActionLog(m_app.path(), QStringLiteral("Open"));
    QVector<actionRow> last(log.end() - 4, log.end());
    QCOMPARE(last.at(0).action, 2);
    QCOMPARE(last.at(1).action, 2);
    QCOMPARE(last.at(2).action, 1000);
    QVERIFY(last.at(2).device.endsWith(QStringLiteral("leaving")));
    QCOMPARE(last.at(3).action, 1003);
    QVERIFY(last.at(3).device.endsWith(QStringLiteral("staying")));
}

void tst_serving::secondLoginKeepsSession()
{
    // A client that lost its login reply logs in again from the same port;
    // dropping the stale session must not end the DTLS session of the new one.
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("", "", "6.1"), &reply);
    QVERIFY(client);
    QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(client->clientId()), 3);
    QMetaObject::invokeMethod(run.manager, "cleanLANClients", Qt::BlockingQueuedConnection,
                              Q_ARG(QList<quint8>, QList<quint8>{2}), Q_ARG(bool, false));
    QCOMPARE(run.clientCount(), 1);
    QVERIFY(client->send(wireHeader(112, 2, 3), "alive"));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(112)));
    QCOMPARE(reply.payload, QByteArray("alive"));
    QVERIFY(run.stop());
}

void tst_serving::idleBoundaries()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);   // inactivity 2 minutes
    QVERIFY(run.start());
    run.freezeClock();
    ClientSession *silent = run.newSession(ClientSession::Dtls);
    ClientSession *idle = run.newSession(ClientSession::Dtls);
    QString error;
    QVERIFY(silent->open(TestWaits::sessionOpenMs, &error));
    QVERIFY(idle->open(TestWaits::sessionOpenMs, &error));
    Packet reply;
    QVERIFY(silent->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
    QVERIFY(idle->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
    auto keepAlive = [&](quint8 number) {
        QVERIFY(idle->send(wireHeader(112, number, idle->clientId()), "ka"));
        QVERIFY(idle->next(&reply, TestWaits::answerMs, codeIs(112)));
    };

    run.advanceClock(30);
    keepAlive(2);
    run.cleanIdleClients();
    QCOMPARE(run.clientCount(), 2);   // 30 s of silence is allowed
    run.advanceClock(1);
    run.cleanIdleClients();
    QCOMPARE(run.clientCount(), 1);   // 31 s is not

    // Keep-alives keep the line up but are no work: the inactivity limit
    // (120 s here) still applies.
    for (quint8 n = 3; n < 6; ++n) {
        run.advanceClock(29);
        keepAlive(n);
    }
    run.cleanIdleClients();
    QCOMPARE(run.clientCount(), 1);   // idle 118 s
    run.advanceClock(2);
    keepAlive(6);
    run.cleanIdleClients();
    QCOMPARE(run.clientCount(), 1);   // idle 120 s
    run.advanceClock(1);
    keepAlive(7);
    run.cleanIdleClients();
    QCOMPARE(run.clientCount(), 0);   // idle 121 s
    QVERIFY(run.stop());
}

// Keep-alives that came while the project's thread was held are read before
// the idle clean-up judges the silence: a live session is not dropped for the
// host's own delay in reading it.
void tst_serving::keepAliveReadBeforeSilenceIsJudged()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    run.freezeClock();
    ClientSession *client = run.newSession(ClientSession::Dtls);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
    QCOMPARE(unreadUdpBytes(run.dtlsPort), 0);

    // The keep-alive waits in the socket while the thread is held.
    QVERIFY(run.cleanIdleClientsAfterHold([&] {
        run.advanceClock(31);
        return client->send(wireHeader(112, 2, client->clientId()), "ka")
            && QTest::qWaitFor([&] { return unreadUdpBytes(run.dtlsPort) > 0; }, TestWaits::answerMs);
    }));
    QCOMPARE(run.clientCount(), 1);
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(112)));
    QVERIFY(run.stop());
}

// A request that has arrived waits only for the holders already waiting,
// whatever the other clients' backlog in the socket in front of it: it is
// taken in before the next turn, not a batch of datagrams a turn later.
void tst_serving::arrivedRequestWaitsOnlyForHoldersAhead()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    // The order in which requests ran, by client number.
    QMutex mutex;
    QVector<quint8> ran;
    run.manager->setRequestHandler([&](DBManager *m, quint8 clientId, bool isInet, qint8 code, quint8 number,
                                       const QByteArray &) {
        if (code != 50)
            return;
        {
            QMutexLocker lock(&mutex);
            ran.append(clientId);
        }
        m->send(clientId, isInet, number, Enums::RCode(50), QByteArrayLiteral("ok"));
    });
    QVERIFY(run.start());
    // Payloads of whole chunks: every datagram takes the same room in the
    // socket's queue, so that the queue shows when all have come.
    const auto wholeChunks = [](int chunks) {
        int n = chunks * 1000;
        const QByteArray bytes = randomBytes(n + 1000);
        for (int i = 0; i < 8; ++i) {
            const int over = Wire::compress(bytes.left(n)).size() - chunks * 1000;
            if (over == 0)
                return bytes.left(n);
            n -= over;
        }
        return QByteArray();
    };
    const QByteArray requestPayload = wholeChunks(24);
    const QByteArray honestPayload = wholeChunks(1);
    QVERIFY(!requestPayload.isEmpty() && !honestPayload.isEmpty());

    constexpr int attackers = 3;
    constexpr int each = ProjectServing::maxWaitingRequests;
    Packet reply;
    QString error;
    QVector<ClientSession *> clients;
    for (int i = 0; i <= attackers; ++i) {
        ClientSession *client = run.newSession(ClientSession::Dtls);
        client->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(i < attackers ? 2 + i : 9));
        QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
        clients.append(client);
    }
    ClientSession *honest = clients.last();
    QList<QByteArray> datagrams;   // in the order sent, each with its session
    QVector<ClientSession *> senders;
    for (int i = 0; i < attackers; ++i) {
        for (int n = 0; n < each; ++n) {
            for (const QByteArray &d : Wire::datagrams(wireHeader(50, quint8(2 + n), clients[i]->clientId()),
                                                       requestPayload, 1000, 16, 100)) {
                datagrams.append(d);
                senders.append(clients[i]);
            }
        }
    }
    const QList<QByteArray> last = Wire::datagrams(wireHeader(50, 2, honest->clientId()), honestPayload, 1000, 16, 100);
    QCOMPARE(last.size(), 1);
    datagrams.append(last.first());
    senders.append(honest);
    QVERIFY(datagrams.size() > 4 * 256);   // several of the socket's read batches in front of it

    // All of it waits in the socket, the other request last, while the thread is held.
    QVERIFY(run.afterHold([&] {
        if (unreadUdpBytes(run.dtlsPort) != 0 || !senders.first()->sendRaw(datagrams.first())
            || !QTest::qWaitFor([&] { return unreadUdpBytes(run.dtlsPort) > 0; }, TestWaits::answerMs))
            return false;
        const qint64 room = unreadUdpBytes(run.dtlsPort);
        for (int i = 1; i < datagrams.size(); ++i) {
            if (!senders.at(i)->sendRaw(datagrams.at(i)))
                return false;
        }
        return QTest::qWaitFor([&] { return unreadUdpBytes(run.dtlsPort) >= room * datagrams.size(); },
                               TestWaits::answerMs);
    }));
    QVERIFY(honest->next(&reply, TestWaits::answerMs, packetIs(50, 2)));
    const auto ranSoFar = [&] {
        QMutexLocker lock(&mutex);
        return ran;
    };
    QVERIFY(QTest::qWaitFor([&] { return ranSoFar().size() == attackers * each + 1; }, TestWaits::answerMs));
    const QVector<quint8> order = ranSoFar();
    const int before = order.indexOf(honest->clientId());
    qInfo("the other request ran after %d of the %d waiting", before, attackers * each);
    // Each of the holders ahead of it once.
    QVERIFY2(before <= attackers, qPrintable(QStringLiteral("it ran after %1 others").arg(before)));
    QVERIFY(run.stop());
}

// A project that never docks still drops sessions that went without a
// goodbye: its own idle clean-up runs from the start of serving. A full
// table (253 silent records beside one real session) takes logins again.
void tst_serving::undockedProjectDropsVanishedClients()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    QVERIFY(loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("", "", "6.1", "gone", 2), &reply));
    int free = 0;
    QMetaObject::invokeMethod(run.manager, [&] {
        ProjectServing *serving = run.manager->serving();
        ClientTable &table = serving->clients();
        const QDateTime time = serving->now();
        for (int n = 3; n <= 255; ++n) {
            auto *client = new VirtClient(quint8(n), QStringLiteral("10.0.%1.%2").arg(n / 100).arg(n % 100),
                                          quint16(40000 + n));
            client->lastReceiveTime = time;
            client->lastWorkTime = time;
            client->connectionTime = time;
            table.insertLanUdp(client);
        }
        free = table.nextClientNumber();
    }, Qt::BlockingQueuedConnection);
    QCOMPARE(free, -1);
    QCOMPARE(run.clientCount(), 254);

    // Past the silence limit (but short of the give-way idleness) the next
    // round of the clean-up, with no call from the test, drops them all.
    run.advanceClock(ProjectServing::silenceLimitSecs + 1);
    QTRY_COMPARE_WITH_TIMEOUT(run.clientCount(), 0, 60000);
    ClientSession *next = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("", "", "6.1", "next", 2), &reply);
    QVERIFY(next);
    QCOMPARE(int(next->clientId()), 2);
    QVERIFY(run.stop());

    // On the TCP link the round comes every minute, docked or not.
    ServingRun tcp(m_app.path(), QStringLiteral("Open"), true);
    QVERIFY(tcp.start());
    bool active = false;
    int interval = 0;
    QMetaObject::invokeMethod(tcp.manager, [&] {
        active = tcp.manager->serving()->idleTimer()->isActive();
        interval = tcp.manager->serving()->idleTimer()->interval();
    }, Qt::BlockingQueuedConnection);
    QVERIFY(active);
    QCOMPARE(interval, 60000);
    QVERIFY(tcp.stop());
}

void tst_serving::clientSessionEndsOnClosedConnection()
{
    // A peer that closes the line: waiting for a reply ends then, not at the time-out.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, server.serverPort());
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(server.waitForNewConnection(TestWaits::sessionOpenMs));
    QTcpSocket *peer = server.nextPendingConnection();
    QVERIFY(peer);
    peer->disconnectFromHost();
    QElapsedTimer clock;
    clock.start();
    Packet packet;
    QVERIFY(!session.next(&packet, 60000, codeIs(2)));
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!session.isOpen());
}

void tst_serving::clientToolSession()
{
    // kivo-host serving its own demo folder, and kivo-client speaking to it.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    const QString bin = qEnvironmentVariable("KIVO_BIN_DIR");
    HostProcess host(app.path());
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    const QString psk = QSettings(app.filePath("Kivo6_1.ini"), QSettings::IniFormat).value("psk").toString();
    QProcess client;
    // An unlock is answered by its acknowledgement only, which is no failure.
    client.start(bin + "/kivo-client", {"session", "--port", QString::number(port), "--psk", psk, "--login", "anna",
                                        "--request", "22:1||;1", "--keepalive", "still here", "--goodbye",
                                        "--wait", "30000"});
    QVERIFY(ProcessWait::ended(client, 90000));
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QCOMPARE(client.exitCode(), 0);
    QVERIFY2(out.contains("acknowledged 22\n"), qPrintable(out));
    QVERIFY2(out.contains("code=2 ") && out.contains("client 2"), qPrintable(out));
    QVERIFY2(out.contains("code=112 sub=0 reserved=0 client=2 datagrams=1 payload=still here"), qPrintable(out));
    QVERIFY(out.contains("goodbye"));
    QVERIFY(host.stop());
    QTRY_VERIFY_WITH_TIMEOUT(readActionLog(app.path(), "Open").size() >= 2, 120000);
    const QVector<actionRow> log = readActionLog(app.path(), "Open");
    QCOMPARE(log.at(0).action, 2);
    QCOMPARE(log.at(1).action, 1000);
}


// Relayed logins on the TCP link: the number comes from the frame header, and
// from "CID" only when the header's is 0; the text log names the outcome with
// the relayed login's own words.
void tst_serving::relayedLoginNumberAndTexts()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(run.start());
    run.setRowCountTemplate(QStringLiteral("SELECT COUNT(*) FROM %1"));
    const auto relayedLogin = [&](quint8 headerNumber, const QByteArray &json) {
        QMetaObject::invokeMethod(run.manager, [&] {
            run.manager->serving()->relayedLogin(new VirtClient(headerNumber, QStringLiteral("127.0.0.1"), 99), json, 1);
        }, Qt::BlockingQueuedConnection);
    };
    const auto withCid = [](QByteArray json, int cid) {
        QJsonObject object = QJsonDocument::fromJson(json).object();
        object.insert(QStringLiteral("CID"), cid);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    };
    const auto holds = [&](quint8 n) {
        bool held = false;
        QMetaObject::invokeMethod(run.manager, [&] { held = run.manager->serving()->clients().relayedClientByNumber(n); },
                                  Qt::BlockingQueuedConnection);
        return held;
    };
    const QByteArray admin = ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"),
                                                      QStringLiteral("6.1.3"), QStringLiteral("pc"), 2);
    relayedLogin(5, withCid(admin, 9));
    QVERIFY(holds(5));
    QVERIFY(!holds(9));
    relayedLogin(0, withCid(admin, 9));
    QVERIFY(holds(9));
    relayedLogin(0, admin);   // no number at all: ignored
    QCOMPARE(run.clientCount(), 2);

    relayedLogin(11, ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("wrong"), QStringLiteral("6.1.3")));
    relayedLogin(12, ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3")));
    QVERIFY(!holds(11) && !holds(12));
    QVERIFY(run.stop());
    QFile log(m_app.filePath(QStringLiteral("Demo.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("  Auth OK admin\r\n"));
    QVERIFY(text.contains("  Auth Fail admin\r\n"));
    QVERIFY(text.contains("  Auth empty creds\r\n"));
    QVERIFY(!text.contains("clientSockRR auth"));
}

// No descriptor left while the project begins to serve: both binds fail and
// the monitor gives the system's reason; the next launch binds them.
void tst_serving::launchBindsAgainAfterABindFailure()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QSettings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat).setValue("Lg", "en");
    {
        // A first run: the sanitizer's type checks of these classes are made
        // (and cached) while descriptors are free; it needs one for a check.
        ServingRun warm(app.path(), QStringLiteral("Open"), false);
        QVERIFY(warm.start());
        QVERIFY(warm.stop());
    }
    ServingRun run(app.path(), QStringLiteral("Open"), false);
    QMutex mutex;
    QStringList events;
    QObject::connect(run.manager, &DBManager::AddMonitorRecord, run.manager,
                     [&](const QString &, const monitorRecord &record) {
                         QMutexLocker lock(&mutex);
                         events << record.event;
                     }, Qt::DirectConnection);
    bool loaded = false;
    QAtomicInt reports = 0;
    QObject::connect(run.manager, &DBManager::DbLoadFinished, run.manager,
                     [&](const QString &, bool ok) { loaded = ok; reports.ref(); }, Qt::DirectConnection);
    QObject::connect(&run.thread, &QThread::started, run.manager, &DBManager::threadStarted);
    run.thread.start();
    QVERIFY(QTest::qWaitFor([&] { return reports.loadAcquire() > 0; }, TestWaits::answerMs));
    QVERIFY(loaded);

    auto ports = [&](quint16 *dtls, quint16 *tcp, bool *failed) {
        QMetaObject::invokeMethod(run.manager, [&] {
            *dtls = run.manager->serving()->dtlsPort();
            *tcp = run.manager->serving()->tcpPort();
            *failed = run.manager->serving()->bindFailed();
        }, Qt::BlockingQueuedConnection);
    };
    {
        // The soft limit at the lowest free descriptor: any new one fails.
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int lowest = ::open("/dev/null", O_RDONLY);
        QVERIFY(lowest >= 0);
        ::close(lowest);
        rlimit low = saved;
        low.rlim_cur = rlim_t(lowest);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        run.invoke("work");
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
    }
    quint16 dtls = 0, tcp = 0;
    bool failed = false;
    ports(&dtls, &tcp, &failed);
    QVERIFY(failed);
    QCOMPARE(dtls, quint16(0));
    QCOMPARE(tcp, quint16(0));
    {
        QMutexLocker lock(&mutex);
        const QStringList udp = events.filter(QStringLiteral("Bind UDP port failed: "));
        const QStringList tcpLines = events.filter(QStringLiteral("Bind TCP port failed: "));
        // Each failure is said once: work() does not bind a second time.
        QVERIFY2(udp.size() == 1 && tcpLines.size() == 1, qPrintable(events.join('\n')));
        // The reason is the system's, not a guess at the proxy.
        for (const QString &line : udp + tcpLines)
            QVERIFY2(line.size() > QStringLiteral("Bind UDP port failed: ").size(), qPrintable(line));
        QVERIFY2(events.filter(QStringLiteral("proxy"), Qt::CaseInsensitive).isEmpty(), qPrintable(events.join('\n')));
        events.clear();
    }

    run.invoke("launch");
    ports(&dtls, &tcp, &failed);
    QVERIFY(!failed);
    QVERIFY(dtls != 0 && tcp != 0);
    {
        QMutexLocker lock(&mutex);
        QVERIFY2(events.filter(QStringLiteral("Bind ")).isEmpty(), qPrintable(events.join('\n')));
    }
    // It serves: a client connects to the new TCP port.
    run.tcpPort = tcp;
    ClientSession *session = run.newSession(ClientSession::Tcp);
    QVERIFY2(session->open(10000, &error), qPrintable(error));
    QVERIFY(run.stop());
}

// Without a pre-shared key the monitor says that the key is missing, not
// that a port could not be bound; TCP still serves.
void tst_serving::missingKeySaysWhatIsMissing()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QSettings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat).remove(QStringLiteral("psk"));
    ServingRun run(app.path(), QStringLiteral("Open"), false);
    QMutex mutex;
    QStringList events;
    QObject::connect(run.manager, &DBManager::AddMonitorRecord, run.manager,
                     [&](const QString &, const monitorRecord &record) {
                         QMutexLocker lock(&mutex);
                         events << record.event;
                     }, Qt::DirectConnection);
    QVERIFY(!run.start());   // no DTLS port
    QVERIFY(run.tcpPort != 0);
    QMutexLocker lock(&mutex);
    QVERIFY2(events.filter(QStringLiteral("No pre-shared key set")).size() == 1, qPrintable(events.join('\n')));
    QVERIFY(events.filter(QStringLiteral("psk")).size() == 1);
    QVERIFY(events.filter(QStringLiteral("Bind UDP port failed")).isEmpty());
}

QTEST_MAIN(tst_serving)
#include "tst_serving.moc"
