// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: the host's ceilings that its projects share: login rooms, sessions,
// waiting requests, the action log's login rows.

#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "LoginGuard.h"
#include "ProjectServing.h"
#include "ServingHarness.h"
#include "TcpServer.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

class tst_HostileCeilings : public QObject
{
    Q_OBJECT

private slots:
    void loginRoomChurn();
    void sessionsSharedByProjects();
    void loginRoomsSharedByProjects();
    void waitingDtlsRequestsInBudget();
    void hostCeilingSharedByProjects();
    void loginRowsInAll();
};

// One address re-opens silent connections as fast as it can: the others'
// logins still get in during the bursts and at once after them.
void tst_HostileCeilings::loginRoomChurn()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    constexpr int rounds = 2;
    constexpr int perRound = 6000;
    constexpr int wave = 600;
    int opened = 0, loginsDuring = 0, triesDuring = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int done = 0; done < perRound; done += wave) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < wave; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
                    continue;
                socket->connectToHost(QHostAddress::LocalHost, port);
                sockets.push_back(std::move(socket));
            }
            // Held until the host has them, then dropped: the room fills and churns.
            QElapsedTimer held;
            held.start();
            for (bool all = false; !all && held.elapsed() < 2000;) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                all = true;
                for (const auto &socket : sockets)
                    all = all && socket->state() != QAbstractSocket::ConnectingState;
            }
            opened += int(sockets.size());
            for (auto &socket : sockets)
                socket->abort();
            // Now and then another address logs in during the churn.
            if (done % (wave * 5) == 0) {
                ++triesDuring;
                loginsDuring += servesLogin(port) ? 1 : 0;
            }
        }
        // At once after the burst.
        QVERIFY2(servesLogin(port), qPrintable(QStringLiteral("no login after burst %1").arg(round + 1)));
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 64 * 1024;
    printMemory("login room churn", host, grown, bound);
    qInfo("%d connections opened from one address; %d of %d logins from another got in during the bursts",
          opened, loginsDuring, triesDuring);
    QCOMPARE(loginsDuring, triesDuring);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("refused at their accept")));
}

// Projects without users give a session to anyone who asks: the sessions of
// all projects together are bounded, a project beyond its fair part of the
// host's ceiling is refused as when it has no free number, and one at or
// below its part never is.
void tst_HostileCeilings::sessionsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    {
        // "Demo" without its users object: two projects that ask no password.
        QSettings ini(QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Properties/UsersObj"), -1);
        ini.remove(QStringLiteral("Properties/UsersObjName"));
        QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    }
    constexpr int hostCeiling = 64;
    constexpr int fairPart = hostCeiling / 2;
    HostProcess host(app.path(), true, {QStringLiteral("--host-sessions"), QString::number(hostCeiling)});
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    std::vector<std::unique_ptr<ClientSession>> open, demo;
    // One login from the address; the session is kept on success.
    const auto logIn = [](quint16 port, const char *from, std::vector<std::unique_ptr<ClientSession>> *into,
                          ClientSession::Packet *reply) {
        auto session = std::make_unique<ClientSession>(ClientSession::Tcp, QHostAddress::LocalHost, port);
        session->bindAddress = QHostAddress(QString::fromLatin1(from));
        QString error;
        if (!session->open(TestWaits::sessionOpenMs, &error)
            || !session->login(openLogin, 1, reply, TestWaits::answerMs))
            return false;
        if (reply->header.code == 2)
            into->push_back(std::move(session));
        return true;
    };
    ClientSession::Packet reply;
    // "Open" beyond its fair part while the host has room.
    constexpr int openHeld = hostCeiling - 4;
    for (int i = 0; i < openHeld; ++i) {
        QVERIFY2(logIn(openPort, "127.0.0.2", &open, &reply), host.output.constData());
        QCOMPARE(int(reply.header.code), 2);
    }
    // "Demo" up to its fair part, past the host's ceiling.
    for (int i = 0; i < fairPart; ++i) {
        QVERIFY(logIn(demoPort, "127.0.0.3", &demo, &reply));
        QCOMPARE(int(reply.header.code), 2);
    }
    // Beyond their parts, both are refused as with no free number.
    for (const quint16 port : {openPort, demoPort}) {
        QVERIFY(logIn(port, "127.0.0.4", port == openPort ? &open : &demo, &reply));
        QCOMPARE(int(reply.header.code), int(Enums::RC_AuthFailed));
        QCOMPARE(reply.payload, QByteArray("No free session: every client number is in use, try again later"));
    }
    QCOMPARE(int(open.size()), openHeld);
    QCOMPARE(int(demo.size()), fairPart);
    const qint64 grown = host.peakKb() - peakBefore;
    qInfo("%d sessions of two projects: host peak +%lld KiB", openHeld + fairPart, grown);
    // Once "Open" gives back, "Demo" gets more again.
    for (int i = 0; i < openHeld / 2; ++i)
        open.pop_back();
    // The host learns of the closed connections as it reads them.
    QElapsedTimer timer;
    timer.start();
    bool again = false;
    while (!again && timer.elapsed() < TestWaits::answerMs) {
        QVERIFY(logIn(demoPort, "127.0.0.4", &demo, &reply));
        again = reply.header.code == 2;
        if (!again)
            QTest::qWait(100);
    }
    QVERIFY2(again, reply.payload.constData());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("sessions of all projects")));
    open.clear();
    demo.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// The rooms of connections waiting for their login are bounded for the
// whole host as well: two projects each filled to their own ceiling hold
// no more than the host's together, and each still serves a login.
void tst_HostileCeilings::loginRoomsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    // Each room to its ceiling from 4 addresses, within their shares and
    // accept bursts, each connection with the start of a login frame.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const quint16 port : {openPort, demoPort}) {
        for (int i = 0; i < TcpServer::maxPendingLogins; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4)), 0))
                continue;
            socket->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
        }
    }
    QCOMPARE(int(sockets.size()), 2 * TcpServer::maxPendingLogins);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(), [](const auto &s) {
                                 return s->state() != QAbstractSocket::ConnectingState;
                             }),
                             TcpServer::defaultLoginTimeoutMs);
    for (const auto &socket : sockets) {
        socket->write(frameHeader(1000) + "KIV");
        socket->flush();
    }
    const auto held = [&] { return connectionsOn(openPort) + connectionsOn(demoPort); };
    // One reading of the system's tables takes long on a loaded machine, and
    // the connections leave at their login time: judge the reading that was
    // taken, not a later one.
    int holding = held();
    for (QDeadlineTimer until(TcpServer::defaultLoginTimeoutMs);
         holding > TcpServer::defaultHostPendingLogins && !until.hasExpired(); holding = held())
        QTest::qWait(50);
    QVERIFY2(holding <= TcpServer::defaultHostPendingLogins, qPrintable(QString::number(holding)));
    qInfo("%d connections waiting for their login in the two rooms", holding);
    // Not emptied by their login time: pushed out for the host's ceiling.
    const QString pushedOut = QStringLiteral("the waiting rooms of all projects are full");
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(pushedOut)
            || textLog(app.path(), QStringLiteral("Demo")).contains(pushedOut));
    QVERIFY2(holding > TcpServer::defaultHostPendingLogins / 2, qPrintable(QString::number(holding)));
    QVERIFY(servesLogin(openPort));
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("two projects' login rooms", host, grown, 64 * 1024);
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    QVERIFY(host.stop());
}

// DTLS clients whose replies wait unread have their further requests wait for
// their turn. Three of them each leave 16 requests waiting that inflate to
// 8 MB each from a few kilobytes, 400 MB in all: the waiting bytes stay in
// the project's budget, every request is answered or refused with a notice,
// and another address is served meanwhile.
void tst_HostileCeilings::waitingDtlsRequestsInBudget()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    constexpr int clients = 3;
    constexpr int each = ProjectServing::maxWaitingRequests;
    constexpr quint8 firstNumber = 3;
    // Built before the attack: one request's datagrams, stamped with each
    // client's number and packet number as they go. Its payload is not a
    // request, so that each is answered at once when its turn comes.
    const QByteArray inflated(8 * 1024 * 1024, '0');
    const QList<QByteArray> request = Wire::datagrams(wireHeader(4, 0, 0), inflated, 1000, 16, 100);
    qInfo("a request of %d datagrams that inflates to %d bytes", int(request.size()), int(inflated.size()));
    QByteArray echo(6 * 1024 * 1024, '\0');
    for (int i = 0; i < echo.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), echo.data() + i);
    const QList<QByteArray> echoDatagrams = Wire::datagrams(wireHeader(112, 2, 0), echo, 1000, 16, 100);
    QVERIFY2(host.waitServing(), host.output.constData());

    // Sending all this takes over a minute on a loaded machine, and the host
    // counts only whole packets as signs of life: like a client program's
    // keep-alive timer, each session sends one every few seconds, or it
    // would end as silent before its requests had their turn.
    std::vector<std::unique_ptr<ClientSession>> attackers;
    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    QElapsedTimer alive;
    alive.start();
    const auto keepAlive = [&] {
        if (alive.elapsed() < 5000)
            return;
        alive.restart();
        for (auto &attacker : attackers)
            attacker->send(wireHeader(112, 0, attacker->clientId()), QByteArrayLiteral("k"));
        if (honest.clientId() != 0)
            honest.send(wireHeader(112, 0, honest.clientId()), QByteArrayLiteral("k"));
    };
    QString error;
    ClientSession::Packet reply;
    for (int i = 0; i < clients; ++i) {
        auto attacker = std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        attacker->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i));
        // Room for the echo's tail and the answers behind it while the test
        // is off the processor.
        attacker->receiveBufferBytes = 4 * 1024 * 1024;
        QVERIFY2(attacker->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(attacker->login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
        attackers.push_back(std::move(attacker));
        keepAlive();
    }
    // Another address, served while their requests wait.
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    const qint64 peakBefore = host.peakKb();

    // Every request of theirs is answered, or refused with a notice. Answers
    // are taken as they come: a socket full of the echo drops the rest.
    const auto ownAnswer = [](const ClientSession::Packet &p) {
        return p.header.number >= firstNumber && p.header.number < firstNumber + each
            && (p.header.code == 4 || p.header.code == 3);
    };
    std::vector<QSet<int>> answered(clients);
    int refused = 0;
    QElapsedTimer progress;   // since the last new answer
    progress.start();
    // Without waiting while the attackers send: their sockets are read out
    // at every datagram, or the echo would fill them and drop the answers
    // behind it.
    const auto collectWithin = [&](int waitMs) {
        keepAlive();
        for (int i = 0; i < clients; ++i) {
            if (waitMs == 0)
                attackers[i]->takeIn();
            while (attackers[i]->next(&reply, waitMs, ownAnswer)) {
                if (answered[i].contains(reply.header.number))
                    continue;
                if (reply.header.code == 3)
                    ++refused;
                answered[i].insert(reply.header.number);
                progress.restart();
            }
        }
    };
    const auto collect = [&] { collectWithin(1); };
    const auto takeIn = [&] { collectWithin(0); };
    const auto all = [&] {
        for (const QSet<int> &numbers : answered) {
            if (numbers.size() < each)
                return false;
        }
        return true;
    };
    // A datagram the kernel drops for a full buffer is lost to the host, and
    // of requests sent one after another only the last can be asked for again:
    // the attackers send no faster than the host reads, however slow it is.
    constexpr qint64 unreadBound = 64 * 1024;
    const qint64 dropsBefore = udpQueue(port).drops;
    int sent = 0;
    const auto send = [&](ClientSession &attacker, QByteArray datagram, quint8 number) {
        takeIn();
        if (++sent % 4 == 0 && !udpQueueDownTo(port, unreadBound, TestWaits::answerMs, collect))
            return false;
        datagram[3] = char(number);
        datagram[7] = char(attacker.clientId());
        const bool ok = attacker.sendRaw(datagram);
        QThread::usleep(200);
        return ok;
    };
    // Each asks for an echo of seconds of datagrams, which waits in the
    // host's queue, then sends its requests: they wait behind the echo.
    for (auto &attacker : attackers) {
        for (const QByteArray &datagram : echoDatagrams)
            QVERIFY(send(*attacker, datagram, 2));
    }
    for (auto &attacker : attackers) {
        for (int n = 0; n < each; ++n) {
            for (const QByteArray &datagram : request)
                QVERIFY(send(*attacker, datagram, quint8(firstNumber + n)));
        }
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(honest.send(wireHeader(4, 2, honest.clientId()), QByteArrayLiteral("000")));
    bool honestAnswered = false;
    while (!honestAnswered && timer.elapsed() < TestWaits::answerMs) {
        collect();
        honestAnswered = honest.next(&reply, 20, [](const ClientSession::Packet &p) {
            return p.header.number == 2 && p.header.code == 4;
        });
    }
    QVERIFY2(honestAnswered, "the other address was not answered");
    const qint64 honestMs = timer.elapsed();

    // One turn after another: the wait is for the next answer.
    progress.restart();
    while (!all() && progress.elapsed() < TestWaits::answerMs)
        collect();
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    qInfo("another address answered after %lld ms; of %d waiting requests %d refused", honestMs, clients * each,
          refused);
    printMemory("inflated requests waiting (DTLS)", host, grown, bound);
    // The answers come after seconds of the echo; one the kernel dropped
    // would be missed here.
    qint64 attackerDrops = 0;
    for (const auto &attacker : attackers)
        attackerDrops += udpQueue(attacker->localPort()).drops;
    qInfo("the kernel dropped %lld datagrams to the host, %lld to the attackers",
          udpQueue(port).drops - dropsBefore, attackerDrops);
    for (int i = 0; i < clients; ++i)
        QCOMPARE(answered[i].size(), each);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
}

// Both demo projects serve with the host's ceiling of queued replies lowered
// to 48 MiB (24 MiB each project's fair part): sessions of one project that
// ask for attachments and read nothing keep the host within that ceiling, and
// give way for a download of the other project, which holds no more than its
// fair part and is never refused for the host's sake.
void tst_HostileCeilings::hostCeilingSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // "Demo" without its users object takes logins of no name, as "Open" does.
    QSettings(app.filePath(QStringLiteral("Project/Demo/Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("Properties/UsersObj"), -1);
    const auto randomFile = [&](const QString &project, const QString &name, int size) {
        QByteArray content(size, '\0');
        for (int i = 0; i + 4 <= size; i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
        const QString folder = app.filePath(QStringLiteral("Project/%1/_files/1/1").arg(project));
        QFile file(folder + QLatin1Char('/') + name);
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(content) == size
            ? content
            : QByteArray();
    };
    // Replies of 12 MB for the attackers, one of 22 MB for the other project.
    const QByteArray small = randomFile(QStringLiteral("Open"), QStringLiteral("nine.bin"), 9000000);
    const QByteArray big = randomFile(QStringLiteral("Demo"), QStringLiteral("big.bin"), 16 * 1024 * 1024);
    QVERIFY(!small.isEmpty() && !big.isEmpty());
    constexpr qint64 ceiling = 48 * 1024 * 1024;
    HostProcess host(app.path(), true, {QStringLiteral("--host-ceiling"), QString::number(ceiling)});
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    const auto download = [](const QByteArray &db, const QByteArray &fn, quint8 number) {
        Wire::Header header;
        header.number = number;
        header.code = 46;
        return Wire::tcpFrame(header, fileJson("1", fn, ",\"th\":\"0\"", "1", "1", db));
    };
    // A login whose socket reads little: its receive window is small from
    // the start, so that nearly all of a reply waits in the host.
    const auto loginReadingLittle = [](QTcpSocket &socket, quint16 port, const char *from) {
        if (!socket.bind(QHostAddress(QString::fromLatin1(from)), 0))
            return false;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        if (!loginTcp(socket, port))
            return false;
        socket.setReadBufferSize(4096);
        socket.readAll();
        return true;
    };
    const auto begun = [](QTcpSocket &socket) {
        return QTest::qWaitFor([&] {
            socket.waitForReadyRead(0);
            return socket.bytesAvailable() >= 4096;
        }, TestWaits::answerMs);
    };
    // A client of "Open" that reads all: its answer shows the thread has
    // done what came before it.
    QTcpSocket probe;
    QVERIFY(loginTcp(probe, openPort, "127.0.0.8"));
    quint8 probeNumber = 1;
    const auto openCaughtUp = [&] {
        Wire::Header header;
        header.number = ++probeNumber;
        header.code = 22;   // an unlock of nothing: answered by its acknowledgement
        probe.write(Wire::tcpFrame(header, QByteArrayLiteral("1||;1")));
        QByteArray buffer;
        QList<Wire::Frame> frames;
        return QTest::qWaitFor([&] {
            takeFrames(probe, buffer, &frames, 20);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code == 110)   // an acknowledgement carries no number on TCP
                    return true;
            }
            return false;
        }, TestWaits::answerMs);
    };
    // Sessions of "Open" from four addresses, each asking once for the
    // attachment and reading nothing. What the host holds of their replies
    // is each reply less what the kernel holds of it and what was read, for
    // those whose replies the host has not dropped (the text log names them).
    const char *const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    const auto dropped = [&](const QTcpSocket &socket) {
        return textLog(app.path(), QStringLiteral("Open"))
            .contains(QStringLiteral("|%1 waited unread").arg(socket.localPort()));
    };
    // The stream's bytes up to the end of the attachment's reply, as the
    // frames' length fields tell (small frames, an acknowledgement, may come
    // first); 0 when the bytes read do not show it.
    const auto frameBytes = [](QTcpSocket &socket) -> qint64 {
        const QByteArray head = socket.peek(socket.bytesAvailable());
        qint64 at = 0;
        while (at + 9 <= head.size() && head.mid(int(at) + 4, 3) == "KIV") {
            const qint64 end = at + 4 + qFromBigEndian<quint32>(head.constData() + at);
            if (head.at(int(at) + 8) == 46)
                return end;
            at = end;
        }
        return 0;
    };
    const auto held = [&](QTcpSocket &socket, quint16 hostPort) {
        return qMax<qint64>(0, frameBytes(socket) - kernelQueued(hostPort, socket.localPort())
                                   - socket.bytesAvailable());
    };
    const auto openHolds = [&](int *kept) {
        qint64 bytes = 0;
        *kept = 0;
        for (const auto &socket : attackers) {
            if (!dropped(*socket)) {
                bytes += held(*socket, openPort);
                ++*kept;
            }
        }
        return bytes;
    };
    const auto attack = [&] {
        attackers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &socket = *attackers.back();
        if (!loginReadingLittle(socket, openPort, addresses[attackers.size() % 4]))
            return false;
        socket.write(download("Open", "nine.bin", 7));
        return socket.flush() && begun(socket) && frameBytes(socket) > 0 && openCaughtUp();
    };
    // The other project idle: past the ceiling "Open" gives way.
    constexpr int first = 8;
    qint64 peakHeld = 0;
    int kept = 0;
    for (int i = 0; i < first; ++i) {
        QVERIFY(attack());
        peakHeld = qMax(peakHeld, openHolds(&kept));
    }
    const qint64 reply = frameBytes(*attackers.front());
    qInfo("the other project idle: %d of %d unread replies of %lld bytes kept, the host holding %lld bytes of them "
          "at most (ceiling %lld)", kept, first, reply, peakHeld, ceiling);
    QVERIFY2(peakHeld <= ceiling + reply, "the host holds more than its ceiling and a reply");

    // The other project's download, begun and left unread for a moment, then
    // one more attacker: "Open" is past its fair part and gives way again.
    QTcpSocket honest;
    QVERIFY(loginReadingLittle(honest, demoPort, "127.0.0.9"));
    honest.write(download("Demo", "big.bin", 2));
    QVERIFY(honest.flush() && begun(honest));
    const qint64 honestReply = frameBytes(honest);
    QVERIFY(honestReply > 0);
    const int keptBefore = kept;
    QVERIFY(attack());
    const qint64 besideHeld = openHolds(&kept) + held(honest, demoPort);
    qInfo("beside the other project's download of %lld bytes: %d unread replies kept (%d before it), the host "
          "holding %lld bytes of replies", honestReply, kept, keptBefore, besideHeld);
    QVERIFY2(besideHeld <= ceiling + honestReply, "the host holds more than its ceiling and a reply");

    // The other project's client is served in full: its download, then a small request.
    honest.setReadBufferSize(0);
    honest.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1024 * 1024);
    QByteArray buffer;
    QList<Wire::Frame> frames;
    const auto answer = [&](qint8 code) -> QByteArray {
        QByteArray payload("none");
        QTest::qWaitFor([&] {
            takeFrames(honest, buffer, &frames, 20);
            for (int i = 0; i < frames.size(); ++i) {
                if (frames.at(i).header.code == code) {
                    payload = frames.takeAt(i).payload;
                    return true;
                }
            }
            return honest.state() != QAbstractSocket::ConnectedState;
        }, TestWaits::answerMs);
        return payload;
    };
    const QJsonObject got = QJsonDocument::fromJson(answer(46)).object();
    QVERIFY2(QByteArray::fromBase64(got.value(QStringLiteral("cont64")).toString().toLatin1()) == big,
             "the other project's download did not come whole");
    Wire::Header request;
    request.number = 3;
    request.code = 22;
    honest.write(Wire::tcpFrame(request, QByteArrayLiteral("1||;1")));
    QVERIFY2(answer(110) != "none", "the other project's small request was not answered");
    QCOMPARE(textLog(app.path(), QStringLiteral("Demo")).count(QStringLiteral("waited unread")), 0);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    printMemory("unread replies of one project beside the other's download", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    attackers.clear();
    QVERIFY(host.stop());
}

// Many addresses log in and out over TCP as fast as they are answered: the
// action log's login rows stay within the host's login bucket for all
// addresses together.
void tst_HostileCeilings::loginRowsInAll()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    const int rowsBefore = readActionLog(app.path(), QStringLiteral("Open")).size();

    Wire::Header login;
    login.number = 1;
    login.code = 2;
    const QByteArray loginFrame = Wire::tcpFrame(login, openLogin);
    constexpr int addresses = 48, perAddress = 2, attackMs = 5000;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> buffers(addresses * perAddress);
    int answered = 0;
    bool attacking = true;
    // A socket that is closed, or could not connect, connects again.
    const auto connectAgain = [&](int i) {
        QTcpSocket *socket = sockets[i].get();
        if (!attacking || socket->state() != QAbstractSocket::UnconnectedState)
            return;
        buffers[i].clear();
        if (socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i % addresses)), 0))
            socket->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < addresses * perAddress; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *socket = sockets.back().get();
        connect(socket, &QTcpSocket::connected, socket, [socket, &loginFrame] { socket->write(loginFrame); });
        connect(socket, &QTcpSocket::readyRead, socket, [&, i, socket] {
            buffers[i] += socket->readAll();
            QList<Wire::Frame> frames;
            Wire::takeTcpFrames(buffers[i], &frames);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code == 2) {
                    ++answered;
                    // Gone at once: the host writes the session's exit row.
                    socket->abort();
                    return;
                }
            }
        });
        const auto again = [&, i] { QMetaObject::invokeMethod(sockets[i].get(), [&, i] { connectAgain(i); }, Qt::QueuedConnection); };
        connect(socket, &QTcpSocket::disconnected, socket, again);
        connect(socket, &QAbstractSocket::errorOccurred, socket, again);
    }
    for (int i = 0; i < addresses * perAddress; ++i)
        connectAgain(i);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(attackMs);
    attacking = false;
    const double seconds = timer.elapsed() / 1000.0;
    for (auto &socket : sockets)
        socket->abort();
    const int loggedIn = answered;
    QVERIFY(servesLogin(port));
    QVERIFY(host.stop());

    int enters = 0;
    const QVector<actionRow> rows = readActionLog(app.path(), QStringLiteral("Open"));
    for (int i = rowsBefore; i < rows.size(); ++i)
        enters += rows.at(i).action == 2 ? 1 : 0;
    const int rowCount = rows.size() - rowsBefore;
    qInfo("%d addresses logging in and out for %.1f s: %d logins answered, %d action-log rows (%d logins), "
          "%.0f rows a second", addresses, seconds, loggedIn, rowCount, enters, rowCount / seconds);
    // The bucket of all addresses: its burst, then its rate; each login an
    // "enter" and an "exit" row. One more login is the check above.
    const double bound = LoginGuard::totalLoginBurst + LoginGuard::totalLoginsPerSecond * (seconds + 1.0) + 1;
    QVERIFY2(enters > LoginGuard::totalLoginsPerSecond, "the attack did not reach the bucket");
    QVERIFY2(enters <= bound, qPrintable(QStringLiteral("%1 logins in %2 s").arg(enters).arg(seconds)));
    QVERIFY(rowCount <= 2 * bound);
}

QTEST_GUILESS_MAIN(tst_HostileCeilings)
#include "tst_hostile-ceilings.moc"
