// The serving of a project, a manager serving its sessions on real sockets:
// DTLS logins and chunks, requests and their turns, keep-alives, idle clients,
// goodbyes, relayed logins and the launch.

#include "DBManager.h"
#include "DemoFolderTest.h"
#include "HostProcess.h"
#include "ProcessWait.h"
#include "ProjectServing.h"
#include "ServingHarness.h"
#include "ServingPackets.h"
#include "SocketQueues.h"
#include "VirtClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

auto packetIs(qint8 code, quint8 number)
{
    return [code, number](const Packet &p) { return p.header.code == code && p.header.number == number; };
}

// Bytes that do not compress.
QByteArray randomBytes(int n)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i + 4 <= n; i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), bytes.data() + i);
    return bytes;
}

} // namespace

class tst_servingSessions : public DemoFolderTest
{
    Q_OBJECT
private slots:
    void dtlsLogin();
    void missingChunkAsked();
    void lostLoginReplyChunkSentAgain();
    void repeatedRequestRunsOnce_data();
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
};

void tst_servingSessions::dtlsLogin()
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

void tst_servingSessions::missingChunkAsked()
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
void tst_servingSessions::lostLoginReplyChunkSentAgain()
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

void tst_servingSessions::repeatedRequestRunsOnce_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("acknowledged");   // only a request of one datagram is, at once
    QTest::newRow("short requests") << QByteArray("add a record") << QByteArray("something else") << true;
    // Past the size below which a request is recognised by its own bytes.
    const QByteArray common = randomBytes(3000);
    QTest::newRow("long requests, one byte apart") << common + 'a' << common + 'b' << false;
}

void tst_servingSessions::repeatedRequestRunsOnce()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, acknowledged);
    ServingRun run(m_app.path(), QStringLiteral("Open"), false);
    QVERIFY(run.start());
    Packet reply;
    ClientSession *client = loggedIn(run, ClientSession::Dtls, ClientSession::loginJson("u", "p", "6.1"), &reply);
    QVERIFY(client);
    const quint8 id = client->clientId();

    for (int i = 0; i < 2; ++i) {
        QVERIFY(client->send(wireHeader(50, 2, id), first));
        if (acknowledged)
            QVERIFY(client->next(&reply, TestWaits::answerMs, packetIs(110, 2)));
        QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
        QCOMPARE(reply.payload, first);
    }
    QCOMPARE(run.executed.loadAcquire(), 1);

    // Another payload under the same number is a request of its own.
    QVERIFY(client->send(wireHeader(50, 2, id), second));
    QVERIFY(client->next(&reply, TestWaits::answerMs, codeIs(50)));
    QCOMPARE(reply.payload, second);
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
void tst_servingSessions::waitingRequestsBeyondBudget()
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

void tst_servingSessions::keepAliveAndStopFlag()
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

void tst_servingSessions::tcpFrameWaitsOutPause()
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

void tst_servingSessions::goodbyeAndStop()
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

void tst_servingSessions::secondLoginKeepsSession()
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

void tst_servingSessions::idleBoundaries()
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
void tst_servingSessions::keepAliveReadBeforeSilenceIsJudged()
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
void tst_servingSessions::arrivedRequestWaitsOnlyForHoldersAhead()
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
void tst_servingSessions::undockedProjectDropsVanishedClients()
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

void tst_servingSessions::clientSessionEndsOnClosedConnection()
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

void tst_servingSessions::clientToolSession()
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
void tst_servingSessions::relayedLoginNumberAndTexts()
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
void tst_servingSessions::launchBindsAgainAfterABindFailure()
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
void tst_servingSessions::missingKeySaysWhatIsMissing()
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

QTEST_MAIN(tst_servingSessions)
#include "tst_serving-sessions.moc"
