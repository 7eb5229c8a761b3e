// The relay link on its own, against a project side of the test and kivo-relay
// doubles: the rotation, the dock, its losses, relayed logins and requests,
// the statement templates and the TCP link.

#include "FreeRelayPort.h"
#include "KSqlite.h"
#include "LanExchange.h"
#include "RelayDoubleProcess.h"
#include "RelayHost.h"
#include "RelayLink.h"
#include "Settings.h"
#include "TcpKeepAlive.h"
#include "TestWaits.h"
#include "VirtClient.h"
#include "statementShapes.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The connected TCP sockets of this process whose peer is on the loopback,
// each with its keep-alive idle time, or -1 where the keep-alive is off.
QList<int> loopbackKeepAliveIdle()
{
    QList<int> idle;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in peer = {};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 || peer.sin_family != AF_INET
            || ntohl(peer.sin_addr.s_addr) >> 24 != 127)
            continue;
        int on = 0, secs = 0;
        length = sizeof on;
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
        length = sizeof secs;
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, &length);
        idle << (on ? secs : -1);
    }
    return idle;
}

const QString pskHex = QStringLiteral("5a17c0de93e7");

struct MonitorLine {
    QString event;
    QString info;
    QDateTime at;
};

// The project manager's side as the link sees it: ports, the project settings
// and a relayed-client table whose logins count users through the relay's
// "S_SC" template on a real database, as the login does.
class TestHost : public RelayHost
{
public:
    explicit TestHost(const QString &projectDir)
        : settingsPath(QDir(projectDir).filePath(QStringLiteral("Kivo6_1.ini")))
        , dbPath(QDir(projectDir).filePath(QStringLiteral("users.kdb")))
    {
        KSqlite::registerDriver();
        db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName),
                                       QStringLiteral("relaytest"));
        db.setDatabaseName(dbPath);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t5 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 TEXT)"));
        q.exec(QStringLiteral("INSERT INTO t5 (f1, f2) VALUES ('anna', 'secret')"));
    }
    ~TestHost() override
    {
        qDeleteAll(clients);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("relaytest"));
    }

    QString relayProjectName() const override { return QStringLiteral("Demo"); }
    QString relayProjectTag() const override { return QStringLiteral("#1"); }
    quint16 relayDtlsServerPort() const override { return 40111; }
    quint16 relayLanTcpPort() const override { return 40112; }
    quint16 relayFileServerPort() const override { return 40113; }
    QString relayStorageCredentials() const override { return {}; }
    QString relayProjectSettingsPath() const override { return settingsPath; }
    bool relayIsStopped() const override { return false; }

    VirtClient *relayedClient(quint8 number) const override { return clients.value(number); }
    QList<quint8> relayedClientNumbers() const override { return clients.keys(); }
    exchangeState &relayedExchange(const VirtClient *client) override { return exchanges[client]; }
    void cleanMidClient(quint8 number, bool informRelay, bool removed) override
    {
        cleaned << number;
        VirtClient *client = clients.take(number);
        exchanges.remove(client);
        delete client;
    }
    void relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber) override
    {
        const QJsonObject request = QJsonDocument::fromJson(payload).object();
        const stringCipher cipher(usefulFunctions::programCipherKey());
        const QString countTemplate =
            cipher.decryptText(link->statementTemplates().value(QStringLiteral("S_SC")));
        bool accepted = false;
        if (!countTemplate.isEmpty()) {
            QSqlQuery q(db);
            q.prepare(countTemplate.arg(QStringLiteral("t5"))
                      + QStringLiteral(" WHERE (f1 = ?) AND (f2 = ?)"));
            q.addBindValue(request.value(QStringLiteral("Login")).toString());
            q.addBindValue(request.value(QStringLiteral("Password")).toString());
            accepted = q.exec() && q.next() && q.value(0).toInt() > 0;
        }
        if (!accepted) {
            link->sendToClient(record->clientId, -100, packetNumber, "Wrong login", 1);
            delete record;
            return;
        }
        record->login = request.value(QStringLiteral("Login")).toString();
        clients.insert(record->clientId, record);
        link->sendToClient(record->clientId, 2, packetNumber,
                           QByteArray("{\"CID\":\"") + QByteArray::number(record->clientId) + "\"}", 1);
    }
    void processRequest(quint8 number, bool relayed, int code, quint8 packetNumber,
                        const QByteArray &payload) override
    {
        requests << QVariantList{number, relayed, code, packetNumber, payload};
        link->sendToClient(number, code, packetNumber, "reply:" + payload, 1);
    }
    void relayedClientParamsChanged(VirtClient *) override {}
    void relayedChunksPending() override {}
    void startIdleCleanup(int intervalMs) override { idleCleanupMs = intervalMs; }

    RelayLink *link = nullptr;
    QString settingsPath;
    QString dbPath;
    QSqlDatabase db;
    QMap<quint8, VirtClient *> clients;
    QHash<const VirtClient *, exchangeState> exchanges;
    QList<quint8> cleaned;
    QList<QVariantList> requests;
    int idleCleanupMs = 0;
};

} // namespace

class RelayLinkTest : public QObject
{
    Q_OBJECT

private:
    // An application folder with a project folder; `extra` goes into the
    // manager's settings file.
    void makeApp(const QVariantHash &extra)
    {
        m_dir.reset(new QTemporaryDir);
        QDir(m_dir->path()).mkpath(QStringLiteral("Project/Demo"));
        QSettings file(QDir(m_dir->path()).filePath(QStringLiteral("Kivo6_1.ini")),
                       QSettings::IniFormat);
        file.setValue(QStringLiteral("psk"), pskHex);
        // The default connect time-out: handshakes under the sanitizers and
        // a loaded machine need it. Tests that wait for it set a shorter one.
        file.setValue(QStringLiteral("wait"), 5);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            file.setValue(it.key(), it.value());
        file.sync();
    }
    QString appDir() const { return m_dir->path(); }
    QString projectDir() const { return QDir(m_dir->path()).filePath(QStringLiteral("Project/Demo")); }

    void makeLink()
    {
        Settings::setDirectory(appDir());
        Settings settings;
        settings.load();
        m_host.reset(new TestHost(projectDir()));
        RelayLink::Config config = RelayLink::configFrom(settings);
        // Its debug lines tell what it did with a packet it did not take.
        config.verbose = true;
        m_link.reset(new RelayLink(m_host.get(), config));
        m_host->link = m_link.get();
        m_clock = QDateTime(QDate(2026, 3, 2), QTime(10, 0));
        m_link->setClock([this] { return m_clock; });
        m_lines.clear();
        m_debug.clear();
        connect(m_link.get(), &RelayLink::monitorLine, this,
                [this](const QString &event, const QString &info) {
                    m_lines << MonitorLine{event, info, m_clock};
                });
        connect(m_link.get(), &RelayLink::debugLine, this, [this](const QString &text) { m_debug << text; });
    }
    bool waitDebugLine(const QString &text)
    {
        return QTest::qWaitFor([&] {
            return std::any_of(m_debug.cbegin(), m_debug.cend(), [&](const QString &l) { return l.contains(text); });
        }, TestWaits::answerMs);
    }
    int lineIndex(const QString &event) const
    {
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines.at(i).event == event)
                return i;
        }
        return -1;
    }
    static QString oneRelay(const QString &address)
    {
        return stringCipher(usefulFunctions::programCipherKey()).encryptText(address);
    }
    // Relay doubles on 127.0.0.1 and 127.0.0.2 of one app folder.
    struct TwoRelays {
        explicit TwoRelays(const QString &app)
            : first(app, {QStringLiteral("--address"), QStringLiteral("127.0.0.1")}),
              second(app, {QStringLiteral("--address"), QStringLiteral("127.0.0.2")})
        {
        }
        RelayDoubleProcess first;
        RelayDoubleProcess second;
    };
    // Both answer 1 and no "LMI" is stored yet: the rotation docks the new link at the second.
    bool dockAtSecond(TwoRelays &relays)
    {
        if (!relays.first.waitReady() || !relays.second.waitReady())
            return false;
        makeLink();
        return dock(relays.second);
    }
    // Greets, docks and waits for the connected state.
    bool dock(RelayDoubleProcess &relay)
    {
        m_link->launch();
        // Handshakes, the connect wait and the dock answer.
        (void)QTest::qWaitFor([this] { return m_link->status() == Enums::TS_Connected; }, TestWaits::answerMs);
        // The double's output may trail the link's state.
        const bool ok = m_link->status() == Enums::TS_Connected
            && relay.waitFor(QStringLiteral("dock"), TestWaits::answerMs);
        if (!ok) {
            for (const QJsonObject &e : relay.events())
                qWarning("relay: %s", QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
            for (const MonitorLine &l : m_lines)
                qWarning("monitor: %s | %s", qPrintable(l.event), qPrintable(l.info));
            qWarning("status %d, answers %d", int(m_link->status()), int(m_link->helloAnswers().size()));
        }
        return ok;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<RelayLink> m_link;
    QDateTime m_clock;
    QList<MonitorLine> m_lines;
    QStringList m_debug;

private slots:
    void cleanup()
    {
        m_link.reset();
        m_host.reset();
        m_dir.reset();
    }

    void rotation_data()
    {
        QTest::addColumn<int>("last");
        QTest::addColumn<QList<int>>("candidates");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("default LMI prefers the second") << 0 << QList<int>{0, 1} << 2 << 1;
        QTest::newRow("after the second comes the first") << 1 << QList<int>{0, 1} << 2 << 0;
        QTest::newRow("only one candidate") << 0 << QList<int>{0} << 2 << 0;
        QTest::newRow("no LMI stored yet") << -1 << QList<int>{0, 1, 2} << 3 << 0;
        QTest::newRow("fourth entry is reached") << 2 << QList<int>{3} << 4 << 3;
        QTest::newRow("wraps past the fourth") << 3 << QList<int>{0, 3} << 4 << 0;
        QTest::newRow("stored index out of range") << 9 << QList<int>{1} << 2 << 1;
        QTest::newRow("negative stored index") << -7 << QList<int>{0, 1} << 2 << 0;
    }

    void rotation()
    {
        QFETCH(int, last);
        QFETCH(QList<int>, candidates);
        QFETCH(int, count);
        QFETCH(int, expected);
        QCOMPARE(RelayLink::nextRelayIndex(last, candidates, count), expected);
    }

    void shapes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        const QHash<QString, QString> reference = statementShapes::referenceTemplates();
        for (const QString &key : statementShapes::keys())
            QTest::newRow(qPrintable(QStringLiteral("reference ") + key)) << key << reference.value(key) << true;
        QTest::newRow("count, other spacing") << "S_SC" << "select count( * )  from %1" << true;
        QTest::newRow("count with a second statement")
            << "S_SC" << "SELECT COUNT(*) FROM %1; DELETE FROM t5" << false;
        QTest::newRow("count of another table") << "S_SC" << "SELECT COUNT(*) FROM t5" << false;
        QTest::newRow("update that sets values itself")
            << "S_U" << "UPDATE %1 SET f1 = 'x', " << false;
        QTest::newRow("delete without condition") << "S_D2" << "DELETE FROM %1" << false;
        QTest::newRow("select into insert") << "S_I" << "INSERT INTO %1 (%2) SELECT %3" << false;
        QTest::newRow("template under the wrong key") << "S_S1" << "SELECT COUNT(*) FROM %1" << false;
        QTest::newRow("unknown key") << "S_X" << "SELECT %2 FROM %1" << false;
        QTest::newRow("empty text") << "S_S2" << "" << false;
    }

    void shapes()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, fits);
        QCOMPARE(statementShapes::fits(key, text), fits);
    }

    // Both relays answer 1: the rotation picks the second (no "LMI" yet), the
    // project docks there with its real ports and remembers the choice.
    void docksAtTheChosenRelay()
    {
        makeApp({{QStringLiteral("udp"), freeRelayPort(false)}});
        TwoRelays relays(appDir());
        RelayDoubleProcess &first = relays.first;
        RelayDoubleProcess &second = relays.second;
        QVERIFY(dockAtSecond(relays));

        QCOMPARE(m_link->currentRelay(), QStringLiteral("127.0.0.2"));
        QCOMPARE(first.count(QStringLiteral("dock")), 0);
        QVERIFY(first.count(QStringLiteral("hello")) == 1 && second.count(QStringLiteral("hello")) == 1);
        const QJsonObject hello = second.waitFor(QStringLiteral("hello"), 0) ? second.events().at(second.lastIndex()) : QJsonObject();
        const QJsonObject helloPayload = hello.value("payload").toObject();
        QCOMPARE(helloPayload.value("N").toString(), QStringLiteral("Demo"));
        QCOMPARE(helloPayload.value("LPT").toString(), QStringLiteral("40111"));
        QCOMPARE(helloPayload.value("V").toString(), QStringLiteral("6.1.3"));

        QVERIFY(second.waitFor(QStringLiteral("dock"), 0));
        const QJsonObject dockJson = second.events().at(second.lastIndex()).value("payload").toObject();
        QCOMPARE(dockJson.value("LPT").toString(), QStringLiteral("40111"));
        QCOMPARE(dockJson.value("FP").toString(), QStringLiteral("40113"));
        QVERIFY(!dockJson.contains("LPU"));
        QCOMPARE(dockJson.value("V").toString(), QStringLiteral("6.1"));
        QCOMPARE(dockJson.value("VF").toString(), QStringLiteral("6.1.3"));
        QVERIFY(dockJson.contains("L4") && dockJson.contains("L6"));

        QSettings project(m_host->settingsPath, QSettings::IniFormat);
        QCOMPARE(project.value(QStringLiteral("Properties/LMI")).toInt(), 2);
        const int connected = lineIndex(QStringLiteral("Connected to host server (DTLS)"));
        QVERIFY(connected >= 0);
        QCOMPARE(m_lines.at(connected).info, QStringLiteral("2. 1+ "));
        QCOMPARE(m_host->idleCleanupMs, 10000);
        QVERIFY(m_link->heartbeatActive());
        // Templates are kept as they came: enciphered.
        QCOMPARE(m_link->statementTemplates().size(), 7);
        QVERIFY(m_link->statementTemplates().value("S_SC") != statementShapes::referenceTemplates().value("S_SC"));

        // A docked link is not restarted: an attempt would start its connect wait at once.
        m_link->launch();
        QVERIFY(!m_link->connectTimerActive());
        QCOMPARE(int(m_link->status()), int(Enums::TS_Connected));

        // A heartbeat goes out and its answer counts.
        m_link->heartbeatTick();
        QVERIFY(second.waitFor(QStringLiteral("heartbeat"), TestWaits::answerMs));
        QCOMPARE(second.count(QStringLiteral("hello")), 1);

        // The stop notice names the project.
        m_link->shutdown();
        QVERIFY(second.waitFor(QStringLiteral("leave"), TestWaits::answerMs));
        QCOMPARE(second.events().at(second.lastIndex()).value("payload").toObject(),
                 QJsonObject({{"N", "Demo"}}));
        m_link->closeLinks();
    }

    // Docked at the second relay, the link keeps its choice when the first
    // relay's hello answer comes only now (its handshake was late) or the
    // connect time-out that a late handshake restarts runs out: it docks at no
    // other relay and the stored index stays that of the second.
    void lateHelloKeepsTheDock_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("late hello answer") << true;
        QTest::newRow("connect time-out after the dock") << false;
    }

    void lateHelloKeepsTheDock()
    {
        QFETCH(bool, answer);
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port}});
        TwoRelays relays(appDir());
        RelayDoubleProcess &first = relays.first;
        RelayDoubleProcess &second = relays.second;
        QVERIFY(dockAtSecond(relays));
        const auto storedIndex = [this] {
            return QSettings(m_host->settingsPath, QSettings::IniFormat).value(QStringLiteral("Properties/LMI")).toInt();
        };
        QCOMPARE(storedIndex(), 2);

        if (answer) {
            const packetUdp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0, QByteArrayLiteral("1"));
            m_link->readRelayDatagram(packetUdp::toDatagrams(hello, 1, 100).first(), QStringLiteral("127.0.0.1"),
                                      port);
        } else {
            m_link->midTimeout();
        }
        QCOMPARE(m_link->currentRelay(), QStringLiteral("127.0.0.2"));
        QCOMPARE(int(m_link->status()), int(Enums::TS_Connected));
        // No dock request went out: it would have started the dock's repeat.
        QVERIFY(!m_link->dockPending());
        // A heartbeat after it still reaches the second relay; the first saw no dock.
        m_link->heartbeatTick();
        QVERIFY(second.waitFor(QStringLiteral("heartbeat"), TestWaits::answerMs));
        QCOMPARE(storedIndex(), 2);
        m_link->shutdown();
        QVERIFY(second.waitFor(QStringLiteral("leave"), TestWaits::answerMs));
        QCOMPARE(first.count(QStringLiteral("dock")), 0);
        m_link->closeLinks();
    }

    void accessDenied()
    {
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port}});
        RelayDoubleProcess relays(appDir(), {QStringLiteral("--hello"), QStringLiteral("0")});
        QVERIFY(relays.waitReady());
        makeLink();
        QSignalSpy connecting(m_link.get(), &RelayLink::hostConnecting);
        m_link->launch();
        QTRY_VERIFY_WITH_TIMEOUT(
            lineIndex(QStringLiteral("Connect to host server failed (DTLS): Access denied")) >= 0,
            TestWaits::answerMs);
        const MonitorLine line =
            m_lines.at(lineIndex(QStringLiteral("Connect to host server failed (DTLS): Access denied")));
        QCOMPARE(line.info, QStringLiteral("1- 2- "));
        QCOMPARE(int(m_link->status()), int(Enums::TS_Stopped));
        QVERIFY(!m_link->heartbeatActive());
        QVERIFY(!m_link->connectTimerActive());
        QVERIFY(!connecting.isEmpty() && connecting.last().at(0).toInt() == 0);

        // No further attempt: ticks start no connect wait and no hello follows.
        QTRY_COMPARE_WITH_TIMEOUT(relays.count(QStringLiteral("hello")), 2, TestWaits::answerMs);
        for (int i = 0; i < 3; ++i) {
            m_clock = m_clock.addSecs(5);
            m_link->heartbeatTick();
            QVERIFY(!m_link->connectTimerActive());
        }
        QCOMPARE(int(m_link->status()), int(Enums::TS_Stopped));
        QCOMPARE(relays.count(QStringLiteral("hello")), 2);
    }

    // No answer at all: one failure line, autoconnect, retries on ticks.
    void noAnswerFallsBackToAutoconnect()
    {
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port}, {QStringLiteral("wait"), 2}});
        RelayDoubleProcess relays(appDir(), {QStringLiteral("--hello"), QStringLiteral("none")});
        QVERIFY(relays.waitReady());
        makeLink();
        m_link->launch();
        QTRY_COMPARE_WITH_TIMEOUT(int(m_link->status()), int(Enums::TS_Reconnecting), TestWaits::answerMs);
        QVERIFY(lineIndex(QStringLiteral("Connect to host server failed (DTLS)")) >= 0);
        QVERIFY(lineIndex(QStringLiteral("Start autoconnect")) >= 0);
        const int lines = m_lines.size();
        const int from = relays.size();
        m_link->heartbeatTick();
        QVERIFY(relays.waitFor(QStringLiteral("hello"), TestWaits::answerMs, from));
        QTRY_VERIFY_WITH_TIMEOUT(!m_link->connectTimerActive(), TestWaits::answerMs);
        QCOMPARE(m_lines.size(), lines);   // retries are silent
    }

    // Reconnecting, a tick that comes while a dock request waits for its
    // answer leaves that dock alone: starting afresh would close the
    // association the answer comes on, and a relay slower than the tick
    // would never be docked at.
    void tickWhileDockingKeepsTheDock()
    {
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port},
                 {QStringLiteral("wait"), 30},
                 {QStringLiteral("RelaysDtls"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), {});
        QVERIFY(relay.waitReady());
        makeLink();
        // A first attempt that ran out: autoconnect, driven by the ticks.
        m_link->midTimeout();
        QCOMPARE(int(m_link->status()), int(Enums::TS_Reconnecting));
        int from = relay.size();
        relay.command(QStringLiteral("dock off"));
        QVERIFY(relay.waitFor(QStringLiteral("done"), TestWaits::answerMs, from));

        m_link->heartbeatTick();
        QVERIFY(relay.waitFor(QStringLiteral("dock"), TestWaits::answerMs, from));
        QVERIFY(m_link->dockPending());
        const int hellos = relay.count(QStringLiteral("hello"));
        for (int i = 0; i < 3; ++i) {
            m_link->heartbeatTick();
            QVERIFY(m_link->dockPending());
            QVERIFY(!m_link->connectTimerActive());
        }
        from = relay.size();
        relay.command(QStringLiteral("dock on"));
        QVERIFY(relay.waitFor(QStringLiteral("done"), TestWaits::answerMs, from));
        QTRY_COMPARE_WITH_TIMEOUT(int(m_link->status()), int(Enums::TS_Connected), TestWaits::answerMs);
        QCOMPARE(relay.count(QStringLiteral("hello")), hellos);
        QCOMPARE(m_link->currentRelay(), QStringLiteral("127.0.0.1"));
        QCOMPARE(QSettings(m_host->settingsPath, QSettings::IniFormat).value(QStringLiteral("Properties/LMI")).toInt(), 1);
    }

    void linkLossAfterThirtySeconds()
    {
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port},
                 {QStringLiteral("RelaysDtls"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), {});
        QVERIFY(relay.waitReady());
        makeLink();
        QVERIFY(dock(relay));
        relay.command(QStringLiteral("client 7 2 1 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host->clients.contains(7), TestWaits::answerMs);

        // One answered heartbeat, then silence.
        m_clock = m_clock.addSecs(5);
        m_link->heartbeatTick();
        QTRY_COMPARE_WITH_TIMEOUT(m_link->lastHeartbeatAnswer(), m_clock, TestWaits::answerMs);
        const QDateTime lastAnswer = m_clock;
        const int from = relay.size();
        relay.command(QStringLiteral("heartbeat off"));
        QVERIFY(relay.waitFor(QStringLiteral("done"), TestWaits::answerMs, from));
        const int hellos = relay.count(QStringLiteral("hello"));

        // The loss is judged at a tick, on the link's clock.
        const QString lost = QStringLiteral("Connection with host lost. Start autoconnect");
        for (int i = 0; i < 10 && lineIndex(lost) < 0; ++i) {
            m_clock = m_clock.addSecs(5);
            m_link->heartbeatTick();
        }
        QVERIFY(lineIndex(lost) >= 0);
        // Measured from the answer the link saw last (a real tick may have
        // been answered meanwhile).
        const qint64 silence = m_link->lastHeartbeatAnswer().secsTo(m_lines.at(lineIndex(lost)).at);
        QVERIFY2(silence > 30 && silence <= 35, qPrintable(QString::number(silence)));
        QVERIFY(m_link->lastHeartbeatAnswer() >= lastAnswer);
        QCOMPARE(int(m_link->status()), int(Enums::TS_Reconnecting));
        QVERIFY(m_host->clients.isEmpty());
        QCOMPARE(m_host->cleaned, QList<quint8>{7});

        // The next tick greets again.
        m_clock = m_clock.addSecs(5);
        const int greeted = relay.size();
        m_link->heartbeatTick();
        QVERIFY(relay.waitFor(QStringLiteral("hello"), TestWaits::answerMs, greeted));
        QVERIFY(relay.count(QStringLiteral("hello")) > hellos);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_link->status()), int(Enums::TS_Connected), TestWaits::answerMs);
        QVERIFY(lineIndex(QStringLiteral("Connection with host restored (DTLS)")) >= 0);
    }

    void relayedLoginAndRequests()
    {
        const quint16 port = freeRelayPort(false);
        // The longest connect wait, and the test ends the attempt itself:
        // no new attempt drops the association the first client packet
        // comes by.
        makeApp({{QStringLiteral("udp"), port}, {QStringLiteral("wait"), 30},
                 {QStringLiteral("RelaysDtls"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), {QStringLiteral("--hello"), QStringLiteral("none")});
        QVERIFY(relay.waitReady());
        makeLink();
        m_link->launch();
        QVERIFY(relay.waitFor(QStringLiteral("hello"), TestWaits::answerMs));
        const auto toClient = [](const QJsonObject &e) { return e.value("event") == "toClient"; };

        // Before the dock the relay's client packets are read and not taken.
        relay.command(QStringLiteral("client 7 2 1 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        QVERIFY(waitDebugLine(QStringLiteral("relayed packet 107/2 #1 for client 7 ignored")));
        QVERIFY(relay.waitFor(toClient, 0).isEmpty());
        QVERIFY(m_host->clients.isEmpty());

        const int answering = relay.size();
        relay.command(QStringLiteral("hello 1"));
        QVERIFY(relay.waitFor(QStringLiteral("done"), TestWaits::answerMs, answering));
        m_link->midTimeout();
        QCOMPARE(int(m_link->status()), int(Enums::TS_Reconnecting));
        // Greeted afresh, the one relay answers and the link docks without waiting.
        m_link->heartbeatTick();
        QTRY_COMPARE_WITH_TIMEOUT(int(m_link->status()), int(Enums::TS_Connected), TestWaits::answerMs);

        int from = relay.size();
        relay.command(QStringLiteral("client 7 2 2 {\"Login\":\"anna\",\"Password\":\"wrong\"}"));
        QJsonObject reply = relay.waitFor(toClient, TestWaits::answerMs, from);
        QCOMPARE(reply.value("code").toInt(), -100);

        from = relay.size();
        relay.command(QStringLiteral("client 7 2 3 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        reply = relay.waitFor(toClient, TestWaits::answerMs, from);
        QCOMPARE(reply.value("code").toInt(), 2);
        QCOMPARE(reply.value("client").toInt(), 7);
        QVERIFY(m_host->clients.contains(7));
        // Single-chunk packets are acknowledged to the relay.
        QVERIFY(relay.waitFor([](const QJsonObject &e) { return e.value("event") == "ack" && e.value("pn") == 3; },
                              TestWaits::answerMs, from).value("pn").toInt() == 3);

        from = relay.size();
        relay.command(QStringLiteral("client 7 4 4 1||;L||;0"));
        reply = relay.waitFor(toClient, TestWaits::answerMs, from);
        QCOMPARE(reply.value("code").toInt(), 4);
        QCOMPARE(reply.value("pn").toInt(), 4);
        QCOMPARE(reply.value("text").toString(), QStringLiteral("reply:1||;L||;0"));
        QCOMPARE(m_host->requests.size(), 1);
        QCOMPARE(m_host->requests.first().at(1).toBool(), true);

        // An old packet number is a duplicate; a keep-alive reaches no request.
        // The link reads, acknowledges and hands on a packet in one go on
        // this thread: once the keep-alive's acknowledgement is seen, both
        // have been handled.
        relay.command(QStringLiteral("client 7 4 2 old"));
        relay.command(QStringLiteral("client 7 112 5 ka"));
        QVERIFY(relay.waitFor([](const QJsonObject &e) { return e.value("event") == "ack" && e.value("pn") == 5; },
                              TestWaits::answerMs, from).value("pn").toInt() == 5);
        QCOMPARE(m_host->requests.size(), 1);

        // The relay's client list no longer names 7: it is dropped.
        relay.command(QStringLiteral("clientlist 3,9"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host->clients.isEmpty(), TestWaits::answerMs);

        // A login under a number with a session drops the session unanswered.
        from = relay.size();
        relay.command(QStringLiteral("client 8 2 6 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host->clients.contains(8), TestWaits::answerMs);
        QCOMPARE(relay.waitFor(toClient, TestWaits::answerMs, from).value("pn").toInt(), 6);
        from = relay.size();
        relay.command(QStringLiteral("client 8 2 7 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_host->clients.contains(8), TestWaits::answerMs);
        // Another client's reply goes the same way after any reply to 8.
        relay.command(QStringLiteral("client 9 2 1 {\"Login\":\"anna\",\"Password\":\"secret\"}"));
        QCOMPARE(relay.waitFor(toClient, TestWaits::answerMs, from).value("client").toInt(), 9);
    }

    void templateSetRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        QTest::newRow("unexpected statement")
            << QStringList{QStringLiteral("--template"),
                           QStringLiteral("S_U=UPDATE %1 SET f1 = 1; DROP TABLE t5; UPDATE %1 SET")}
            << QStringLiteral("Statement templates of the host server refused (S_U)");
        QTest::newRow("missing template") << QStringList{QStringLiteral("--omit"), QStringLiteral("S_D2")}
                                          << QString();
        QTest::newRow("stop") << QStringList{QStringLiteral("--stp")} << QString();
    }

    void templateSetRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port},
                 {QStringLiteral("RelaysDtls"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), args);
        QVERIFY(relay.waitReady());
        makeLink();
        m_link->launch();
        QVERIFY(relay.waitFor(QStringLiteral("dock"), TestWaits::answerMs));
        // The dock answer ends the dock's repeat; without one the link would
        // give up after the connect wait and fall back to autoconnect.
        QTRY_VERIFY_WITH_TIMEOUT(!m_link->dockPending(), TestWaits::answerMs);
        QCOMPARE(int(m_link->status()), int(Enums::TS_Stopped));
        QVERIFY(!m_link->heartbeatActive());
        QCOMPARE(m_host->idleCleanupMs, 0);
        QVERIFY(lineIndex(QStringLiteral("Connected to host server (DTLS)")) < 0);
        if (!line.isEmpty()) {
            QVERIFY(lineIndex(line) >= 0);
            QVERIFY(m_link->statementTemplates().isEmpty());
        }
    }

    // The dock response names a second port: the link moves there.
    void movesToTheSecondPort()
    {
        const quint16 port = freeRelayPort(false);
        makeApp({{QStringLiteral("udp"), port},
                 {QStringLiteral("RelaysDtls"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), {QStringLiteral("--second-port")});
        QVERIFY(relay.waitReady());
        makeLink();
        QVERIFY(dock(relay));
        QVERIFY(relay.waitFor(QStringLiteral("moved"), TestWaits::answerMs));
        QCOMPARE(relay.events().at(relay.lastIndex()).value("text").toString(), QStringLiteral("Demo"));
        m_link->heartbeatTick();
        QVERIFY(relay.waitFor([](const QJsonObject &e) {
            return e.value("event") == "heartbeat" && e.value("secondPort").toBool();
        }, TestWaits::answerMs).value("secondPort").toBool());
    }

    // TCP link: the relay's header names the client, and frames that arrive
    // together are all handled at once.
    void tcpLink()
    {
        const quint16 port = freeRelayPort(true);
        makeApp({{QStringLiteral("tcp"), 1},
                 {QStringLiteral("tcpPort"), port},
                 {QStringLiteral("RelaysTcp"), oneRelay(QStringLiteral("127.0.0.1"))}});
        RelayDoubleProcess relay(appDir(), {});
        QVERIFY(relay.waitReady());
        makeLink();
        QVERIFY(dock(relay));
        QVERIFY(lineIndex(QStringLiteral("Connected to host server (TCP)")) >= 0);
        QCOMPARE(m_host->idleCleanupMs, 60000);
        // The link's socket is the one TCP connection of this process: a
        // relay gone without a word is found by the kernel's probes.
        QCOMPARE(loopbackKeepAliveIdle(), QList<int>{TcpKeepAlive::idleSecs});
        QVERIFY(relay.waitFor(QStringLiteral("dock"), 0));
        const QJsonObject dockJson = relay.events().at(relay.lastIndex()).value("payload").toObject();
        QCOMPARE(dockJson.value("LPU").toString(), QStringLiteral("40112"));

        relay.command(QStringLiteral("client 7 2 0 {\"Login\":\"anna\",\"Password\":\"secret\",\"CID\":9}"));
        QTRY_VERIFY_WITH_TIMEOUT(m_host->clients.contains(7), TestWaits::answerMs);
        QVERIFY(!m_host->clients.contains(9));

        const int from = relay.size();
        relay.command(QStringLiteral("burst 3 7 4 1 x"));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->requests.size(), 3, TestWaits::answerMs);
        QCOMPARE(m_host->requests.at(2).at(3).toInt(), 3);
        QVERIFY(relay.waitFor([](const QJsonObject &e) { return e.value("event") == "clientAck"; },
                              TestWaits::answerMs, from)
                    .value("client").toInt() == 7);

        // A keep-alive is acknowledged and dispatched like any other code:
        // what comes back is the dispatch's answer, under its number.
        const int beforeKeepAlive = relay.size();
        relay.command(QStringLiteral("client 7 112 4 ka"));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->requests.size(), 4, TestWaits::answerMs);
        QCOMPARE(m_host->requests.at(3).at(2).toInt(), 112);
        QCOMPARE(m_host->requests.at(3).at(3).toInt(), 4);
        QVERIFY(relay.waitFor([](const QJsonObject &e) { return e.value("event") == "clientAck"; },
                              TestWaits::answerMs, beforeKeepAlive)
                    .value("client").toInt() == 7);
        const QJsonObject answered = relay.waitFor(
            [](const QJsonObject &e) { return e.value("event") == "toClient"; }, TestWaits::answerMs, beforeKeepAlive);
        QCOMPARE(answered.value("text").toString(), QStringLiteral("reply:ka"));
        QCOMPARE(answered.value("pn").toInt(), 4);

        m_link->heartbeatTick();
        QVERIFY(relay.waitFor(QStringLiteral("heartbeat"), TestWaits::answerMs));
    }
};

QTEST_MAIN(RelayLinkTest)
#include "tst_relay-link.moc"
