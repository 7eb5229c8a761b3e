// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: wrong logins and guessers against the login guard: its buckets, its
// entries and the relayed peers.

#include "DockedDemo.h"
#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "LanExchange.h"
#include "LoginGuard.h"
#include "RelayDoubleProcess.h"
#include "ServingHarness.h"
#include "TcpServer.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// TCP connections that guess one name's password, each from its own
// address: the next wrong password as soon as the last is answered (after
// the first inFlight at once), and back at once when the host closes the
// connection.
class PasswordGuessers
{
public:
    PasswordGuessers(quint16 port, const QStringList &addresses, const QString &name,
                     const QString &version = QStringLiteral("6.1"), int inFlight = 1)
    {
        for (const QString &address : addresses) {
            auto g = std::make_unique<Guesser>();
            Guesser *raw = g.get();
            if (!raw->socket.bind(QHostAddress(address), 0))
                continue;
            const auto sendNext = [raw, name, version] {
                const int n = ++raw->sent;
                raw->socket.write(Wire::tcpFrame(wireHeader(2, quint8(n), 0),
                                                 ClientSession::loginJson(name, QStringLiteral("guess%1").arg(n), version)));
            };
            QObject::connect(&raw->socket, &QTcpSocket::connected, [sendNext, inFlight] {
                for (int i = 0; i < inFlight; ++i)
                    sendNext();
            });
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, [this, raw, sendNext] {
                raw->buffer += raw->socket.readAll();
                QList<Wire::Frame> frames;
                Wire::takeTcpFrames(raw->buffer, &frames);
                for (const Wire::Frame &frame : qAsConst(frames)) {
                    if (frame.header.code < 0) {
                        ++answered;
                        sendNext();
                    }
                }
            });
            QObject::connect(&raw->socket, &QTcpSocket::disconnected, [raw, port] {
                raw->buffer.clear();
                QTimer::singleShot(50, &raw->socket, [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
            });
            raw->socket.connectToHost(QHostAddress::LocalHost, port);
            m_guessers.push_back(std::move(g));
        }
    }
    ~PasswordGuessers()
    {
        for (const auto &g : m_guessers)
            QObject::disconnect(&g->socket, nullptr, nullptr, nullptr);
    }
    int size() const { return int(m_guessers.size()); }
    int answered = 0;

private:
    struct Guesser {
        QTcpSocket socket;
        QByteArray buffer;
        int sent = 0;
    };
    std::vector<std::unique_ptr<Guesser>> m_guessers;
};

// How long a TCP login from the address takes to be answered, the event
// loop running meanwhile (-1: no answer in time); its code in *code.
qint64 tcpLoginMs(quint16 port, const QString &from, const QByteArray &json, int timeoutMs, int *code)
{
    QTcpSocket socket;
    *code = 0;
    if (!socket.bind(QHostAddress(from), 0))
        return -1;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return -1;
    QElapsedTimer clock;
    clock.start();
    socket.write(Wire::tcpFrame(wireHeader(2, 1, 0), json));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    while (frames.isEmpty() && clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        QTest::qWait(5);
        buffer += socket.readAll();
        Wire::takeTcpFrames(buffer, &frames);
    }
    if (frames.isEmpty())
        return -1;
    *code = frames.first().header.code;
    return clock.elapsed();
}

QStringList loopbackRange(int first, int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses << QStringLiteral("127.0.%1.%2").arg((first + i) / 250).arg(2 + (first + i) % 250);
    return addresses;
}

// One address's wrong logins, one after another on one connection, each
// under a new long name; counts the answers.
struct NameGuesser {
    QTcpSocket socket;
    QByteArray buffer;
    QString prefix;
    int sent = 0;
    int answered = 0;
    void sendNext()
    {
        const QString name = QStringLiteral("%1-%2-").arg(prefix).arg(sent) + QString(59990, QLatin1Char('x'));
        socket.write(Wire::tcpFrame(wireHeader(2, quint8(++sent), 0),
                                    ClientSession::loginJson(name, QStringLiteral("p"), QStringLiteral("6.1"))));
    }
};

} // namespace

class tst_HostileLogins : public QObject
{
    Q_OBJECT

private slots:
    void relayedLoginCaps();
    void freshLoginNamesKeepGuardBounded();
    void relayedGuesserBraked();
    void relayedPacketsJudgedFirst();
    void guardEntriesSharedByProjects_data();
    void guardEntriesSharedByProjects();
    void parkedLoginsInRoomBudget();
    void oneNameGuessedFromManyAddresses();
    void relayedGuesserUnderNewNumbers();
    void loginBucketSharedPerAddress_data();
    void loginBucketSharedPerAddress();
    void guesserOnTheHonestAddress();
};

// A relayed login meets the caps of a LAN login: its frame size and how far
// its payload may inflate.
void tst_HostileLogins::relayedLoginCaps()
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
    QVERIFY2(host.waitServing(), host.output.constData());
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

// Wrong logins under ever new 60 000-character names from 130 addresses:
// the login guard keeps no name text, so the host's memory stays flat, and
// the right password from another address is answered at once after it.
void tst_HostileLogins::freshLoginNamesKeepGuardBounded()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int addresses = 130;
    std::vector<std::unique_ptr<NameGuesser>> guessers;
    for (int i = 0; i < addresses; ++i) {
        auto g = std::make_unique<NameGuesser>();
        const QString address = QStringLiteral("127.0.0.%1").arg(2 + i);
        g->prefix = address;
        if (!g->socket.bind(QHostAddress(address), 0))
            continue;
        NameGuesser *raw = g.get();
        QObject::connect(&g->socket, &QTcpSocket::connected, [raw] { raw->sendNext(); });
        QObject::connect(&g->socket, &QTcpSocket::readyRead, [raw] {
            raw->buffer += raw->socket.readAll();
            QList<Wire::Frame> frames;
            Wire::takeTcpFrames(raw->buffer, &frames);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code < 0) {
                    ++raw->answered;
                    raw->sendNext();
                }
            }
        });
        // Closed (its time out while the host was busy): it comes back, as a guesser would.
        const quint16 port = demo.tcpPort();
        QObject::connect(&g->socket, &QTcpSocket::disconnected, [raw, port] {
            raw->buffer.clear();
            QTimer::singleShot(100, &raw->socket, [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
        });
        g->socket.connectToHost(QHostAddress::LocalHost, port);
        guessers.push_back(std::move(g));
    }
    QCOMPARE(int(guessers.size()), addresses);
    // At least 25 s of guessing, and on until every address has used its free
    // failures: a busy machine answers fewer guesses in the same time.
    const auto answeredSoFar = [&guessers] {
        int n = 0;
        for (const auto &g : guessers)
            n += g->answered;
        return n;
    };
    const int wanted = addresses * LoginGuard::freeFailures;
    QElapsedTimer timer;
    timer.start();
    while ((timer.elapsed() < 25000 || answeredSoFar() < wanted) && timer.elapsed() < 25000 + TestWaits::answerMs)
        QTest::qWait(50);
    const int answered = answeredSoFar();
    const qint64 grown = demo.host->peakKb() - peakBefore;
    for (const auto &g : guessers)
        QObject::disconnect(&g->socket, &QTcpSocket::disconnected, nullptr, nullptr);
    guessers.clear();
    QTcpSocket honest;
    QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
    honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort());
    QVERIFY(honest.waitForConnected(5000));
    honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer answer;
    answer.start();
    while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
        takeFrames(honest, buffer, &frames, 20);
    QVERIFY2(!frames.isEmpty(), "the right password got no answer");
    QCOMPARE(int(frames.first().header.code), 2);
    const qint64 bound = 48 * 1024;
    printMemory("fresh login names", *demo.host, grown, bound);
    qInfo("%d wrong logins with new 60 000-character names answered from %d addresses in %lld s", answered, addresses,
          timer.elapsed() / 1000);
    QVERIFY2(answered >= addresses * LoginGuard::freeFailures, "the wrong logins were not answered");
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

void tst_HostileLogins::guardEntriesSharedByProjects_data()
{
    QTest::addColumn<int>("hostEntries");
    QTest::newRow("the host's ceiling") << 0;
    // Below what the guessers leave, so that every project passes its fair part.
    QTest::newRow("ceiling lowered") << 960;
}

// Wrong logins under ever new 60 000-character names to three projects with
// users at once: the guard's entries and the rooms are bounded for the whole
// host, so it holds what a few projects' ceilings allow, and the right
// password from another address is answered at once in each project.
void tst_HostileLogins::guardEntriesSharedByProjects()
{
    QFETCH(int, hostEntries);
    constexpr int projects = 3;
    DockedDemo demo(projects);
    if (hostEntries > 0)
        demo.hostArgs = QStringList{QStringLiteral("--host-guard-entries"), QString::number(hostEntries)};
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int perProject = 80;
    std::vector<std::unique_ptr<NameGuesser>> guessers;
    for (int p = 0; p < projects; ++p) {
        const quint16 port = demo.tcpPort(p);
        for (int i = 0; i < perProject; ++i) {
            auto g = std::make_unique<NameGuesser>();
            const QString address = QStringLiteral("127.0.0.%1").arg(2 + p * perProject + i);
            g->prefix = address;
            if (!g->socket.bind(QHostAddress(address), 0))
                continue;
            NameGuesser *raw = g.get();
            QObject::connect(&g->socket, &QTcpSocket::connected, [raw] { raw->sendNext(); });
            QObject::connect(&g->socket, &QTcpSocket::readyRead, [raw] {
                raw->buffer += raw->socket.readAll();
                QList<Wire::Frame> frames;
                Wire::takeTcpFrames(raw->buffer, &frames);
                for (const Wire::Frame &frame : qAsConst(frames)) {
                    if (frame.header.code < 0) {
                        ++raw->answered;
                        raw->sendNext();
                    }
                }
            });
            QObject::connect(&g->socket, &QTcpSocket::disconnected, [raw, port] {
                raw->buffer.clear();
                QTimer::singleShot(100, &raw->socket,
                                   [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
            });
            g->socket.connectToHost(QHostAddress::LocalHost, port);
            guessers.push_back(std::move(g));
        }
    }
    QCOMPARE(int(guessers.size()), projects * perProject);
    const auto answeredSoFar = [&guessers] {
        int n = 0;
        for (const auto &g : guessers)
            n += g->answered;
        return n;
    };
    // At least 25 s of guessing, and on until every address has used its
    // free failures.
    const int wanted = projects * perProject * LoginGuard::freeFailures;
    QElapsedTimer timer;
    timer.start();
    while ((timer.elapsed() < 25000 || answeredSoFar() < wanted) && timer.elapsed() < 25000 + TestWaits::answerMs)
        QTest::qWait(50);
    // While they still guess, each project answers the right password at once.
    qint64 slowest = 0;
    for (int p = 0; p < projects; ++p) {
        QTcpSocket honest;
        QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
        honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort(p));
        QVERIFY(honest.waitForConnected(5000));
        QElapsedTimer answer;
        answer.start();
        honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
        QByteArray buffer;
        QList<Wire::Frame> frames;
        while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
            takeFrames(honest, buffer, &frames, 20);
        QVERIFY2(!frames.isEmpty(), "the right password got no answer");
        QCOMPARE(int(frames.first().header.code), 2);
        slowest = qMax(slowest, answer.elapsed());
    }
    const int answered = answeredSoFar();
    const qint64 grown = demo.host->peakKb() - peakBefore;
    for (const auto &g : guessers)
        QObject::disconnect(&g->socket, &QTcpSocket::disconnected, nullptr, nullptr);
    guessers.clear();
    const qint64 bound = 200 * 1024;
    printMemory("fresh login names to three projects", *demo.host, grown, bound);
    qInfo("%d wrong logins with new 60 000-character names answered from %d addresses in %lld s; the right password "
          "answered after %lld ms at most",
          answered, projects * perProject, timer.elapsed() / 1000, slowest);
    QVERIFY2(answered >= wanted, "the wrong logins were not answered");
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// Wrong relayed logins go through the login guard as LAN logins do, keyed
// by the relayed client's number and name: of a burst of 40, the free ones
// and the first delayed one are answered, the rest dropped while that answer
// waits (the client sends again); the right password under another number
// is answered at once.
void tst_HostileLogins::relayedGuesserBraked()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const auto answersTo = [&relay](int client, int from) {
        int n = 0;
        for (int i = from; i < relay.size(); ++i) {
            const QJsonObject e = relay.events().at(i);
            n += e.value("event") == "toClient" && e.value("client") == client ? 1 : 0;
        }
        return n;
    };
    const int from = relay.size();
    relay.command(QStringLiteral("burst 40 9 2 1 ")
                  + QString::fromUtf8(ClientSession::loginJson("admin", "guess", "6.1")));
    // Once the right password under number 10 is answered, the burst before it has been handled.
    relay.command(QStringLiteral("client 10 2 1 ") + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
    const QJsonObject reply = relay.waitFor(
        [](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == 10; }, 30000, from);
    QVERIFY2(!reply.isEmpty(), "the right password got no answer");
    QCOMPARE(reply.value("code").toInt(), 2);
    // The first delayed answer comes after its wait; nothing more comes after it.
    QVERIFY(QTest::qWaitFor([&] { return answersTo(9, from) >= LoginGuard::freeFailures + 1; }, 30000));
    QTest::qWait(LoginGuard::firstDelayMs * 2);
    const int answered = answersTo(9, from);
    qInfo("%d of 40 wrong relayed logins in one burst answered", answered);
    QVERIFY2(answered <= LoginGuard::freeFailures + 1, qPrintable(QString::number(answered)));
    QVERIFY(demo.host->stop());
    relay.stop();
}

// A relayed packet is judged by its sender and code before it is inflated:
// one of a client that never logged in is dropped unread, one of a client
// logged in meets the LAN request bound, so one packet of about 250 KB that
// inflates to 250 MB costs the host next to nothing either way.
void tst_HostileLogins::relayedPacketsJudgedFirst()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const qint64 peakBefore = demo.host->peakKb();
    const auto loginOf = [&relay](int client) {
        const int from = relay.size();
        relay.command(QStringLiteral("client %1 2 1 ").arg(client)
                      + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
        return relay.waitFor([client](const QJsonObject &e) {
            return e.value("event") == "toClient" && e.value("client") == client;
        }, 60000, from).value("code").toInt();
    };
    constexpr int bombBytes = 250 * 1000 * 1000;
    // A client the host does not know; a login answered after it shows it was handled.
    relay.command(QStringLiteral("zeros 77 19 1 %1").arg(bombBytes));
    QCOMPARE(loginOf(10), 2);
    const qint64 grownUnknown = demo.host->peakKb() - peakBefore;
    // The same from the client logged in just now.
    relay.command(QStringLiteral("zeros 10 19 2 %1").arg(bombBytes));
    QCOMPARE(loginOf(11), 2);
    const qint64 grown = demo.host->peakKb() - peakBefore;
    printMemory("one relayed packet that inflates to 250 MB, unknown client", *demo.host, grownUnknown, 32 * 1024);
    const qint64 bound = LanExchange::maxRequestPayloadSize / 1024 + 32 * 1024;
    printMemory("the same from a client logged in", *demo.host, grown, bound);
    QVERIFY2(grownUnknown < 32 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grownUnknown)));
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    const QString log = textLog(demo.appDir(), QStringLiteral("Demo"));
    QVERIFY(log.contains(QStringLiteral("the client is not logged in")));
    QVERIFY(log.contains(QStringLiteral("does not inflate within %1 bytes").arg(LanExchange::maxRequestPayloadSize)));
    QVERIFY(demo.host->alive());
    QVERIFY(demo.host->stop());
    relay.stop();
}

// Logins that wait for another answer to their name hold what was read of
// them; the room's byte budget counts it, so that connections guessing one
// long name each cost the host what the budget allows, not a login apiece.
void tst_HostileLogins::parkedLoginsInRoomBudget()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int addresses = 4;
    constexpr int perAddress = TcpServer::maxPendingLogins / addresses;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int a = 0; a < addresses; ++a) {
        const QString from = QStringLiteral("127.0.0.%1").arg(2 + a);
        const QByteArray login = Wire::tcpFrame(
            wireHeader(2, 1, 0), ClientSession::loginJson(from + QString(60000, QLatin1Char('a')), "guess", "6.1"));
        for (int i = 0; i < perAddress; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(from), 0))
                continue;
            socket->connectToHost(QHostAddress::LocalHost, demo.tcpPort());
            socket->write(login);
            sockets.push_back(std::move(socket));
        }
    }
    QCOMPARE(int(sockets.size()), addresses * perAddress);
    // Once the first answers that waited have come, the logins behind them are read.
    const auto answered = [&] {
        int n = 0;
        for (const auto &socket : sockets)
            n += socket->bytesAvailable() > 0 ? 1 : 0;
        return n;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(answered() >= addresses * (LoginGuard::freeFailures + 1) || !demo.host->alive(),
                              demo.host->output.constData(), TestWaits::answerMs);
    QVERIFY2(demo.host->alive(), demo.host->output.constData());
    QTest::qWait(LoginGuard::firstDelayMs * 4);
    const qint64 grown = demo.host->peakKb() - peakBefore;
    // Another address logs in meanwhile.
    QTcpSocket honest;
    QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
    honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort());
    QVERIFY(honest.waitForConnected(5000));
    honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer answer;
    answer.start();
    while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
        takeFrames(honest, buffer, &frames, 20);
    QVERIFY2(!frames.isEmpty(), "the right password got no answer");
    QCOMPARE(int(frames.first().header.code), 2);
    qInfo("the right password from another address answered in %lld ms", answer.elapsed());
    const qint64 bound = 72 * 1024;
    printMemory("logins of one long name each parked from 4 addresses", *demo.host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// One name guessed from many addresses, each waiting for its answer before
// its next guess: the name's wrong answers leave one at a time however many
// addresses share them, while its right password from another address is
// answered at once.
void tst_HostileLogins::oneNameGuessedFromManyAddresses()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    constexpr int addresses = 100;
    PasswordGuessers guessers(demo.tcpPort(), loopbackRange(0, addresses), QStringLiteral("admin"));
    QCOMPARE(guessers.size(), addresses);
    // Past the name's free failures before the count begins.
    QVERIFY(QTest::qWaitFor([&] { return guessers.answered > LoginGuard::freeFailures; }, TestWaits::answerMs));
    const QByteArray right = ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("6.1"));
    const int before = guessers.answered;
    QElapsedTimer window;
    window.start();
    qint64 slowestMs = 0;
    for (int round = 0; round < 4; ++round) {
        QTest::qWait(1500);
        int code = 0;
        const qint64 ms = tcpLoginMs(demo.tcpPort(), QStringLiteral("127.0.0.250"), right, 10000, &code);
        QVERIFY2(ms >= 0, "the right password got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
    }
    const int wrong = guessers.answered - before;
    const qint64 windowMs = window.elapsed();
    qInfo("%d wrong answers for one name to %d addresses in %lld ms; the right password answered in %lld ms at most",
          wrong, addresses, windowMs, slowestMs);
    QVERIFY2(wrong <= windowMs / LoginGuard::nameAnswerSpacingMs + 4, qPrintable(QString::number(wrong)));
    QVERIFY2(slowestMs < 2000, qPrintable(QString::number(slowestMs)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// A relayed guesser that comes back under a new number each time: the
// name's brake follows it over the relay as over the LAN.
void tst_HostileLogins::relayedGuesserUnderNewNumbers()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const auto wrongAnswers = [&relay](int from) {
        int n = 0;
        for (int i = from; i < relay.size(); ++i) {
            const QJsonObject e = relay.events().at(i);
            const int client = e.value("client").toInt();
            n += e.value("event") == "toClient" && client >= 1 && client <= 250 ? 1 : 0;
        }
        return n;
    };
    const int from = relay.size();
    QElapsedTimer timer;
    timer.start();
    int sent = 0;
    int counted = -1;
    qint64 countFromMs = 0;
    while (timer.elapsed() < 10000) {
        for (int i = 0; i < 4; ++i, ++sent) {
            relay.command(QStringLiteral("client %1 2 1 ").arg(1 + sent % 250)
                          + QString::fromUtf8(ClientSession::loginJson(QStringLiteral("admin"),
                                                                       QStringLiteral("guess%1").arg(sent), "6.1")));
        }
        QTest::qWait(10);
        // The count begins once the name's free failures are spent.
        if (counted < 0 && wrongAnswers(from) > LoginGuard::freeFailures) {
            counted = wrongAnswers(from);
            countFromMs = timer.elapsed();
        }
    }
    QVERIFY2(counted >= 0, "no wrong answer came");
    const int beforeHonest = relay.size();
    relay.command(QStringLiteral("client 252 2 1 ") + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
    const QJsonObject reply = relay.waitFor(
        [](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == 252; }, 30000,
        beforeHonest);
    const qint64 windowMs = timer.elapsed() - countFromMs;
    const int wrong = wrongAnswers(from) - counted;
    qInfo("%d relayed logins under numbers 1-250, %d wrong answers in %lld ms", sent, wrong, windowMs);
    QVERIFY2(!reply.isEmpty(), "the right password got no answer");
    QCOMPARE(reply.value("code").toInt(), 2);
    QVERIFY2(wrong <= windowMs / LoginGuard::nameAnswerSpacingMs + 4, qPrintable(QString::number(wrong)));
    QVERIFY(demo.host->stop());
    relay.stop();
}

void tst_HostileLogins::loginBucketSharedPerAddress_data()
{
    QTest::addColumn<bool>("tcp");
    // DTLS: logins that are all accepted (a project without users).
    QTest::newRow("dtls, logins") << false;
    // TCP: logins of a version the project refuses.
    QTest::newRow("tcp, refused versions") << true;
}

// Eight addresses logging in as fast as they are answered: each takes only
// its share of the logins checked in all, and a fresh login from another
// address is answered within 2 s.
void tst_HostileLogins::loginBucketSharedPerAddress()
{
    QFETCH(bool, tcp);
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), tcp));
    {
        QSettings ini(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("KivoVer"), QStringLiteral("6.1.3"));
        // The peers' logins take a few numbers, not all: what they drain is the logins' bucket.
        ini.setValue(QStringLiteral("SessionsPerAddress"), 4);
    }
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = tcp ? host.tcpPort(QStringLiteral("Open")) : host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    constexpr int addresses = 8;
    const QStringList from = loopbackRange(0, addresses) + loopbackRange(0, addresses);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, sent{0};
    std::vector<std::unique_ptr<QThread>> floods;
    std::unique_ptr<PasswordGuessers> refusedVersions;
    if (tcp) {
        refusedVersions = std::make_unique<PasswordGuessers>(port, from, QString(), QStringLiteral("5.0"), 16);
        QCOMPARE(refusedVersions->size(), 2 * addresses);
        QVERIFY(QTest::qWaitFor([&] { return refusedVersions->answered > 64; }, TestWaits::answerMs));
    } else {
        // Two threads of eight sessions each.
        for (int t = 0; t < 2; ++t) {
            floods.emplace_back(QThread::create([&, t] {
                std::vector<std::unique_ptr<ClientSession>> sessions;
                for (const QString &address : from.mid(8 * t, 8)) {
                    auto s = std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
                    s->bindAddress = QHostAddress(address);
                    QString error;
                    if (s->open(TestWaits::sessionOpenMs, &error)) {
                        sessions.push_back(std::move(s));
                        ++opened;
                    }
                }
                // A few thousand logins a second in all, many times what the
                // host checks in all.
                quint8 number = 0;
                while (!stop) {
                    for (const auto &s : sessions) {
                        s->send(wireHeader(2, ++number, 0), openLogin);
                        ++sent;
                    }
                    if (number % 64 == 0) {
                        for (const auto &s : sessions)
                            s->takeIn();
                    }
                    QThread::usleep(2000);
                }
            }));
            floods.back()->start();
        }
        QVERIFY(QTest::qWaitFor([&] { return opened == int(from.size()); }, TestWaits::answerMs));
        QTest::qWait(2000);
    }
    const auto cleanup = qScopeGuard([&] {
        stop = true;
        for (auto &flood : floods)
            flood->wait();
    });

    qint64 slowestMs = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        qint64 ms = -1;
        int code = 0;
        if (tcp) {
            ms = tcpLoginMs(port, QStringLiteral("127.0.0.250"), openLogin, 10000, &code);
        } else {
            ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.250"));
            QString error;
            QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
            // As the client program does, it sends its login again while no
            // answer comes (a datagram the host had no room for is lost).
            ClientSession::Packet reply;
            clock.start();
            while (ms < 0 && clock.elapsed() < 10000) {
                QVERIFY(honest.send(wireHeader(2, 1, 0), openLogin));
                if (honest.next(&reply, 500, [](const ClientSession::Packet &p) {
                        return p.header.code == 2 || p.header.code < 0;
                    })) {
                    ms = clock.elapsed();
                    code = reply.header.code;
                    if (code != 2)
                        qInfo("refused: %s", reply.payload.left(200).constData());
                }
            }
            honest.close();
        }
        QVERIFY2(ms >= 0, "the fresh login got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
        QTest::qWait(500);
    }
    qInfo("a fresh login beside %d peers on %d addresses answered in %lld ms at most (%d logins sent by the peers)",
          int(from.size()), addresses, slowestMs, tcp ? refusedVersions->answered : sent.load());
    QVERIFY2(slowestMs < 2000, qPrintable(QString::number(slowestMs)));
    stop = true;
    for (auto &flood : floods)
        flood->wait();
    refusedVersions.reset();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Guessers on the honest user's own address, guessing the same name: the
// right password from that address is answered within one pending delay.
void tst_HostileLogins::guesserOnTheHonestAddress()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const QString shared = QStringLiteral("127.0.0.60");
    PasswordGuessers guessers(demo.tcpPort(), {shared, shared, shared, shared}, QStringLiteral("admin"));
    QCOMPARE(guessers.size(), 4);
    // On until the address's answers wait the longest delay.
    const LoginGuard guard;
    int failures = 0;
    while (guard.delayFor(failures + 1) < LoginGuard::maxDelayMs)
        ++failures;
    QVERIFY(QTest::qWaitFor([&] { return guessers.answered >= failures; }, TestWaits::answerMs));
    const QByteArray right = ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("6.1"));
    qint64 slowestMs = 0;
    for (int round = 0; round < 3; ++round) {
        int code = 0;
        const qint64 ms = tcpLoginMs(demo.tcpPort(), shared, right, 3 * LoginGuard::maxDelayMs, &code);
        qInfo("round %d: the right password on the guessers' address answered in %lld ms (%d wrong answers so far)",
              round, ms, guessers.answered);
        QVERIFY2(ms >= 0, "the right password got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
    }
    QVERIFY2(slowestMs <= LoginGuard::maxDelayMs + 1000, qPrintable(QString::number(slowestMs)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

QTEST_GUILESS_MAIN(tst_HostileLogins)
#include "tst_hostile-logins.moc"
