// A real manager docked at kivo-relay doubles over TCP and DTLS: its relayed
// clients, their logins, requests and sessions, and the relay lane beside the
// LAN clients.

#include "DBManager.h"
#include "DtlsAssociation.h"
#include "FreeRelayPort.h"
#include "PeerLedger.h"
#include "ProcessWait.h"
#include "ProjectServing.h"
#include "RelayDoubleProcess.h"
#include "RelayFrameQueue.h"
#include "RelayedProject.h"
#include "SocketQueues.h"
#include "TestWaits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// The queued replies' bound lowered (share 4 MiB, ceiling 8 MiB), and two
// relayed clients of two logins, 7 and 8.
constexpr qint64 lowReplyShare = 4 * 1024 * 1024;
bool startWithLowReplyShare(RelayedProject &p)
{
    if (!p.start() || !p.login(7, 1, QStringLiteral("admin")) || !p.login(8, 1, QStringLiteral("manager")))
        return false;
    DBManager *manager = p.project.run->manager;
    QMetaObject::invokeMethod(manager, [manager] {
        manager->serving()->ledger().setBound(PeerLedger::ReplyBytes, {2 * lowReplyShare, lowReplyShare, 0});
    }, Qt::BlockingQueuedConnection);
    return true;
}

// Waits until nothing waits for the relay (`queued`, asked in the manager's
// thread) and nothing is charged as queued replies.
bool drainsToNothing(DBManager *manager, const std::function<qint64()> &queued)
{
    return QTest::qWaitFor([&] {
        qint64 left = -1;
        QMetaObject::invokeMethod(manager, [&] {
            left = queued() + manager->serving()->ledger().total(PeerLedger::ReplyBytes);
        }, Qt::BlockingQueuedConnection);
        return left == 0;
    }, TestWaits::answerMs);
}

// Base64 of random bytes: text that compression keeps nearly whole.
QByteArray randomText(int randomBytes)
{
    QByteArray random(randomBytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return random.toBase64();
}

} // namespace

class RelayProjectTest : public QObject
{
    Q_OBJECT

private slots:
    // The real manager (kivo-host over a demo folder) docks at the double, a
    // client logs in on the port the dock request announced, and the stop
    // says goodbye to the relay.
    void managerDocksAndClientLogsIn()
    {
        const quint16 port = freeRelayPort(false);
        QTemporaryDir app;
        QProcess demo;
        demo.start(QStringLiteral(KIVO_BIN_DIR "/kivo-demo"), {app.path()});
        QVERIFY(ProcessWait::ended(demo, TestWaits::answerMs));
        QCOMPARE(demo.exitCode(), 0);
        QString psk;
        {
            QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("udp"), port);
            // Both relays answer, so the choice comes with the second answer;
            // the longest connect wait only keeps a handshake that ends late
            // on a loaded machine from leaving the second relay out of it.
            file.setValue(QStringLiteral("wait"), 30);
            psk = file.value(QStringLiteral("psk")).toString();
        }
        RelayDoubleProcess relays(app.path(), {});
        QVERIFY(relays.waitReady());
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QStringLiteral(KIVO_BIN_DIR "/kivo-host"), {app.path()});
        const QJsonObject dockEvent = relays.waitFor([](const QJsonObject &e) {
            return e.value("event") == "dock" && e.value("payload").toObject().value("N") == "Open";
        }, TestWaits::answerMs);
        QByteArray hostOut = host.readAll();
        QVERIFY2(!dockEvent.isEmpty(), hostOut.constData());
        QCOMPARE(dockEvent.value("relay").toString(), QStringLiteral("127.0.0.2"));
        const QString lanPort = dockEvent.value("payload").toObject().value("LPT").toString();
        const bool stored = QTest::qWaitFor([&] {
            return QSettings(QDir(app.path()).filePath(QStringLiteral("Project/Open/Kivo6_1.ini")),
                             QSettings::IniFormat)
                       .value(QStringLiteral("Properties/LMI"))
                       .toInt()
                == 2;
        }, TestWaits::answerMs);
        if (!stored) {
            for (const QJsonObject &e : relays.events())
                qWarning("relay: %s", QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
        }
        hostOut += host.readAll();
        QVERIFY2(stored, hostOut.constData());

        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"),
                     {QStringLiteral("dtls"), QStringLiteral("--port"), lanPort, QStringLiteral("--psk"), psk,
                      QStringLiteral("--code"), QStringLiteral("2"), QStringLiteral("--payload"),
                      QStringLiteral("{\"Login\":\"\",\"Password\":\"\",\"Comp\":\"HOME\\\\pc\","
                                     "\"AuthEmpty\":\"1\",\"V\":\"6.1.3\",\"OS\":\"1\"}"),
                      QStringLiteral("--expect"), QStringLiteral("2"), QStringLiteral("--wait"),
                      QString::number(TestWaits::answerMs)});
        QVERIFY(ProcessWait::ended(client, 2 * TestWaits::answerMs));
        const QByteArray out = client.readAll();
        QVERIFY2(client.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("code=2 sub=0") && out.contains("\"CID\":\"2\""), out.constData());

        // The manager tells its window that its link state changed.
        const bool told = QTest::qWaitFor([&] {
            hostOut += host.readAll();
            return hostOut.contains("status Open\n");
        }, TestWaits::answerMs);
        QVERIFY2(told, hostOut.constData());

        // Stopping the host stops each project: its stop notice reaches the
        // relay it docked at.
        host.terminate();
        const QJsonObject leave = relays.waitFor([](const QJsonObject &e) {
            return e.value("event") == "leave" && e.value("payload").toObject().value("N") == "Open";
        }, TestWaits::answerMs);
        const bool ended = ProcessWait::ended(host, TestWaits::answerMs);
        if (!ended) {
            host.kill();
            ProcessWait::ended(host, 5000);
        }
        QVERIFY(ended);
        QCOMPARE(leave.value("relay").toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(leave.value("payload").toObject(), QJsonObject({{"N", "Open"}}));
        QCOMPARE(host.exitCode(), 0);
        relays.stop();
    }

    // A newcomer's first report: admin of "Demo", with the demo's own rights,
    // asks kivo-client for the report of form 2 ("Sales by customer") on the
    // port the dock announced and gets its rows.
    void demoReportAsAdmin()
    {
        const quint16 port = freeRelayPort(false);
        QTemporaryDir app;
        QProcess demo;
        demo.start(QStringLiteral(KIVO_BIN_DIR "/kivo-demo"), {app.path(), QStringLiteral("--records"), QStringLiteral("20")});
        QVERIFY(ProcessWait::ended(demo, TestWaits::answerMs));
        QCOMPARE(demo.exitCode(), 0);
        QString psk;
        {
            QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("udp"), port);
            file.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
            psk = file.value(QStringLiteral("psk")).toString();
        }
        RelayDoubleProcess relays(app.path(), {});
        QVERIFY(relays.waitReady());
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        const auto stopHost = qScopeGuard([&] {
            host.terminate();
            if (!ProcessWait::ended(host, 30000)) {
                host.kill();
                ProcessWait::ended(host, 5000);
            }
        });
        host.start(QStringLiteral(KIVO_BIN_DIR "/kivo-host"), {app.path()});
        const QJsonObject dockEvent = relays.waitFor([](const QJsonObject &e) {
            return e.value("event") == "dock" && e.value("payload").toObject().value("N") == "Demo";
        }, TestWaits::answerMs);
        QVERIFY2(!dockEvent.isEmpty(), host.readAll().constData());
        const QString lanPort = dockEvent.value("payload").toObject().value("LPT").toString();

        QProcess client;
        client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"),
                     {QStringLiteral("session"), QStringLiteral("--port"), lanPort, QStringLiteral("--psk"), psk,
                      QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                      QStringLiteral("admin"), QStringLiteral("--request"),
                      QStringLiteral("27:3||;2||;||;||;||;||;||;||;||;"), QStringLiteral("--wait"),
                      QString::number(TestWaits::answerMs), QStringLiteral("--goodbye")});
        // The handshake, then the login's and the report's answers.
        QVERIFY(ProcessWait::ended(client, 3 * TestWaits::answerMs));
        const QString out = QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError());
        QVERIFY2(client.exitCode() == 0, qPrintable(out));
        // The reply counts the 20 customers and lists them.
        const QRegularExpression report(QStringLiteral("code=27 sub=0 [^\n]* payload=20\\|\\|;20\\|\\|;"));
        QVERIFY2(report.match(out).hasMatch(), qPrintable(out));
        QVERIFY2(!out.contains(QLatin1String("Wrong request format")), qPrintable(out));
    }

    // A relayed login to the real manager's project with a users object: not
    // taken before the dock; after the dock it is answered with the login
    // reply.
    void relayedLoginThroughTheManager()
    {
        const quint16 port = freeRelayPort(false);
        QTemporaryDir app;
        QProcess demo;
        demo.start(QStringLiteral(KIVO_BIN_DIR "/kivo-demo"), {app.path()});
        QVERIFY(ProcessWait::ended(demo, TestWaits::answerMs));
        QVERIFY(QDir(QDir(app.path()).filePath(QStringLiteral("Project/Open"))).removeRecursively());
        {
            // Every user gets form 5 only, so that the reply is known.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rights"));
            db.setDatabaseName(QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("DROP TABLE IF EXISTS t0_1")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE t0_1 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 INTEGER)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 5, f0 FROM t1")));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rights"));
        {
            QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("udp"), port);
            file.setValue(QStringLiteral("wait"), 1);
            // The text log tells what the manager did with a packet it did not take.
            file.setValue(QStringLiteral("log"), 1);
            file.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
        }
        RelayDoubleProcess relays(app.path(), {QStringLiteral("--hello"), QStringLiteral("none")});
        QVERIFY(relays.waitReady());
        QProcess host;
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QStringLiteral(KIVO_BIN_DIR "/kivo-host"), {app.path()});
        QVERIFY(relays.waitFor(QStringLiteral("hello"), TestWaits::answerMs));
        const auto toClient = [](const QJsonObject &e) { return e.value("event") == "toClient"; };
        const QString login = QStringLiteral(
            "{\"Login\":\"admin\",\"Password\":\"admin\",\"Comp\":\"HOME\\\\pc\",\"V\":\"6.1.3\",\"OS\":\"1\"}");
        QFile textLog(QDir(app.path()).filePath(QStringLiteral("Demo.log")));
        const auto logged = [&](const QByteArray &text) {
            textLog.close();
            return textLog.open(QIODevice::ReadOnly) && textLog.readAll().contains(text);
        };

        // The manager reads the packet and does not take it. Each new
        // attempt drops the association it may have come by, so the packet
        // goes again after each fresh greeting.
        int greeted = -1;
        const bool ignored = QTest::qWaitFor([&] {
            if (logged("relayed packet 107/2 #1 for client 7 ignored"))
                return true;
            if (relays.count(QStringLiteral("hello")) != greeted) {
                greeted = relays.count(QStringLiteral("hello"));
                relays.command(QStringLiteral("client 7 2 1 ") + login);
            }
            return false;
        }, TestWaits::answerMs);
        QVERIFY(ignored);
        QVERIFY(relays.waitFor(toClient, 0).isEmpty());

        // The relays now accept; the manager's next attempt docks.
        relays.command(QStringLiteral("hello 1"));
        QVERIFY(relays.waitFor(QStringLiteral("dock"), TestWaits::answerMs));
        // An attempt given up before shows "restored"; on a loaded machine the
        // first attempt may still wait for its answer when the relays begin to
        // answer, and docks as the first connection.
        QByteArray hostOut;
        const bool docked = QTest::qWaitFor([&] {
            hostOut += host.readAll();
            return hostOut.contains("Connection with host restored (DTLS)")
                || hostOut.contains("Connected to host server (DTLS)");
        }, TestWaits::answerMs);
        QVERIFY2(docked, hostOut.constData());
        int from = relays.size();
        relays.command(QStringLiteral("client 7 2 2 ") + login);
        const QJsonObject reply = relays.waitFor(toClient, TestWaits::answerMs, from);
        QCOMPARE(reply.value("client").toInt(), 7);
        QCOMPARE(reply.value("code").toInt(), 2);
        QCOMPARE(reply.value("pn").toInt(), 2);
        QVERIFY(reply.value("text").toString().contains(QStringLiteral("\"CID\":\"7\"")));
        // The relay learns its client list.
        QVERIFY(relays.waitFor([](const QJsonObject &e) {
            return e.value("event") == "clients" && e.value("payload").toObject().value("CI") == "7";
        }, TestWaits::answerMs, from).value("event") == "clients");

        host.terminate();
        if (!ProcessWait::ended(host, 10000)) {
            host.kill();
            ProcessWait::ended(host, 5000);
        }
        relays.stop();
    }

    // The real manager behind the double, on both links.
    void bothLinks_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("TCP") << true;
        QTest::newRow("DTLS") << false;
    }

    // On the TCP link a login whose header names no client takes its "CID",
    // unless another session holds that number; the header's number wins
    // over "CID". The DTLS link reads no "CID".
    void relayedLoginNumbers_data() { bothLinks_data(); }

    void relayedLoginNumbers()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        const QString lock = QStringLiteral("3||;t3||;0||;3||:3");

        int from = p.send(5, 2, 1, RelayedProject::loginText(QStringLiteral("admin"), 9));
        QCOMPARE(p.reply(5, -1, from).value("code").toInt(), 2);
        QVERIFY(p.holds(5) && !p.holds(9));

        from = p.send(0, 2, 2, RelayedProject::loginText(QStringLiteral("admin"), 9));
        if (tcp) {
            const QJsonObject answer = p.reply(9, -1, from);
            QCOMPARE(answer.value("code").toInt(), 2);
            QVERIFY(answer.value("text").toString().contains(QStringLiteral("\"CID\":\"9\"")));
            QVERIFY(p.holds(9));
            // A second such login: refused, and the session of 9 goes on.
            from = p.send(0, 2, 3, RelayedProject::loginText(QStringLiteral("manager"), 9));
            const int request = p.send(9, 6, 4, lock);
            QCOMPARE(p.reply(9, 4, request).value("code").toInt(), 6);
            QCOMPARE(p.replies(9, -1, from), 1);
            QVERIFY(p.holds(9));
        } else {
            const int request = p.send(5, 6, 3, lock);
            QCOMPARE(p.reply(5, 3, request).value("code").toInt(), 6);
            QCOMPARE(p.replies(9, -1, from) + p.replies(0, -1, from), 0);
            QVERIFY(!p.holds(9) && !p.holds(0));
        }
        QVERIFY(p.stop());
        QCOMPARE(p.textLog().contains("relayed login under #9 refused: the number has a session"), tcp);
    }

    // The relay goes away while its client holds a lock. The client is
    // dropped (TCP: with the socket; DTLS: at the first heartbeat tick more
    // than 30 s after the last answer), its lock is free, the window and the
    // action log hear of it, and a relay that docks afterwards meets no old
    // session.
    void lostRelayDropsItsClients_data() { bothLinks_data(); }

    void lostRelayDropsItsClients()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        int from = p.send(7, 6, 2, QStringLiteral("3||;t3||;0||;3||:3"));
        QCOMPARE(p.reply(7, 2, from).value("text").toString(), QStringLiteral("||m;0||;"));
        ClientSession *lan = p.project.login(QStringLiteral("manager"));
        QVERIFY(lan);
        const auto lanWrite = [&] {
            QStringList texts;
            for (const EngineProject::Reply &r :
                 p.project.exchange(lan, 40, QStringLiteral("3||;t3||;3||;1||,Taken by the LAN")))
                texts << r.text;
            return texts;
        };
        QVERIFY(lanWrite().contains(QStringLiteral("Record is locked by admin")));
        const int exits = p.exits->count();

        p.stopRelay();
        QVERIFY(p.tickUntil([&] { return !p.holds(7); }, 20, TestWaits::answerMs));
        QCOMPARE(p.linkStatus(), int(Enums::TS_Reconnecting));
        QVERIFY(p.exits->count() > exits);
        QVERIFY(lanWrite().contains(QStringLiteral("40")));
        const auto removedLogged = [&] {
            const QVector<actionRow> log = readActionLog(p.project.appPath(), QStringLiteral("Demo"));
            return std::any_of(log.cbegin(), log.cend(), [](const actionRow &row) { return row.action == 1003; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(removedLogged(), TestWaits::answerMs);

        // A relay on the same address docks; its first client may be 7 too.
        QVERIFY(p.restartRelay());
        QVERIFY(p.tickUntil([&] { return p.linkStatus() == Enums::TS_Connected; }, 0, TestWaits::answerMs));
        QVERIFY(p.waitDocked());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        QVERIFY(p.holds(7));
    }

    // The relay's answer to the first dock is lost. The dock goes out again
    // and the project docks within the connect wait, without a fresh
    // attempt; LAN logins, which need the row-count statement that only the
    // dock answer brings, are answered.
    void lostDockAnswer_data() { bothLinks_data(); }

    void lostDockAnswer()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start({QStringLiteral("--drop-dock-reply")}, false, false));
        // The fixture's templates stand for the relay's: here only the dock
        // may bring them.
        DBManager *manager = p.project.run->manager;
        QMetaObject::invokeMethod(manager, [manager] {
            if (manager->relayLink()->status() != Enums::TS_Connected)
                manager->statementTemplates.clear();
        }, Qt::BlockingQueuedConnection);
        const auto dropped = [](const QJsonObject &e) {
            return e.value("event") == "dock" && e.value("dropped").toBool();
        };
        QVERIFY(!p.relay->waitFor(dropped, TestWaits::answerMs).isEmpty());
        const int lost = p.relay->lastIndex();
        QVERIFY(p.waitDocked());
        // Asked again on the link it chose: one hello, two docks.
        QCOMPARE(p.relay->count(QStringLiteral("hello")), 1);
        // The double may answer before its event line reaches us.
        QVERIFY(p.relay->waitFor(QStringLiteral("dock"), TestWaits::answerMs, lost + 1));
        ClientSession *lan = p.project.login(QStringLiteral("manager"));
        QVERIFY(lan);
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        QVERIFY(p.stop());
    }

    // The relay passes a request on twice under one packet number: it runs
    // once and the copy gets the kept reply. A new number is a new request.
    void repeatedRequestRunsOnce_data() { bothLinks_data(); }

    void repeatedRequestRunsOnce()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        const QString add = QStringLiteral("3||;t3||;1||,Twice||;||;Twice");
        int from = p.send(7, 9, 2, add);
        const QJsonObject first = p.reply(7, 2, from);
        QCOMPARE(first.value("code").toInt(), 9);
        from = p.send(7, 9, 2, add);
        const QJsonObject again = p.reply(7, 2, from);
        QCOMPARE(again.value("code").toInt(), 9);
        QCOMPARE(again.value("text").toString(), first.value("text").toString());
        from = p.send(7, 9, 3, add);
        QCOMPARE(p.reply(7, 3, from).value("code").toInt(), 9);
        QVERIFY(p.stop());
        QCOMPARE(p.project.scalar(QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f1 = 'Twice'")).toInt(), 2);
    }

    // What the relay passes on while the readers are paused for the daily
    // job is served when they resume, without waiting for the relay's next
    // frame or datagram (the double answers no heartbeat here).
    void pausedReadersServeTheRelayAfterwards_data() { bothLinks_data(); }

    void pausedReadersServeTheRelayAfterwards()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start({QStringLiteral("--no-heartbeat")}));
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        DBManager *manager = p.project.run->manager;
        // DTLS: what the link's association hands on, counted after the link has had it.
        const auto received = std::make_shared<QAtomicInt>(0);
        QMetaObject::Connection counting;
        if (!tcp) {
            QMetaObject::invokeMethod(manager, [&] {
                DtlsAssociation *association = manager->relayLink()->association();
                counting = connect(association, &DtlsAssociation::DatagramReceived, association,
                                   [received] { received->fetchAndAddOrdered(1); });
            }, Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, true));
        const int from = p.send(7, 6, 2, QStringLiteral("3||;t3||;0||;3||:2"));
        if (tcp) {
            // The frame waits in the relay socket's buffer.
            const auto buffered = [&] {
                qint64 bytes = 0;
                QMetaObject::invokeMethod(manager, [&] {
                    if (QTcpSocket *socket = manager->relayLink()->relaySocket())
                        bytes = socket->bytesAvailable();
                }, Qt::BlockingQueuedConnection);
                return bytes > 0;
            };
            QTRY_VERIFY_WITH_TIMEOUT(buffered(), TestWaits::answerMs);
        } else {
            // The datagram reached the paused link, which holds it.
            QVERIFY(p.relay->waitFor(QStringLiteral("done"), TestWaits::answerMs, from));
            QTRY_VERIFY_WITH_TIMEOUT(received->loadAcquire() > 0, TestWaits::answerMs);
            disconnect(counting);
        }
        QCOMPARE(p.replies(7, 2, from), 0);
        QMetaObject::invokeMethod(manager, "setStopped", Qt::BlockingQueuedConnection, Q_ARG(bool, false));
        QCOMPARE(p.reply(7, 2, from).value("code").toInt(), 6);
        QVERIFY(p.stop());
    }

    // A relayed number whose session vanished logs in again from packet 1:
    // that login ends the old session whatever number it carries, and the
    // login the client sends again starts the new one.
    void reloginFromPacketOne_data() { bothLinks_data(); }

    void reloginFromPacketOne()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        for (int n = 2; n <= 5; ++n) {
            const int from = p.send(7, 6, n, QStringLiteral("3||;t3||;0||;3||:%1").arg(n));
            QCOMPARE(p.reply(7, n, from).value("code").toInt(), 6);
        }
        const int exits = p.exits->count();
        p.send(7, 2, 1, RelayedProject::loginText(QStringLiteral("admin")));
        QTRY_VERIFY_WITH_TIMEOUT(!p.holds(7), TestWaits::answerMs);
        QCOMPARE(p.exits->count(), exits + 1);
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        QVERIFY(p.holds(7));
        // The new session counts its numbers afresh.
        const int from = p.send(7, 6, 2, QStringLiteral("3||;t3||;0||;3||:2"));
        QCOMPARE(p.reply(7, 2, from).value("code").toInt(), 6);
        QVERIFY(p.stop());
    }

    // The relay passes an older edit on again after a newer one: it is
    // dropped with a text-log line, and the record keeps the newer value.
    void olderRelayedRequestIsDropped_data() { bothLinks_data(); }

    void olderRelayedRequestIsDropped()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        const QString edit = QStringLiteral("3||;t3||;1||,%1||;||;k||;12");
        int from = p.send(7, 10, 2, edit.arg(QStringLiteral("First")));
        QCOMPARE(p.reply(7, 2, from).value("code").toInt(), 10);
        from = p.send(7, 10, 3, edit.arg(QStringLiteral("Second")));
        QCOMPARE(p.reply(7, 3, from).value("code").toInt(), 10);
        from = p.send(7, 10, 2, edit.arg(QStringLiteral("First")));
        // A later request shows the old one has been read.
        const int probe = p.send(7, 6, 4, QStringLiteral("3||;t3||;0||;3||:4"));
        QCOMPARE(p.reply(7, 4, probe).value("code").toInt(), 6);
        QCOMPARE(p.replies(7, 2, from), 0);
        QVERIFY(p.stop());
        QCOMPARE(p.project.scalar(QStringLiteral("SELECT f1 FROM t3 WHERE f0 = 12")).toString(),
                 QStringLiteral("Second"));
        QVERIFY(p.textLog().contains("relayed packet 107/10 #2 from #7 dropped: older than its last #3"));
    }

    // Relayed sessions that list an object and then fall silent, as mobile
    // clients vanish. While live they hear of every edit; past the 30 s
    // silence limit they get no change notices, the idle clean-up drops
    // them as it drops a silent LAN client, relayed logins are answered and
    // the link stays up.
    void silentRelayedSessions_data() { bothLinks_data(); }

    void silentRelayedSessions()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        p.project.run->freezeClock();
        QList<int> vanishing;
        for (int c = 10; c < 40; ++c)
            vanishing << c;
        for (int c : vanishing) {
            QVERIFY(p.login(c, 1, QStringLiteral("admin")));
            const int from = p.send(c, 4, 2, QStringLiteral("3||;L||;x"));
            QCOMPARE(p.reply(c, 2, from).value("code").toInt(), 4);
        }
        const auto notices = [&](int from) {
            int n = 0;
            for (int i = from; i < p.relay->events().size(); ++i) {
                const QJsonObject &e = p.relay->events().at(i);
                n += e.value("event") == "toClient" && e.value("code").toInt() == 23
                    && vanishing.contains(e.value("client").toInt());
            }
            return n;
        };
        const QString edit = QStringLiteral("3||;t3||;1||,%1||;||;k||;12");
        // An edit that a request of the editor follows: every notice of the
        // edit has gone out before that request's reply.
        const auto editAs = [&](int client, int number, const QString &name) {
            const int from = p.send(client, 10, number, edit.arg(name));
            QCOMPARE(p.reply(client, number, from).value("code").toInt(), 10);
            const int probe = p.send(client, 6, number + 1, QStringLiteral("3||;t3||;0||;3||:5"));
            QCOMPARE(p.reply(client, number + 1, probe).value("code").toInt(), 6);
        };
        QVERIFY(p.login(50, 1, QStringLiteral("admin")));
        int from = p.relay->size();
        editAs(50, 2, QStringLiteral("Live"));
        QTRY_COMPARE_WITH_TIMEOUT(notices(from), vanishing.size(), TestWaits::answerMs);

        p.project.run->advanceClock(31);
        QVERIFY(p.login(51, 1, QStringLiteral("admin")));
        from = p.relay->size();
        editAs(51, 2, QStringLiteral("Silent"));
        QCOMPARE(notices(from), 0);

        p.project.run->cleanIdleClients();
        for (int c : vanishing)
            QVERIFY2(!p.holds(quint8(c)), qPrintable(QString::number(c)));
        QVERIFY(p.holds(51));
        QVERIFY(p.login(52, 1, QStringLiteral("admin")));
        QCOMPARE(p.linkStatus(), int(Enums::TS_Connected));
        QCOMPARE(p.relay->count(QStringLiteral("dock")), 1);
        QVERIFY(p.stop());
    }

    // Relayed keep-alives that came while the project's thread was held are
    // read before the idle clean-up judges the silence: a live relayed
    // session is not dropped for the host's own delay in reading.
    void relayedKeepAliveReadBeforeSilenceIsJudged()
    {
        RelayedProject p(false);
        QVERIFY(p.start());
        p.project.run->freezeClock();
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        DBManager *manager = p.project.run->manager;
        quint16 local = 0;
        QMetaObject::invokeMethod(manager, [&] { local = manager->relayLink()->association()->localPort(); },
                                  Qt::BlockingQueuedConnection);
        QVERIFY(unreadUdpBytes(local) >= 0);

        QVERIFY(p.project.run->cleanIdleClientsAfterHold([&] {
            p.project.run->advanceClock(31);
            const int from = p.send(7, 112, 2, QStringLiteral("k"));
            return p.relay->waitFor(QStringLiteral("done"), TestWaits::answerMs, from)
                && QTest::qWaitFor([&] { return unreadUdpBytes(local) > 0; }, TestWaits::answerMs);
        }));
        QVERIFY(p.holds(7));
        QVERIFY(p.stop());
    }

    // While the relay lane lags, change notices give way (a client refetches
    // its list): an edit's notice is left out with a text-log line, the
    // editor's requests are answered; once the lane has drained, notices
    // go out again.
    void noticesGiveWayWhenTheRelayLaneLags()
    {
        RelayedProject p(false);
        QVERIFY(p.start());
        QVERIFY(p.login(10, 1, QStringLiteral("admin")));
        int from = p.send(10, 4, 2, QStringLiteral("3||;L||;x"));
        QCOMPARE(p.reply(10, 2, from).value("code").toInt(), 4);
        QVERIFY(p.login(50, 1, QStringLiteral("admin")));
        const auto notices = [&](int from) {
            int n = 0;
            for (int i = from; i < p.relay->events().size(); ++i) {
                const QJsonObject &e = p.relay->events().at(i);
                n += e.value("event") == "toClient" && e.value("code").toInt() == 23 && e.value("client") == 10;
            }
            return n;
        };
        const QString edit = QStringLiteral("3||;t3||;1||,%1||;||;k||;12");

        // A reply of 2 000 datagrams to another client holds the lane.
        DBManager *manager = p.project.run->manager;
        QMetaObject::invokeMethod(manager, [manager] {
            QByteArray bulk(2000 * 1000, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bulk.data()), bulk.size() / 4);
            manager->relayLink()->sendToClient(99, 6, 0, bulk, 1);
        }, Qt::BlockingQueuedConnection);
        from = p.send(50, 10, 2, edit.arg(QStringLiteral("Lagging")));
        QCOMPARE(p.reply(50, 2, from).value("code").toInt(), 10);
        int probe = p.send(50, 6, 3, QStringLiteral("3||;t3||;0||;3||:5"));
        QCOMPARE(p.reply(50, 3, probe).value("code").toInt(), 6);
        QCOMPARE(notices(from), 0);

        QTRY_VERIFY_WITH_TIMEOUT([&] {
            int queued = -1;
            QMetaObject::invokeMethod(manager, [&] {
                queued = manager->relayLink()->association()->queuedDatagrams();
            }, Qt::BlockingQueuedConnection);
            return queued == 0;
        }(), TestWaits::answerMs);
        from = p.send(50, 10, 4, edit.arg(QStringLiteral("Drained")));
        QCOMPARE(p.reply(50, 4, from).value("code").toInt(), 10);
        QTRY_COMPARE_WITH_TIMEOUT(notices(from), 1, TestWaits::answerMs);
        QVERIFY(p.stop());
        QVERIFY(p.textLog().contains("change notices to relayed clients left out"));
    }

    // The relay reads nothing for a while. What waits for it stays with the
    // link, charged to the relayed client it is for: a client whose replies
    // hold more than its share gives way (its session closed, its frames not
    // begun dropped), the other client keeps its session, and once the relay
    // reads again every frame that went arrives whole.
    void relayQueueGivesWayWhileTheRelayReadsNothing()
    {
        RelayedProject p(true);
        QVERIFY(startWithLowReplyShare(p));
        DBManager *manager = p.project.run->manager;
        constexpr qint64 share = lowReplyShare;
        int from = p.relay->size();
        p.relay->command(QStringLiteral("reading off"));
        QVERIFY(p.relay->waitFor(QStringLiteral("done"), TestWaits::answerMs, from));

        // 32 MiB of replies: more than the system's buffers take, more than
        // the share. Text of random bytes, so that compression keeps most.
        const QByteArray bulk = randomText(768 * 1024);
        qint64 mostHeld = 0;
        from = p.relay->size();
        QMetaObject::invokeMethod(manager, [&] {
            QTcpSocket *socket = manager->relayLink()->relaySocket();
            for (int i = 0; i < 32; ++i) {
                manager->send(7, true, quint8(i + 2), Enums::RCode(6), bulk);
                mostHeld = qMax(mostHeld, socket->bytesToWrite() + manager->serving()->ledger().total(PeerLedger::ReplyBytes));
            }
        }, Qt::BlockingQueuedConnection);
        qInfo("replies held for the relay at most: %lld bytes", mostHeld);
        QVERIFY2(mostHeld <= share + 2 * bulk.size(), QByteArray::number(mostHeld));
        QVERIFY(p.waitLogged("replies to relayed client #7 waited unread"));
        QVERIFY(!p.holds(7));
        QVERIFY(p.holds(8));

        p.relay->command(QStringLiteral("reading on"));
        // What waits drains and its charge goes with it.
        QVERIFY(drainsToNothing(manager, [manager] {
            return RelayFrameQueue::of(manager->relayLink()->relaySocket())->queuedBytes();
        }));
        const int probe = p.send(8, 6, 2, QStringLiteral("3||;t3||;0||;3||:5"));
        QCOMPARE(p.reply(8, 2, probe).value("code").toInt(), 6);
        int whole = 0;
        for (int i = from; i < p.relay->events().size(); ++i) {
            const QJsonObject &e = p.relay->events().at(i);
            QVERIFY(e.value("event") != "badFrame");
            if (e.value("event") == "toClient" && e.value("client") == 7)
                whole += e.value("text").toString().toUtf8() == bulk;
        }
        QVERIFY(whole > 0);
        QVERIFY(p.stop());
    }

    // On the datagram link the association's pacer holds what waits for
    // the relay, a datagram a millisecond: each relayed client's part of it
    // counts for its login, and past the share its own replies give way.
    void relayDatagramsGiveWayPastTheShare()
    {
        RelayedProject p(false);
        QVERIFY(startWithLowReplyShare(p));
        DBManager *manager = p.project.run->manager;
        constexpr qint64 share = lowReplyShare;

        // 32 MiB of replies in one go, which would take half a minute to
        // leave. Text of random bytes, so that compression keeps most.
        const QByteArray bulk = randomText(768 * 1024);
        qint64 mostHeld = 0;
        qint64 mostCharged = 0;
        QMetaObject::invokeMethod(manager, [&] {
            DtlsAssociation *association = manager->relayLink()->association();
            for (int i = 0; i < 32; ++i) {
                manager->send(7, true, quint8(i + 2), Enums::RCode(6), bulk);
                mostHeld = qMax(mostHeld, association->queuedBytes());
                mostCharged = qMax(mostCharged, manager->serving()->ledger().total(PeerLedger::ReplyBytes));
            }
        }, Qt::BlockingQueuedConnection);
        qInfo("datagrams held for the relay at most: %lld bytes, charged at most %lld", mostHeld, mostCharged);
        QVERIFY2(mostHeld <= share + 2 * bulk.size(), QByteArray::number(mostHeld));
        QVERIFY2(mostCharged > bulk.size() / 2, QByteArray::number(mostCharged));
        QVERIFY(p.waitLogged("replies to relayed client #7 waited unread"));
        QVERIFY(!p.holds(7));
        QVERIFY(p.holds(8));

        // What waits drains and its charge goes with it.
        QVERIFY(drainsToNothing(manager, [manager] { return manager->relayLink()->association()->queuedBytes(); }));
        const int probe = p.send(8, 6, 2, QStringLiteral("3||;t3||;0||;3||:5"));
        QCOMPARE(p.reply(8, 2, probe).value("code").toInt(), 6);
        QVERIFY(p.stop());
    }

    // The relay goes away while the link holds a long queue for it: the
    // queue is dropped with the link, and a LAN client is answered all
    // along. Sent out, the queue would hold the project's thread for 30 s
    // (a datagram a millisecond); half of that is room enough for a loaded
    // machine's answer.
    void lanClientsAnsweredWhileTheRelayGoes_data() { bothLinks_data(); }

    void lanClientsAnsweredWhileTheRelayGoes()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        QVERIFY(p.login(7, 1, QStringLiteral("admin")));
        ClientSession *lan = p.project.login(QStringLiteral("manager"));
        QVERIFY(lan);
        const auto lanAnswerMs = [&] {
            QElapsedTimer t;
            t.start();
            const QString reply = p.project.request(lan, 6, QStringLiteral("3||;t3||;0||;3||:4"));
            return reply.isEmpty() ? qint64(-1) : t.elapsed();
        };
        QVERIFY(lanAnswerMs() >= 0);

        p.stopRelay();
        DBManager *manager = p.project.run->manager;
        QMetaObject::invokeMethod(manager, [manager] {
            QByteArray bulk(30000 * 1000, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bulk.data()), bulk.size() / 4);
            manager->relayLink()->sendToClient(7, 6, 0, bulk, 1);
        }, Qt::BlockingQueuedConnection);
        QVERIFY(p.tickUntil([&] { return p.linkStatus() == Enums::TS_Reconnecting; }, 31, TestWaits::answerMs));
        // The next tick builds the link afresh and lets the old one go.
        p.tick(0);
        const qint64 during = lanAnswerMs();
        QVERIFY2(during >= 0 && during < 15000, qPrintable(QString::number(during)));
        p.tick(0);
        const qint64 after = lanAnswerMs();
        QVERIFY2(after >= 0 && after < 15000, qPrintable(QString::number(after)));
        QVERIFY(p.stop());
    }

    // Relayed numbers wrap wherever a client's count does: after a lost 255,
    // or early, after 250. Each request of the run is answered.
    void wrappedNumbersAreAnswered_data() { bothLinks_data(); }

    void wrappedNumbersAreAnswered()
    {
        QFETCH(bool, tcp);
        RelayedProject p(tcp);
        QVERIFY(p.start());
        const QList<QPair<int, QList<int>>> runs{{7, {253, 254, 1, 2}}, {8, {249, 250, 1, 2}}};
        for (const auto &run : runs) {
            QVERIFY(p.login(run.first, 1, QStringLiteral("admin")));
            for (int n : run.second) {
                const int from = p.send(run.first, 6, n, QStringLiteral("3||;t3||;0||;3||:%1").arg(n));
                QVERIFY2(p.reply(run.first, n, from).value("code").toInt() == 6,
                         qPrintable(QStringLiteral("client %1, packet %2").arg(run.first).arg(n)));
            }
        }
        // Still a replay guard: 1 after 2 is an old request passed on again.
        const int from = p.send(8, 6, 1, QStringLiteral("3||;t3||;0||;3||:1"));
        const int probe = p.send(8, 6, 3, QStringLiteral("3||;t3||;0||;3||:3"));
        QCOMPARE(p.reply(8, 3, probe).value("code").toInt(), 6);
        QCOMPARE(p.replies(8, 1, from), 0);
        QVERIFY(p.stop());
    }

    // Relayed client packets count only from the relay the project docked
    // at: not from a relay it greeted and has not docked at, nor through the
    // other of two relays.
    void packetsOnlyFromTheDockedRelay_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<bool>("bothRelays");
        QTest::newRow("TCP, relay not docked at") << true << false;
        QTest::newRow("DTLS, relay not docked at") << false << false;
        QTest::newRow("DTLS, the other of two relays") << false << true;
    }

    void packetsOnlyFromTheDockedRelay()
    {
        QFETCH(bool, tcp);
        QFETCH(bool, bothRelays);
        RelayedProject p(tcp);
        const QString login = RelayedProject::loginText(QStringLiteral("admin"));
        if (bothRelays) {
            QVERIFY(p.start({}, true));
            // Both relays pass the login and a request on.
            int from = p.send(7, 2, 1, login);
            QCOMPARE(p.reply(7, -1, from).value("code").toInt(), 2);
            from = p.send(7, 6, 2, QStringLiteral("3||;t3||;0||;3||:3"));
            QCOMPARE(p.reply(7, 2, from).value("code").toInt(), 6);
            // The other relay's copy has been read and not taken.
            QVERIFY(p.waitLogged("relayed packet 107/6 #2 for client 7 ignored"));
            QCOMPARE(p.replies(7, -1, from), 1);
            QVERIFY(p.holds(7));
        } else {
            QVERIFY(p.start({QStringLiteral("--hello"), QStringLiteral("none")}, false, false));
            QVERIFY(p.relay->waitFor(QStringLiteral("hello"), TestWaits::answerMs));
            const int from = p.send(7, 2, 1, login);
            QVERIFY(p.relay->waitFor(QStringLiteral("done"), TestWaits::answerMs, from));
            QVERIFY(p.waitLogged("for client 7 ignored: not from the relay the project docked at"));
            QCOMPARE(p.replies(7, -1, from), 0);
            QVERIFY(!p.holds(7));
            p.relay->command(QStringLiteral("hello 1"));
            QVERIFY(p.tickUntil([&] { return p.linkStatus() == Enums::TS_Connected; }, 0, TestWaits::answerMs));
            QVERIFY(p.waitDocked());
            QVERIFY(p.login(7, 2, QStringLiteral("admin")));
        }
        QVERIFY(p.stop());
        QVERIFY(p.textLog().contains("not from the relay the project docked at"));
    }
};

QTEST_MAIN(RelayProjectTest)
#include "tst_relay-project.moc"
