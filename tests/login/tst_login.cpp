#include "ServingHarness.h"

#include "KSqlite.h"
#include "DBManager.h"
#include "LoginGuard.h"
#include "LoginHandler.h"
#include "LoginReplyCache.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "VirtClient.h"
#include "Logger.h"
#include "TcpServer.h"
#include "Translator.h"
#include "monitorRecord.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QMutex>
#include <QTcpSocket>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Packet = ClientSession::Packet;

const QString rowCount = QStringLiteral("SELECT COUNT(*) FROM %1");

// The rights table of the demo's users object: forms 5 and 7 for every user.
// The demo's rights table goes, as in a project that has none.
bool dropRights(const QString &database)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rights"));
        db.setDatabaseName(database);
        if (db.open())
            ok = QSqlQuery(db).exec(QStringLiteral("DROP TABLE IF EXISTS t0_1"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rights"));
    return ok;
}

bool grantForms(const QString &database)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rights"));
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS t0_1"))
                && q.exec(QStringLiteral("CREATE TABLE t0_1 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 INTEGER)"))
                && q.exec(QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 5, f0 FROM t1"))
                && q.exec(QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 7, f0 FROM t1"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rights"));
    return ok;
}

} // namespace

class tst_login : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestParsing_data();
    void requestParsing();
    void demoRights();
    void refusals_data();
    void refusals();
    void acceptedWithForms();
    void passwordNeverLogged();
    void relayedLogin();
    void keptReplyPart();
    void guardCounts();
    void guessingSlowed();
    void sessionsPerAddress();
    void guardTablesBounded();
    void guesserOnSharedAddress_data();
    void guesserOnSharedAddress();
    void uncheckedLogins();
    void damagedDatabaseNamed();
    void refusedTcpLoginMayRetry();
    void liveSessionsKept();

private:
    Packet loginOnce(bool tcp, const QByteArray &json, bool withTemplate, bool *got);
    QTemporaryDir m_app;
};

void tst_login::initTestCase()
{
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
}

void tst_login::cleanupTestCase()
{
    Settings::setDirectory(QString());
}

void tst_login::requestParsing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("os");
    QTest::addColumn<int>("authEmpty");
    QTest::newRow("strings") << QByteArray(R"({"Login":"a","OS":"4","AuthEmpty":"1"})") << true << 4 << 1;
    QTest::newRow("OS as a number") << QByteArray(R"({"Login":"a","OS":4})") << true << 4 << 0;
    QTest::newRow("OS and AuthEmpty as numbers") << QByteArray(R"({"Login":"a","OS":1,"AuthEmpty":1})") << true << 1 << 1;
    QTest::newRow("OS as a fraction") << QByteArray(R"({"Login":"a","OS":2.5})") << true << 0 << 0;
    QTest::newRow("empty object") << QByteArray("{}") << false << 0 << 0;
    QTest::newRow("no JSON") << QByteArray("Login=a") << false << 0 << 0;
    QTest::newRow("array") << QByteArray(R"(["Login"])") << false << 0 << 0;
}

void tst_login::requestParsing()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(int, os);
    QFETCH(int, authEmpty);
    const loginRequest r = loginRequest::parse(json);
    QCOMPARE(r.valid, valid);
    QCOMPARE(r.os, os);
    QCOMPARE(r.authEmpty, authEmpty);
    const QByteArray loggable = QByteArray::fromBase64(
        loginRequest::loggable(R"({"Login":"a","Password":"Zq9-secret"})"));
    QVERIFY(!loggable.contains("Zq9-secret"));
    QVERIFY(loggable.contains("\"Login\":\"a\""));
}

ClientSession::Packet tst_login::loginOnce(bool tcp, const QByteArray &json, bool withTemplate, bool *got)
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), tcp);
    Packet reply;
    *got = false;
    if (!run.start())
        return reply;
    if (withTemplate)
        run.setRowCountTemplate(rowCount);
    ClientSession *client = run.newSession(tcp ? ClientSession::Tcp : ClientSession::Dtls);
    QString error;
    if (client->open(TestWaits::sessionOpenMs, &error))
        *got = client->login(json, 3, &reply, TestWaits::answerMs);
    run.stop();
    return reply;
}

// The demo project's own rights are form ids of its structure: admin opens
// every form, manager all but the users form 13, guest forms 3 and 7.
void tst_login::demoRights()
{
    const QList<QPair<QString, QString>> users{
        {"admin", "1,2,3,4,5,6,7,11,13"}, {"manager", "1,2,3,4,5,6,7,11"}, {"guest", "3,7"}};
    for (const auto &user : users) {
        bool got = false;
        const Packet reply = loginOnce(true, ClientSession::loginJson(user.first, user.first, "6.1"), true, &got);
        QVERIFY(got);
        QCOMPARE(int(reply.header.code), 2);
        QStringList forms = QJsonDocument::fromJson(reply.payload).object().value("AllowedForms").toString().split(',');
        std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        QCOMPARE(forms.join(','), user.second);
    }
}

void tst_login::refusals_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("withTemplate");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");
    const QByteArray admin = ClientSession::loginJson("admin", "admin", "6.1");
    const QByteArray cannotCheck =
        Translator::translate(QStringLiteral("This project cannot check logins yet, try again later")).toUtf8();
    QTest::newRow("no statement templates yet") << true << admin << false << -100 << cannotCheck;
    QTest::newRow("no statement templates yet, DTLS") << false << admin << false << -100 << cannotCheck;
    QTest::newRow("wrong password, TCP") << true << ClientSession::loginJson("admin", "nimda", "6.1") << true << -100
                                         << QByteArray();
    QTest::newRow("wrong password, DTLS") << false << ClientSession::loginJson("admin", "nimda", "6.1") << true
                                          << -100 << QByteArray("-100");
    QTest::newRow("empty credentials") << true << ClientSession::loginJson("", "", "6.1") << true << -100
                                       << QByteArray();
    QTest::newRow("no rights table") << true << admin << true << -101 << QByteArray();
    QTest::newRow("no rights table, DTLS") << false << admin << true << -101 << QByteArray("-101");
}

void tst_login::refusals()
{
    QFETCH(bool, tcp);
    QFETCH(QByteArray, json);
    QFETCH(bool, withTemplate);
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    if (QByteArray(QTest::currentDataTag()).startsWith("no rights table"))
        QVERIFY(dropRights(m_app.filePath("Project/Demo/Kivo6_1.kdb")));
    bool got = false;
    const Packet reply = loginOnce(tcp, json, withTemplate, &got);
    QVERIFY(got);
    QCOMPARE(int(reply.header.code), code);
    QCOMPARE(reply.payload, payload);
}

void tst_login::acceptedWithForms()
{
    QVERIFY(grantForms(m_app.filePath("Project/Demo/Kivo6_1.kdb")));
    for (bool tcp : {true, false}) {
        bool got = false;
        const Packet reply = loginOnce(tcp, ClientSession::loginJson("admin", "admin", "6.1"), true, &got);
        QVERIFY(got);
        QCOMPARE(int(reply.header.code), 2);
        QCOMPARE(int(reply.header.number), tcp ? 0 : 3);
        const QJsonObject object = QJsonDocument::fromJson(reply.payload).object();
        QCOMPARE(object.value("CID").toString(), QStringLiteral("2"));
        QCOMPARE(object.value("AllowedForms").toString(), QStringLiteral("5,7"));
        QVERIFY(object.value("UserData").toString().contains(QStringLiteral("||,admin")));
    }
    const QVector<actionRow> log = readActionLog(m_app.path(), QStringLiteral("Demo"));
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.last().user, QStringLiteral("admin"));
}

void tst_login::passwordNeverLogged()
{
    bool got = false;
    loginOnce(true, ClientSession::loginJson("admin", "Zq9-secret", "6.1"), true, &got);
    QVERIFY(got);
    loginOnce(false, ClientSession::loginJson("admin", "Zq9-secret", "6.1"), true, &got);
    QVERIFY(got);
    QFile text(Logger::textLogPath(QStringLiteral("Demo")));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray all = text.readAll();
    QVERIFY(all.contains("clientSockRR RC_Login"));   // the verbose login lines were written
    QVERIFY(!all.contains("Zq9-secret"));
    for (const QByteArray &line : all.split('\n')) {
        const int at = line.indexOf("clientSockRR RC_Login ");
        if (at >= 0)
            QVERIFY(!QByteArray::fromBase64(line.mid(at + 22).trimmed()).contains("Zq9-secret"));
    }
}

void tst_login::relayedLogin()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false, {QStringLiteral("6.1")});
    QVERIFY(run.start());
    QString name;
    int relayed = -1;
    auto login = [&](quint8 number, const QByteArray &json) {
        QMetaObject::invokeMethod(run.manager, [&, number, json] {
            ProjectServing *serving = run.manager->serving();
            serving->relayedLogin(new VirtClient(number, QStringLiteral("10.0.0.9"), 91), json, 4);
            relayed = serving->clients().relayedNumbers().size();
            name = run.manager->clientName(number, true, true);
        }, Qt::BlockingQueuedConnection);
    };
    login(7, ClientSession::loginJson("", "", "6.0", "pc", 2));
    QCOMPARE(relayed, 0);   // version refused, the record is gone
    login(7, ClientSession::loginJson("", "", "6.1", "pc", 2));
    QCOMPARE(relayed, 1);
    QCOMPARE(name, QStringLiteral("pc"));
    QVERIFY(run.stop());
    const QVector<actionRow> log = readActionLog(m_app.path(), QStringLiteral("Open"));
    QCOMPARE(log.at(log.size() - 2).action, 2);
    QCOMPARE(log.last().action, 1003);
    QCOMPARE(log.last().address, QStringLiteral("10.0.0.9:91"));
}

void tst_login::keptReplyPart()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), false, {QStringLiteral("6.1")});
    QVERIFY(run.start());
    QFile::remove(m_app.filePath("Project/Open/promo.html"));
    // In the manager's thread: the cached reply against the one made whole.
    LoginReplyCache cache;
    auto check = [&](quint8 clientId, const QString &forms, const QString &userData, int *builds) {
        bool same = false;
        QMetaObject::invokeMethod(run.manager, [&] {
            const LoginReplyCache::Reply reply = cache.build(run.manager, clientId, forms, userData);
            const QByteArray whole =
                LoginHandler::replyJson(LoginHandler(run.manager).replyMembers(clientId, forms, userData));
            bool ok = false;
            same = reply.json == whole && PayloadCodec::uncompress(reply.compressed, PayloadCodec::maxPayloadSize, &ok) == whole
                && ok && qUncompress(reply.compressed) == whole;
            *builds = cache.sharedBuilds();
        }, Qt::BlockingQueuedConnection);
        return same;
    };
    int builds = 0;
    QVERIFY(check(2, "5,7", "name||,admin||:\"quoted\" \u00e9", &builds));
    QVERIFY(check(3, "", "", &builds));
    QCOMPARE(builds, 1);   // the project's part was made once
    // A client's members seen before are not deflated again, and the reply
    // is the same to the byte as one deflated afresh.
    QByteArray again;
    QByteArray fresh;
    int deflates = -1;
    QMetaObject::invokeMethod(run.manager, [&] {
        const int before = cache.pieceDeflates();
        again = cache.build(run.manager, 3, QString(), QString()).compressed;
        deflates = cache.pieceDeflates() - before;
        fresh = LoginReplyCache().build(run.manager, 3, QString(), QString()).compressed;
    }, Qt::BlockingQueuedConnection);
    QCOMPARE(deflates, 0);
    QVERIFY(!again.isEmpty());
    QCOMPARE(again, fresh);
    // The relay asks for the promo page: it is made again, and once more when the page changes.
    QMetaObject::invokeMethod(run.manager, [&] { run.manager->setRelayLoginValues("u", "a", true); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(check(4, "1", "x", &builds));
    QCOMPARE(builds, 2);
    QFile promo(m_app.filePath("Project/Open/promo.html"));
    QVERIFY(promo.open(QIODevice::WriteOnly));
    promo.write("<p>offer</p>");
    promo.close();
    QVERIFY(check(5, "1", "x", &builds));
    QCOMPARE(builds, 3);
    QMetaObject::invokeMethod(run.manager, [&] { run.manager->setRelayLoginValues(QString(), QString(), false); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(promo.remove());
    QVERIFY(run.stop());
}

QTEST_MAIN(tst_login)
// The delays the failures earn, and the logins an address may have checked.
void tst_login::guardCounts()
{
    LoginGuard guard;
    const int expected[][2] = {{0, 0}, {1, 0}, {3, 0}, {4, 250}, {5, 500}, {8, 4000}, {9, 8000}, {40, 8000}};
    for (const auto &row : expected)
        QCOMPARE(guard.delayFor(row[0]), row[1]);
    // Per address and per login name: the larger count decides.
    for (int i = 0; i < 4; ++i)
        guard.failed(QStringLiteral("10.0.0.%1").arg(i), QStringLiteral("admin"), 1000);
    QCOMPARE(guard.failed(QStringLiteral("10.0.0.9"), QStringLiteral("admin"), 1000), 500);
    QCOMPARE(guard.failed(QStringLiteral("10.0.0.9"), QStringLiteral("other"), 1000), 0);
    // A name's failures from many addresses: past its free ones, its wrong
    // answers leave one at a time, however many addresses share them; one
    // due sooner than those waiting (a typo elsewhere) takes the first gap.
    QList<qint64> times;
    for (int i = 0; i < 20; ++i)
        times << 1000 + guard.failed(QStringLiteral("10.0.1.%1").arg(i), QStringLiteral("boss"), 1000);
    std::sort(times.begin(), times.end());
    for (int i = LoginGuard::freeFailures + 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) >= LoginGuard::nameAnswerSpacingMs, qPrintable(QString::number(i)));
    QVERIFY(times.last() >= 1000 + 16 * LoginGuard::nameAnswerSpacingMs);
    for (int i = 0; i < 8; ++i)
        guard.failed(QStringLiteral("10.0.2.2"), QStringLiteral("boss"), 1000);
    QVERIFY(guard.failed(QStringLiteral("10.0.2.2"), QStringLiteral("boss"), 1000) >= LoginGuard::maxDelayMs);
    LoginGuard gaps;
    for (int i = 0; i < LoginGuard::freeFailures + 8; ++i)
        gaps.failed(QStringLiteral("10.0.3.1"), QStringLiteral("boss"), 1000);
    const int guesser = gaps.failed(QStringLiteral("10.0.3.1"), QStringLiteral("boss"), 1000);
    const int typo = gaps.failed(QStringLiteral("10.0.3.2"), QStringLiteral("boss"), 1000);
    QVERIFY(guesser >= LoginGuard::maxDelayMs);
    QVERIFY2(typo <= LoginGuard::nameDelayMs + LoginGuard::nameAnswerSpacingMs, qPrintable(QString::number(typo)));
    int admitted = 0;
    for (int i = 0; i < LoginGuard::loginBurst + 10; ++i)
        admitted += guard.admit(QStringLiteral("10.0.0.1"), 5000) ? 1 : 0;
    QCOMPARE(admitted, LoginGuard::loginBurst);
    QVERIFY(guard.admit(QStringLiteral("10.0.0.2"), 5000));
    admitted = 0;
    for (int i = 0; i < LoginGuard::loginsPerSecond + 10; ++i)
        admitted += guard.admit(QStringLiteral("10.0.0.1"), 6000) ? 1 : 0;
    QCOMPARE(admitted, LoginGuard::loginsPerSecond);
    // All addresses together (relayed clients among them) have their own
    // burst and rate, which bound the action log's login rows in total.
    LoginGuard many;
    admitted = 0;
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < LoginGuard::loginBurst; ++i)
            admitted += many.admit(QStringLiteral("10.1.0.%1").arg(a), 5000) ? 1 : 0;
    }
    QCOMPARE(admitted, LoginGuard::totalLoginBurst);
    QVERIFY(many.admitWaitMs(QStringLiteral("10.1.0.9"), 5000) > 0);
    admitted = 0;
    for (int a = 0; a < 4; ++a) {
        for (int i = 0; i < LoginGuard::loginsPerSecond; ++i)
            admitted += many.admit(QStringLiteral("10.1.0.%1").arg(10 + a), 6000) ? 1 : 0;
    }
    QCOMPARE(admitted, LoginGuard::totalLoginsPerSecond);
    // Eight addresses that log in as fast as they may take only their
    // shares of the logins checked in all: a ninth is admitted meanwhile.
    LoginGuard shared;
    for (qint64 t = 5000; t < 9000; t += 10) {
        for (int a = 0; a < 8; ++a) {
            for (int i = 0; i < LoginGuard::loginBurst && shared.admit(QStringLiteral("10.2.0.%1").arg(a), t); ++i) {
            }
        }
    }
    QVERIFY(shared.admit(QStringLiteral("10.2.0.99"), 9000));
}

// Wrong passwords from one address: after a few, each answer waits longer
// (a timer, the thread serves meanwhile); one text-log line says so; the
// right password is answered without the delay.
void tst_login::guessingSlowed()
{
    // Earlier cases wrote to the same text log: only what follows counts.
    const qint64 logStart = QFileInfo(Logger::textLogPath(QStringLiteral("Demo"))).size();
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(run.start());
    run.setRowCountTemplate(rowCount);
    ClientSession *guesser = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(guesser->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    const LoginGuard guard;
    constexpr int tries = LoginGuard::freeFailures + 4;
    for (int i = 1; i <= tries; ++i) {
        QElapsedTimer timer;
        timer.start();
        Packet reply;
        QVERIFY2(guesser->login(ClientSession::loginJson("admin", QStringLiteral("guess%1").arg(i), "6.1"),
                                quint8(i), &reply, TestWaits::answerMs),
                 qPrintable(QStringLiteral("try %1 got no answer").arg(i)));
        QCOMPARE(int(reply.header.code), -100);
        const qint64 took = timer.elapsed();
        // Timers may fire a little early (a few per cent).
        QVERIFY2(took >= guard.delayFor(i) * 19 / 20, qPrintable(QStringLiteral("try %1 answered after %2 ms, before its %3 ms")
                                                          .arg(i).arg(took).arg(guard.delayFor(i))));
    }
    // One more wrong answer waits its longest delay yet; the right password
    // after it is answered at once.
    QVERIFY(guesser->send(wireHeader(2, 99, 0), ClientSession::loginJson("admin", "again", "6.1")));
    ClientSession *other = run.newSession(ClientSession::Tcp);
    QVERIFY2(other->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(guesser->next(&reply, TestWaits::answerMs, [](const Packet &p) { return p.header.code == -100; }));
    // The right password: answered at once, not after the next delay.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(other->login(ClientSession::loginJson("admin", "admin", "6.1"), 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    QVERIFY2(timer.elapsed() < guard.delayFor(tries + 2),
             qPrintable(QStringLiteral("the right password waited %1 ms").arg(timer.elapsed())));
    QVERIFY(run.stop());
    QFile text(Logger::textLogPath(QStringLiteral("Demo")));
    QVERIFY(text.open(QIODevice::ReadOnly));
    QVERIFY(text.seek(logStart));
    const QByteArray all = text.readAll();
    QByteArrayList lines;
    for (const QByteArray &line : all.split('\n')) {
        if (line.contains("failed logins from "))
            lines << line;
    }
    QVERIFY2(lines.size() == 1, lines.join('\n').constData());
}

// One address holds at most the settings' number of sessions, and a login
// that finds no free number is told so; once a session has been idle a
// while, it gives way to a new login.
void tst_login::sessionsPerAddress()
{
    const QString ini = QDir(m_app.path()).filePath(QStringLiteral("Kivo6_1.ini"));
    QSettings(ini, QSettings::IniFormat).setValue(QStringLiteral("SessionsPerAddress"), 3);
    {
        ServingRun run(m_app.path(), QStringLiteral("Open"), true);
        QVERIFY(run.start());
        Packet reply;
        QString error;
        for (int i = 0; i < 3; ++i) {
            ClientSession *client = run.newSession(ClientSession::Tcp);
            QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
            QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
            QCOMPARE(int(reply.header.code), 2);
        }
        ClientSession *fourth = run.newSession(ClientSession::Tcp);
        QVERIFY2(fourth->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY2(fourth->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs), "no answer at all");
        QCOMPARE(int(reply.header.code), -100);
        QVERIFY2(reply.payload.contains("No free session"), reply.payload.constData());
        QCOMPARE(run.clientCount(), 3);
        QVERIFY(run.stop());
    }
    QSettings(ini, QSettings::IniFormat).setValue(QStringLiteral("SessionsPerAddress"), 254);
    {
        ServingRun run(m_app.path(), QStringLiteral("Open"), true);
        QVERIFY(run.start());
        run.freezeClock();
        Packet reply;
        QString error;
        for (int i = 2; i <= 255; ++i) {
            ClientSession *client = run.newSession(ClientSession::Tcp);
            QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
            QVERIFY(client->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs));
            QCOMPARE(int(reply.header.code), 2);
        }
        ClientSession *late = run.newSession(ClientSession::Tcp);
        QVERIFY2(late->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY2(late->login(ClientSession::loginJson("", "", "6.1"), 1, &reply, TestWaits::answerMs), "no answer at all");
        QCOMPARE(int(reply.header.code), -100);
        QVERIFY2(reply.payload.contains("No free session"), reply.payload.constData());
        // A session idle long enough gives way.
        run.advanceClock(ProjectServing::giveWayIdleSecs + 1);
        QVERIFY(late->login(ClientSession::loginJson("", "", "6.1"), 2, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
        QCOMPARE(run.clientCount(), 254);
        QVERIFY(run.stop());
    }
    QSettings(ini, QSettings::IniFormat).remove(QStringLiteral("SessionsPerAddress"));
}

// Wrong logins with ever new, long names from a few addresses: the guard
// keeps no name text and its tables stay under their ceilings, and the
// counts of another address (and of a name it failed on) are not the ones
// that give way.
void tst_login::guardTablesBounded()
{
    LoginGuard guard;
    for (int i = 0; i < 4; ++i)
        guard.failed(QStringLiteral("10.0.0.1"), QStringLiteral("admin"), 1000);
    const QString tail(6000, QLatin1Char('x'));
    qint64 nowMs = 1000;
    for (int i = 0; i < 2 * LoginGuard::maxEntries; ++i) {
        nowMs += 1;
        guard.failed(QStringLiteral("10.0.9.%1").arg(i % 8), QString::number(i) + tail, nowMs);
    }
    // Buckets of the 9 addresses beside the count tables.
    QVERIFY2(guard.entries() <= LoginGuard::maxEntries + 9,
             qPrintable(QString::number(guard.entries())));
    // The honest address's own count and its name's count are still there.
    QCOMPARE(guard.failed(QStringLiteral("10.0.0.1"), QStringLiteral("admin"), nowMs), 500);
    for (int i = 0; i < 4; ++i)
        guard.failed(QStringLiteral("10.0.0.%1").arg(20 + i), QStringLiteral("admin"), nowMs);
    QVERIFY(guard.failed(QStringLiteral("10.0.0.30"), QStringLiteral("admin"), nowMs) >= LoginGuard::nameDelayMs);
}

namespace {

// When a packet reached the test, on the test's clock.
qint64 arrivedAt(const QElapsedTimer &clock, const ClientSession &session, const Packet &packet)
{
    return clock.elapsed() - session.elapsedMs() + packet.receivedMs;
}

// A TCP login from a loopback address of its own; the time of its answer.
struct AddressedLogin {
    QTcpSocket socket;
    QByteArray buffer;
    qint64 answeredMs = -1;
    int code = 0;
    bool start(const char *from, quint16 port, const QByteArray &json, const QElapsedTimer &clock)
    {
        if (!socket.bind(QHostAddress(QString::fromLatin1(from)), 0))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(TestWaits::sessionOpenMs))
            return false;
        QObject::connect(&socket, &QTcpSocket::readyRead, [this, &clock] {
            buffer += socket.readAll();
            QList<Wire::Frame> frames;
            Wire::takeTcpFrames(buffer, &frames);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (answeredMs < 0 && (frame.header.code == 2 || frame.header.code < 0)) {
                    answeredMs = clock.elapsed();
                    code = frame.header.code;
                }
            }
        });
        socket.write(Wire::tcpFrame(wireHeader(2, 1, 0), json));
        return socket.flush() || socket.bytesToWrite() == 0;
    }
};

} // namespace

void tst_login::guesserOnSharedAddress_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("honest");
    QTest::newRow("TCP, another name") << true << "manager";
    QTest::newRow("DTLS, another name") << false << "manager";
    QTest::newRow("TCP, the guessed name") << true << "admin";
    QTest::newRow("DTLS, the guessed name") << false << "admin";
}

// A guesser on the honest user's own address (a NAT, a terminal server):
// the right password of another name, or of the very name it guesses from a
// session of its own, is answered while the guesser's answer still waits;
// and a typo on the guessed name from elsewhere is answered before the
// guesser's next answer, not after the full delay.
void tst_login::guesserOnSharedAddress()
{
    QFETCH(bool, tcp);
    QFETCH(QString, honest);
    QVERIFY(grantForms(m_app.filePath("Project/Demo/Kivo6_1.kdb")));
    ServingRun run(m_app.path(), QStringLiteral("Demo"), tcp);
    QVERIFY(run.start());
    run.setRowCountTemplate(rowCount);
    const auto transport = tcp ? ClientSession::Tcp : ClientSession::Dtls;
    ClientSession *guesser = run.newSession(transport);
    QString error;
    QVERIFY2(guesser->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    const LoginGuard guard;
    // Up to the failure whose answer waits 4 s.
    int tries = 0;
    Packet reply;
    while (guard.delayFor(tries + 1) < 4000) {
        ++tries;
        QVERIFY2(guesser->login(ClientSession::loginJson("admin", QStringLiteral("guess%1").arg(tries), "6.1"),
                                quint8(tries), &reply, TestWaits::answerMs),
                 qPrintable(QStringLiteral("try %1 got no answer").arg(tries)));
        QCOMPARE(int(reply.header.code), -100);
    }
    ClientSession *honestSession = run.newSession(transport);
    QVERIFY2(honestSession->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QElapsedTimer clock;
    clock.start();
    const auto isAnswer = [](const Packet &p) { return p.header.code == 2 || p.header.code < 0; };
    QVERIFY(guesser->send(wireHeader(2, quint8(++tries), 0), ClientSession::loginJson("admin", "again", "6.1")));
    QVERIFY(honestSession->send(wireHeader(2, 1, 0), ClientSession::loginJson(honest, honest, "6.1")));
    // Each is read in short turns, so that each answer is stamped as it comes.
    Packet honestReply, guesserReply;
    bool honestGot = false, guesserGot = false;
    for (int i = 0; i < 3000 && !(honestGot && guesserGot); ++i) {
        honestGot = honestGot || honestSession->next(&honestReply, 5, isAnswer);
        guesserGot = guesserGot || guesser->next(&guesserReply, 5, isAnswer);
    }
    QVERIFY2(honestGot, "the right password got no answer");
    QCOMPARE(int(honestReply.header.code), 2);
    QVERIFY(guesserGot);
    QCOMPARE(int(guesserReply.header.code), -100);
    QVERIFY2(arrivedAt(clock, *honestSession, honestReply) < arrivedAt(clock, *guesser, guesserReply),
             "the right password waited for the guesser's answer");

    if (tcp && honest != QLatin1String("admin")) {
        // The guesser's next answer waits 8 s; a typo on its name from
        // another address waits only what the name's count costs elsewhere.
        QVERIFY(guesser->send(wireHeader(2, quint8(++tries), 0), ClientSession::loginJson("admin", "more", "6.1")));
        AddressedLogin typo;
        QVERIFY(typo.start("127.0.0.3", run.tcpPort, ClientSession::loginJson("admin", "admni", "6.1"), clock));
        guesserGot = false;
        for (int i = 0; i < 3000 && !(guesserGot && typo.answeredMs >= 0); ++i) {
            guesserGot = guesserGot || guesser->next(&guesserReply, 5, isAnswer);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QVERIFY(guesserGot);
        QCOMPARE(typo.code, -100);
        QVERIFY2(typo.answeredMs < arrivedAt(clock, *guesser, guesserReply),
                 qPrintable(QStringLiteral("a typo elsewhere answered at %1 ms, the guesser at %2 ms")
                                .arg(typo.answeredMs).arg(arrivedAt(clock, *guesser, guesserReply))));
    }
    QVERIFY(run.stop());
}

namespace {

// The monitor lines a manager emits, taken in its thread.
struct MonitorLines {
    QMutex mutex;
    QStringList lines;
    void watch(DBManager *manager)
    {
        QObject::connect(manager, &DBManager::AddMonitorRecord, manager,
                         [this](const QString &, const monitorRecord &record) {
                             QMutexLocker lock(&mutex);
                             lines << record.event + QLatin1String(" | ") + record.info;
                         }, Qt::DirectConnection);
    }
    int count(const QString &event)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const QString &line : qAsConst(lines))
            n += line.startsWith(event) ? 1 : 0;
        return n;
    }
};

QByteArrayList logLinesSince(qint64 start, const QByteArray &marker)
{
    QFile text(Logger::textLogPath(QStringLiteral("Demo")));
    QByteArrayList lines;
    if (!text.open(QIODevice::ReadOnly) || !text.seek(start))
        return lines;
    for (const QByteArray &line : text.readAll().split('\n')) {
        if (line.contains(marker))
            lines << line;
    }
    return lines;
}

} // namespace

// A login that cannot be checked (no statement template yet, a statement
// that fails) is refused as such, not as a wrong password: every one at once
// with the text, its reason once in the text log and on the monitor, and
// the guard counts none of them.
void tst_login::uncheckedLogins()
{
    QVERIFY(grantForms(m_app.filePath("Project/Demo/Kivo6_1.kdb")));
    const qint64 logStart = QFileInfo(Logger::textLogPath(QStringLiteral("Demo"))).size();
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    MonitorLines monitor;
    monitor.watch(run.manager);
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    const QByteArray cannotCheck =
        Translator::translate(QStringLiteral("This project cannot check logins yet, try again later")).toUtf8();
    const QString event = Translator::translate(QStringLiteral("Logins cannot be checked"));
    const auto refusedUnchecked = [&](int tries) {
        for (int i = 1; i <= tries; ++i) {
            Packet reply;
            if (!client->login(ClientSession::loginJson("admin", "admin", "6.1"), quint8(i), &reply, TestWaits::answerMs)
                || reply.header.code != -100 || reply.payload != cannotCheck)
                return false;
        }
        return true;
    };
    constexpr int tries = LoginGuard::freeFailures + 3;
    QVERIFY(refusedUnchecked(tries));
    QCOMPARE(monitor.count(event), 1);
    // A statement that fails is another reason, named once more.
    run.setRowCountTemplate(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE no_such_column = 1"));
    QVERIFY(refusedUnchecked(tries));
    QCOMPARE(monitor.count(event), 2);
    QCOMPARE(logLinesSince(logStart, "logins cannot be checked: ").size(), 2);
    // Once logins can be checked, a wrong password is the address's first failure.
    run.setRowCountTemplate(rowCount);
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("admin", "wrong", "6.1"), 99, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), -100);
    QVERIFY(reply.payload != cannotCheck);
    QVERIFY(client->login(ClientSession::loginJson("admin", "admin", "6.1"), 100, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    QVERIFY(run.stop());
    const QByteArrayList failures = logLinesSince(logStart, "failed logins from ");
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().contains("1 in all"), failures.first().constData());
}

// A project database whose pages are damaged is named on the monitor at
// load, not announced as loaded.
void tst_login::damagedDatabaseNamed()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QFile file(app.filePath("Project/Demo/Kivo6_1.kdb"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The first page (the header and the schema's root) stays, so the file
    // opens; every page after it is garbage.
    const QByteArray header = file.read(18);
    const int pageSize = (quint8(header.at(16)) << 8 | quint8(header.at(17))) == 1
        ? 65536 : (quint8(header.at(16)) << 8 | quint8(header.at(17)));
    const qint64 size = file.size();
    QVERIFY2(size >= 3 * pageSize, qPrintable(QString::number(size)));
    QVERIFY(file.seek(pageSize));
    file.write(QByteArray(int(size - pageSize), '\x5a'));
    file.close();
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    MonitorLines monitor;
    monitor.watch(run.manager);
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(monitor.count(Translator::translate(QStringLiteral("Database file is damaged"))), 1, TestWaits::answerMs);
    QCOMPARE(monitor.count(Translator::translate(QStringLiteral("Database loaded"))), 0);
    run.stop();
    Settings::setDirectory(m_app.path());
}

// A refused LAN TCP login stays connected and may try again: a person who
// retypes after a while, past the time a connection has for its first login,
// is still answered on the same connection.
void tst_login::refusedTcpLoginMayRetry()
{
    ServingRun run(m_app.path(), QStringLiteral("Open"), true, {QStringLiteral("6.1")});
    QVERIFY(run.start());
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("", "", "6.0", "pc", 2), 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), -103);
    // Longer than a connection waits for its first login, as a person retyping takes.
    QTest::qWait(TcpServer::defaultLoginTimeoutMs + 2000);
    QVERIFY2(client->login(ClientSession::loginJson("", "", "6.1", "pc", 2), 2, &reply, TestWaits::answerMs),
             "the retry got no answer");
    QCOMPARE(int(reply.header.code), 2);
    QVERIFY(run.stop());
}

// The share of sessions is per login, whatever addresses it uses, and at the
// table's end only a silent session gives way, one of the login that holds
// the most: a live session (with keep-alives) stays.
void tst_login::liveSessionsKept()
{
    QVERIFY(grantForms(m_app.filePath("Project/Demo/Kivo6_1.kdb")));
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(run.start());
    run.setRowCountTemplate(rowCount);
    run.freezeClock();
    Packet reply;
    QString error;
    const auto login = [&](const char *name, const char *from, quint8 number) -> ClientSession * {
        ClientSession *client = run.newSession(ClientSession::Tcp);
        client->bindAddress = QHostAddress(QString::fromLatin1(from));
        if (!client->open(TestWaits::sessionOpenMs, &error) || !client->login(ClientSession::loginJson(name, name, "6.1"), number, &reply, TestWaits::answerMs))
            return nullptr;
        return client;
    };
    // A sign of life that the project answers.
    const auto alive = [&](ClientSession *client, quint8 number) {
        return client->send(wireHeader(50, number, client->clientId()), QByteArrayLiteral("ping"))
            && client->next(&reply, 10000, [number](const Packet &p) { return p.header.code == 50 && p.header.number == number; });
    };
    ClientSession *admin = login("admin", "127.0.0.2", 1);
    QVERIFY(admin);
    QCOMPARE(int(reply.header.code), 2);
    const int share = run.settings.sessionsPerAddress;
    // One login from two addresses: its share, then refused.
    int guests = 0;
    for (int i = 0; i < 254; ++i) {
        if (!login("guest", i % 2 ? "127.0.0.3" : "127.0.0.4", 1))
            break;
        if (reply.header.code != 2)
            break;
        ++guests;
    }
    QCOMPARE(guests, share);
    QVERIFY2(reply.payload.contains("No free session"), reply.payload.constData());
    // Another login takes what is left.
    int managers = 0;
    for (int i = 0; i < 254 && login("manager", "127.0.0.5", 1) && reply.header.code == 2; ++i)
        ++managers;
    QCOMPARE(1 + guests + managers, 254);

    // A minute later the first admin session is still alive, the others silent.
    run.advanceClock(ProjectServing::giveWayIdleSecs + 1);
    QVERIFY(alive(admin, 2));
    ClientSession *second = login("admin", "127.0.0.6", 1);
    QVERIFY(second);
    QCOMPARE(int(reply.header.code), 2);
    QVERIFY2(alive(admin, 3), "the live session gave way");
    QCOMPARE(run.clientCount(), 254);
    QVERIFY(run.stop());
}

#include "tst_login.moc"
