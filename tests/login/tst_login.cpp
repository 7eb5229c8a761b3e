#include "ServingHarness.h"

#include "KSqlite.h"
#include "DBManager.h"
#include "LoginHandler.h"
#include "LoginReplyCache.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "VirtClient.h"
#include "Logger.h"

#include <QFile>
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
    QTest::newRow("OS as a number reads 0") << QByteArray(R"({"Login":"a","OS":4})") << true << 0 << 0;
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
    if (client->open(5000, &error))
        *got = client->login(json, 3, &reply, 10000);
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
    QTest::newRow("no statement templates yet") << true << admin << false << -100 << QByteArray();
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
#include "tst_login.moc"
