// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: DTLS strangers and sessions: associations, chunk claims, unfinished
// packets, unread replies and honest logins beside them.

#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "LanExchange.h"
#include "ProjectServing.h"
#include "ServingHarness.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// The processor time the host has used so far, user and system, in ms.
qint64 cpuMs(const HostProcess &host)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(host.process.processId()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // After the name: the state (field 3), ..., utime (14) and stime (15).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// Sends a packet's datagrams, paced, and answers the host's re-send requests
// for them until the packet's answer (its code or a notice) comes; when the
// host has asked for nothing for a while (it gave the packet up), the whole
// packet goes again, as a client does.
bool sendAnsweringResends(ClientSession &session, const QList<QByteArray> &datagrams, const Wire::Header &header,
                          ClientSession::Packet *reply, int timeoutMs)
{
    constexpr int sendAgainMs = 5000;
    const auto sendAll = [&] {
        for (const QByteArray &datagram : datagrams) {
            if (!session.sendRaw(datagram))
                return false;
            QThread::usleep(200);
        }
        return true;
    };
    if (!sendAll())
        return false;
    QElapsedTimer timer, quiet;
    timer.start();
    quiet.start();
    while (timer.elapsed() < timeoutMs) {
        ClientSession::Packet p;
        if (!session.next(&p, 100, [&](const ClientSession::Packet &x) {
                return x.header.code == 99
                    || (x.header.number == header.number && (x.header.code == header.code || x.header.code == 3));
            })) {
            if (quiet.elapsed() > sendAgainMs) {
                if (!sendAll())
                    return false;
                quiet.restart();
            }
            continue;
        }
        quiet.restart();
        if (p.header.code != 99) {
            *reply = p;
            return true;
        }
        for (const quint16 index : LanExchange::parseChunkList(QString::fromUtf8(p.payload))) {
            if (index < datagrams.size())
                session.sendRaw(datagrams.at(index));
        }
    }
    return false;
}

} // namespace

class tst_HostileDtls : public QObject
{
    Q_OBJECT

private slots:
    void dtlsChunkClaims();
    void unreadRepliesDtls();
    void dtlsAssociationsWithoutLogin();
    void dtlsStrangersJudgedFirst();
    void associationsSharedByProjects();
    void unreadAttachmentRepliesDtls();
    void honestLoginsAtOnce_data();
    void honestLoginsAtOnce();
    void unfinishedDtlsPackets();
};

void tst_HostileDtls::dtlsChunkClaims()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = pskText(app.path());
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    ClientSession session(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs));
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
    QVERIFY(session.next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &x) { return x.header.code == 112; }));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("given up")));
}

// The same over DTLS: a client that asks for much more than its datagrams
// can carry away has no more replies queued past its share, and another
// client is served meanwhile.
void tst_HostileDtls::unreadRepliesDtls()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = pskText(app.path());
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    ClientSession attacker(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QString error;
    QVERIFY2(attacker.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(attacker.login(openLogin, 1, &reply, TestWaits::answerMs));
    const qint64 peakBefore = host.peakKb();
    // Keep-alives come back with their own payload, paced at a datagram a
    // millisecond: 100 of 256 KiB are 25 seconds of replies.
    QByteArray payload(256 * 1024, '\0');
    for (int i = 0; i < payload.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), payload.data() + i);
    Wire::Header header;
    header.code = 112;
    header.clientId = attacker.clientId();
    for (int i = 0; i < 100; ++i)
        QVERIFY(attacker.send(header, payload));
    // Another client logs in and is answered while those replies would run.
    ClientSession other(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QVERIFY2(other.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(other.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 10 * 1024;
    printMemory("replies never read (DTLS)", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
}

// Peers that finish the handshake and never log in, from many addresses:
// the host keeps a bounded number of them, each for its login time, serves
// logins meanwhile, and a client that reuses its source port gets a new
// association instead of meeting its old one.
void tst_HostileDtls::dtlsAssociationsWithoutLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    QString error;
    ClientSession::Packet reply;

    // A source port reused after a client left without a goodbye.
    quint16 reused = 0;
    {
        ClientSession first(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        first.bindAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        QVERIFY2(first.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        reused = first.localPort();
        first.abandon();
    }
    {
        ClientSession again(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        again.bindAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        again.bindPort = reused;
        QVERIFY2(again.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(again.login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }

    // Three times the ceiling, from 12 addresses, each within its share.
    constexpr int addresses = 12;
    const int perAddress = 3 * DtlsServer::maxAssociations / addresses;
    QVERIFY(perAddress <= DtlsServer::maxAssociationsPerAddress);
    int opened = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < addresses * perAddress && timer.elapsed() < 240000; ++i) {
        ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(30 + i % addresses));
        if (peer.open(TestWaits::sessionOpenMs, &error))
            ++opened;
        peer.abandon();
    }
    qInfo("%d of %d associations opened without a login in %lld ms", opened, addresses * perAddress,
          timer.elapsed());
    QCOMPARE(opened, addresses * perAddress);
    // Another address logs in at once.
    {
        ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.21"));
        QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 120 * 1024;
    printMemory("associations without a login", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    // Those left go at their login time.
    const QString dropped = QStringLiteral("DTLS associations not logged in within");
    QTRY_VERIFY_WITH_TIMEOUT(textLog(app.path(), QStringLiteral("Open")).contains(dropped),
                             3 * DtlsServer::loginTimeLimitMs);
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Before its login a DTLS peer may send only a login: anything else is
// dropped before it is inflated and charged to its address, so a flood of
// datagrams that inflate to 1 MB each costs the host what a flood of tiny
// ones does, and a fresh login and a logged-in client are answered meanwhile.
void tst_HostileDtls::dtlsStrangersJudgedFirst()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    QString error;
    ClientSession::Packet reply;
    ClientSession resident(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    resident.bindAddress = QHostAddress(QStringLiteral("127.0.0.40"));
    QVERIFY2(resident.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(resident.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    quint8 residentNumber = 2;
    int freshAddress = 45;

    // 8 associations on 4 addresses, each sending one-datagram packets of
    // code 19 under client 0, 1 000 a second in all; the host's processor
    // time from the flood's start until a fresh login after it is answered.
    constexpr int associations = 8;
    constexpr int perAssociation = 1000;
    const auto flood = [&](int payloadBytes, QList<qint64> *honestMs) {
        const qint64 before = cpuMs(host);
        std::atomic<int> opened{0}, sent{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < associations; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
                peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(41 + i % 4));
                QString why;
                if (!peer.open(TestWaits::sessionOpenMs, &why))
                    return;
                ++opened;
                Wire::Header header;
                header.code = 19;
                header.number = 1;
                const QByteArray datagram = Wire::datagrams(header, QByteArray(payloadBytes, '\0'), 1000, 16, 100).first();
                for (int n = 0; n < perAssociation; ++n) {
                    peer.sendRaw(datagram);
                    sent += 1;
                    QThread::usleep(8000);
                }
                peer.abandon();
            }));
            threads.back()->start();
        }
        // Meanwhile: a fresh login from another address and the resident's small request.
        QTest::qWait(1000);
        QElapsedTimer timer;
        {
            ClientSession fresh(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            fresh.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(freshAddress++));
            timer.start();
            if (fresh.open(TestWaits::sessionOpenMs, &error) && fresh.login(openLogin, 1, &reply, TestWaits::answerMs)
                && reply.header.code == 2)
                honestMs->append(timer.elapsed());
            fresh.close();
        }
        Wire::Header ping;
        ping.code = 112;
        ping.number = ++residentNumber;
        ping.clientId = resident.clientId();
        timer.start();
        if (resident.send(ping, QByteArrayLiteral("ping"))
            && resident.next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &p) { return p.header.code == 112; }))
            honestMs->append(timer.elapsed());
        for (auto &thread : threads)
            thread->wait();
        // A login after the flood: once answered, the host has read what came before it.
        ClientSession after(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        after.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(freshAddress++));
        timer.start();
        if (after.open(TestWaits::sessionOpenMs, &error) && after.login(openLogin, 1, &reply, TestWaits::answerMs))
            honestMs->append(timer.elapsed());
        after.close();
        qInfo("%d associations opened, %d datagrams of %d bytes inflated sent", int(opened), int(sent), payloadBytes);
        return cpuMs(host) - before;
    };
    QList<qint64> smallHonest, bombHonest;
    const qint64 small = flood(10, &smallHonest);
    const qint64 bombs = flood(1000 * 1000, &bombHonest);
    qInfo("host processor time: %lld ms for tiny datagrams, %lld ms for datagrams that inflate to 1 MB", small, bombs);
    const auto times = [](const QList<qint64> &ms) {
        QStringList parts;
        for (const qint64 m : ms)
            parts << QString::number(m);
        return parts.join(QLatin1Char(' '));
    };
    qInfo("honest fresh login, request and login after, in ms: %s beside tiny ones, %s beside 1 MB ones",
          qPrintable(times(smallHonest)), qPrintable(times(bombHonest)));
    QCOMPARE(smallHonest.size(), 3);
    QCOMPARE(bombHonest.size(), 3);
    QVERIFY2(bombs <= 3 * small + 1500, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(bombs).arg(small)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("DTLS peers not logged in dropped unread")));
}

// Associations without a login are bounded for the whole host as well as
// per project: two projects flooded past their own ceilings hold no more
// than the host's together, and each still takes a newcomer and its login.
void tst_HostileDtls::associationsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    constexpr int hostCeiling = 256;
    HostProcess host(app.path(), true, {QStringLiteral("--host-associations"), QString::number(hostCeiling)});
    const quint16 openPort = host.dtlsPort(QStringLiteral("Open"));
    const quint16 demoPort = host.dtlsPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    QString error;
    // Past each project's own ceiling, from 12 addresses within their shares.
    constexpr int addresses = 12;
    const int perProject = DtlsServer::maxAssociations + 176;
    int opened = 0;
    QElapsedTimer timer;
    timer.start();
    for (const quint16 port : {openPort, demoPort}) {
        for (int i = 0; i < perProject && timer.elapsed() < 240000; ++i) {
            ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(30 + i % addresses));
            if (peer.open(TestWaits::sessionOpenMs, &error))
                ++opened;
            peer.abandon();
        }
    }
    qInfo("%d of %d associations opened without a login in %lld ms", opened, 2 * perProject, timer.elapsed());
    QCOMPARE(opened, 2 * perProject);
    // A newcomer of either project still gets its association; the open project's logs in.
    for (const quint16 port : {openPort, demoPort}) {
        ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.21"));
        QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        if (port == openPort) {
            ClientSession::Packet reply;
            QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
            QCOMPARE(int(reply.header.code), 2);
        }
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 60 * 1024;
    printMemory("associations of two projects under the host's ceiling", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// DTLS sessions of four addresses each ask once for a 16 MiB attachment and
// then send only keep-alives: what each keeps for re-sends and has queued
// counts for it, and past the share or the ceiling the holder of most gives
// way, so the host's memory stays within the budget and others are served.
void tst_HostileDtls::unreadAttachmentRepliesDtls()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(
        QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
            .value(QStringLiteral("psk")).toString().toLatin1());
    const QString folder = app.filePath(QStringLiteral("Project/Open/_files/1/1"));
    QVERIFY(QDir().mkpath(folder));
    {
        QByteArray content(16 * 1024 * 1024, '\0');
        for (int i = 0; i < content.size(); i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(content), qint64(content.size()));
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    constexpr int sessions = 8;
    QString error;
    ClientSession::Packet reply;
    std::vector<std::unique_ptr<ClientSession>> attackers;
    for (int i = 0; i < sessions; ++i) {
        attackers.push_back(std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk));
        attackers.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4));
        QVERIFY2(attackers.back()->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(attackers.back()->login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }
    const QByteArray request = fileJson("1", "big.bin", ",\"th\":\"0\"");
    for (auto &session : attackers) {
        Wire::Header download;
        download.number = 7;
        download.code = 46;
        download.clientId = session->clientId();
        QVERIFY(session->send(download, request));
    }
    // Together the kept replies are several times the budget: at most three
    // fit once all are served, the others give way.
    QElapsedTimer timer;
    timer.start();
    int closed = 0;
    while (timer.elapsed() < 180000) {
        closed = textLog(app.path(), QStringLiteral("Open")).count(QStringLiteral("waited unread"));
        if (closed >= sessions - 3)
            break;
        for (auto &session : attackers) {
            Wire::Header keepAlive;
            keepAlive.code = 112;
            keepAlive.clientId = session->clientId();
            session->send(keepAlive, QByteArrayLiteral("1"));
        }
        QTest::qWait(500);
    }
    qInfo("%d of %d sessions that read nothing gave way after %lld ms", closed, sessions, timer.elapsed());
    QVERIFY2(closed >= sessions - 3, "the unread replies did not give way");
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 256 * 1024;
    printMemory("unread downloads of 16 MiB (DTLS)", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    attackers.clear();
    QVERIFY(host.stop());
}

void tst_HostileDtls::honestLoginsAtOnce_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("lostLogins");
    QTest::newRow("tcp, one address") << true << 1 << 0;
    QTest::newRow("tcp, 200 addresses") << true << 200 << 0;
    QTest::newRow("dtls, one address") << false << 1 << 0;
    QTest::newRow("dtls, 200 addresses") << false << 200 << 0;
    // The first logins never reach the host: each client sends its own again.
    QTest::newRow("dtls, one address, two logins lost") << false << 1 << 2;
}

// 200 clients log in at once, from one address or from 200: none of the
// bounds on peers before login turns an honest one away.
void tst_HostileDtls::honestLoginsAtOnce()
{
    QFETCH(bool, tcp);
    QFETCH(int, addresses);
    QFETCH(int, lostLogins);
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), tcp));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = tcp ? host.tcpPort(QStringLiteral("Open")) : host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    // A lost datagram is the client's to recover, as the client program
    // does, in rounds well within the silence limit that would end its
    // session: it asks for the missing chunks of a reply begun, or sends its
    // login again when none of the reply came. A login again may meet the
    // login's share of sessions (the one that lost its reply holds one): it
    // is refused until that session gives way. Each client keeps its own
    // clock, as 200 client programs would: one waiting for its reply never
    // holds up another's recovery past that one's time to log in.
    constexpr int clients = 200;
    const int round = ProjectServing::silenceLimitSecs * 1000 / 3;
    const auto answer = [](const ClientSession::Packet &p) { return p.header.code == 2 || p.header.code < 0; };
    std::vector<std::unique_ptr<ClientSession>> sessions;
    std::vector<QElapsedTimer> asked(clients);
    std::vector<bool> answered(clients, false);
    std::vector<bool> refused(clients, false);
    // What each client did, printed for those left unanswered.
    std::vector<int> logins(clients, 1), missingAsked(clients, 0), refusals(clients, 0);
    QSet<QString> numbers;
    QString refusal;
    const auto take = [&](int i, const ClientSession::Packet &reply) {
        if (reply.header.code == 2) {
            answered[i] = true;
            numbers.insert(QJsonDocument::fromJson(reply.payload).object().value(QStringLiteral("CID")).toString());
        } else if (tcp) {
            refusal = QString::fromUtf8(reply.payload.left(300));
        } else {
            refused[i] = true;
            ++refusals[i];
        }
    };
    const auto takeAnswers = [&] {
        bool any = false;
        for (int i = 0; i < int(sessions.size()); ++i) {
            if (answered[i])
                continue;
            ClientSession &session = *sessions[i];
            session.takeIn();
            ClientSession::Packet reply;
            if (session.next(&reply, 0, answer)) {
                take(i, reply);
                any = any || answered[i];
            }
            const bool again = refused[i];
            refused[i] = false;
            if (!tcp && !answered[i] && (again || asked[i].hasExpired(round))) {
                if (session.requestMissing()) {
                    ++missingAsked[i];
                } else {
                    session.send(wireHeader(2, 1, 0), openLogin);
                    ++logins[i];
                }
                asked[i].start();
            }
        }
        return any;
    };
    for (int i = 0; i < clients; ++i) {
        sessions.push_back(std::make_unique<ClientSession>(tcp ? ClientSession::Tcp : ClientSession::Dtls,
                                                           QHostAddress::LocalHost, port, psk));
        sessions.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % addresses));
        QString error;
        QVERIFY2(sessions.back()->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        // Sent at once: a connection without its login is closed after 5 s.
        QVERIFY(sessions.back()->send(wireHeader(2, 1, 0), openLogin, i < lostLogins ? QList<int>{0, 1} : QList<int>{}));
        asked[i].start();
        takeAnswers();
    }
    // Bounded by progress: every answer within the answer wait of the last.
    QDeadlineTimer deadline(TestWaits::answerMs);
    while (numbers.size() < clients && refusal.isEmpty() && !deadline.hasExpired()) {
        if (takeAnswers()) {
            deadline.setRemainingTime(TestWaits::answerMs);
            continue;
        }
        // Nothing came: wait a little on the first still waiting.
        const int first = int(std::find(answered.begin(), answered.end(), false) - answered.begin());
        ClientSession::Packet reply;
        if (first < clients && sessions[first]->next(&reply, 20, answer)) {
            take(first, reply);
            if (answered[first])
                deadline.setRemainingTime(TestWaits::answerMs);
        }
    }
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    for (int i = 0; i < clients; ++i) {
        if (!answered[i])
            qInfo("client %d (port %u) unanswered: %d logins sent, %d times asked for missing chunks, %d refusals",
                  i, unsigned(sessions[i]->localPort()), logins[i], missingAsked[i], refusals[i]);
    }
    QCOMPARE(int(std::count(answered.begin(), answered.end(), true)), clients);
    QCOMPARE(numbers.size(), clients);
    sessions.clear();
    QVERIFY(host.stop());
}

// Logged-in DTLS sessions from several addresses each send all but the last
// chunk of the largest packet a request can take and never finish it: what
// they hold stays within the reassembly budget, and an honest 16 MiB upload
// from another address beside them is stored.
void tst_HostileDtls::unfinishedDtlsPackets()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    // Built before the attack: incompressible, so that its chunks are as
    // many as a request may have.
    const auto randomBytes = [](int n) {
        QByteArray bytes(n, '\0');
        for (int i = 0; i + 4 <= n; i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), bytes.data() + i);
        return bytes;
    };
    const QList<QByteArray> big =
        Wire::datagrams(wireHeader(4, 0, 0), randomBytes((LanExchange::maxRequestChunks - 100) * 1000), 1000, 16, 100);
    QVERIFY(big.size() <= LanExchange::maxRequestChunks);
    Wire::Header upload = wireHeader(46, 2, 0);
    const QByteArray content = randomBytes(16 * 1024 * 1024);
    const QByteArray uploadJson = fileJson("3", "honest.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2");

    QString error;
    ClientSession::Packet reply;
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    // The attackers run on a thread of their own, their sessions with them,
    // in two waves: the first alone, the second beside the honest upload.
    constexpr int sessions = 16;
    std::atomic<bool> failed{false};
    std::atomic<int> sent{0};
    QSemaphore firstSent, secondWave, stopAttack;
    std::unique_ptr<QThread> attack(QThread::create([&] {
        std::vector<std::unique_ptr<ClientSession>> attackers;
        for (int i = 0; i < sessions; ++i) {
            attackers.push_back(std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk));
            attackers.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4));
            ClientSession::Packet answer;
            QString why;
            if (!attackers.back()->open(TestWaits::sessionOpenMs, &why)
                || !attackers.back()->login(openLogin, 1, &answer, TestWaits::answerMs) || answer.header.code != 2)
                failed = true;
        }
        const auto sendChunk = [&](int index, int wave) {
            for (auto &attacker : attackers) {
                QByteArray datagram = big.at(index);
                datagram[3] = char(2 + wave);
                datagram[7] = char(attacker->clientId());
                attacker->sendRaw(datagram);
            }
            sent = index + 1;
        };
        // The first wave at full speed; the second fills the budget, then
        // keeps its packets alive with a chunk now and then while the
        // honest client uploads.
        constexpr int kept = 400;
        for (int index = 0; index + 1 < big.size() && !failed; ++index)
            sendChunk(index, 0);
        firstSent.release();
        if (failed || !secondWave.tryAcquire(1, TestWaits::answerMs))
            return;
        for (int index = 0; index + kept < big.size(); ++index)
            sendChunk(index, 1);
        for (int index = big.size() - kept; index + 1 < big.size(); ++index) {
            if (stopAttack.tryAcquire(1, 250))
                break;
            sendChunk(index, 1);
        }
    }));
    attack->start();
    const auto attackEnds = qScopeGuard([&] {
        secondWave.release();
        stopAttack.release();
        attack->wait();
    });
    QVERIFY2(firstSent.tryAcquire(1, TestWaits::answerMs), "the first wave was not sent");
    QVERIFY(!failed);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    printMemory("unfinished DTLS packets", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    sent = 0;
    secondWave.release();
    QElapsedTimer timer;
    timer.start();
    while (sent < big.size() - 400 && timer.elapsed() < TestWaits::answerMs)
        QTest::qWait(50);
    // Logged in now: a session silent through the first wave would be gone.
    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    upload.clientId = honest.clientId();
    const QList<QByteArray> uploadDatagrams = Wire::datagrams(upload, uploadJson, 1000, 16, 100);
    timer.restart();
    const bool uploaded = sendAnsweringResends(honest, uploadDatagrams, upload, &reply, TestWaits::answerMs);
    const qint64 uploadMs = timer.elapsed();
    stopAttack.release();
    QVERIFY2(attack->wait(TestWaits::answerMs), "the attack did not end");
    qInfo("%d sessions held %d of %d chunks each; the honest 16 MiB upload answered after %lld ms (%s)", sessions,
          int(big.size()) - 1, int(big.size()), uploadMs, Wire::printable(reply.payload.left(200), false).toUtf8().constData());
    printMemory("beside the honest upload", host, host.peakKb() - peakBefore, bound);
    if (!uploaded) {
        const QStringList lines = textLog(app.path(), QStringLiteral("Open")).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("given up")))
                qInfo("%s", qPrintable(line.left(300)));
        }
    }
    QVERIFY2(uploaded, "the honest upload was not answered");
    QCOMPARE(int(reply.header.code), 46);
    QVERIFY(!reply.payload.contains("error"));
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.bin")));
    QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.fileName()));
    QVERIFY(stored.readAll() == content);
    QVERIFY(host.stop());
}

QTEST_GUILESS_MAIN(tst_HostileDtls)
#include "tst_hostile-dtls.moc"
