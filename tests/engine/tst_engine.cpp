#include "EngineProject.h"
#include "HostProcess.h"
#include "ProcessWait.h"
#include "ServingHarness.h"

#include "DBManager.h"
#include "Germ.h"
#include "HandlerTable.h"
#include "OperationTimer.h"
#include "RequestBound.h"
#include "KSqlite.h"
#include "ListCore.h"
#include "Logger.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Translator.h"
#include "kivoZip.h"
#include "usefulFunctions.h"
#include "omField.h"
#include "omObject.h"
#include "stringCipher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QJsonArray>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

namespace {

using Packet = ClientSession::Packet;

// A case's expectation over the joined replies: "!x" none holds x, "=x" they
// are exactly x, else they hold it; and no password ("pw-") shows unless
// the case expects one.
bool repliesMatch(const QString &all, const QString &expected)
{
    bool ok;
    if (expected.startsWith('!'))
        ok = !all.contains(expected.mid(1));
    else if (expected.startsWith('='))
        ok = all == expected.mid(1);
    else
        ok = all.contains(expected);
    return ok && (expected.contains("pw-") || !all.contains("pw-"));
}

// A logged-in client that sends engine requests and takes their answers.
class EngineClient
{
public:
    explicit EngineClient(ClientSession *session) : m_session(session) {}

    bool login(const QString &user)
    {
        QString error;
        if (!m_session->open(TestWaits::sessionOpenMs, &error))
            return false;
        Packet reply;
        return m_session->login(ClientSession::loginJson(user, user, QStringLiteral("6.1")), 1, &reply,
                                TestWaits::answerMs)
            && reply.header.code == 2;
    }

    // Sends the request; returns its number.
    quint8 send(qint8 code, const QString &payload)
    {
        if (++m_number == 0)
            m_number = 1;
        Wire::Header h;
        h.code = code;
        h.number = m_number;
        h.clientId = m_session->clientId();
        m_session->send(h, payload.toUtf8());
        return m_number;
    }

    // The next packet answering request `number` (acknowledgements passed over).
    bool answer(quint8 number, Packet *packet, int timeoutMs = TestWaits::answerMs)
    {
        return m_session->next(packet, timeoutMs, [number](const Packet &p) {
            return p.header.number == number && p.header.code != 110;
        });
    }

    bool request(qint8 code, const QString &payload, Packet *packet, int timeoutMs = 30000)
    {
        return answer(send(code, payload), packet, timeoutMs);
    }

    // A change notice (code 23) within the time.
    bool notice(Packet *packet, int timeoutMs)
    {
        return m_session->next(packet, timeoutMs, [](const Packet &p) { return p.header.code == 23; });
    }

    ClientSession *session() const { return m_session; }

private:
    ClientSession *m_session;
    quint8 m_number = 1;
};

QString text(const Packet &p)
{
    return QString::fromUtf8(p.payload.constData(), p.payload.size());
}

// Runs f in the project's thread (its database is open there, exclusively).
template <class F>
void inProject(ServingRun &run, F f)
{
    QMetaObject::invokeMethod(run.manager, f, Qt::BlockingQueuedConnection);
}

qint64 queryDemoCount(ServingRun &run, const QString &sql)
{
    qint64 n = -1;
    inProject(run, [&] {
        QSqlQuery q(run.manager->database());
        if (q.exec(sql) && q.next())
            n = q.value(0).toLongLong();
    });
    return n;
}

QString queryDemoText(ServingRun &run, const QString &sql)
{
    QString value;
    inProject(run, [&] {
        QSqlQuery q(run.manager->database());
        if (q.exec(sql) && q.next())
            value = q.value(0).toString();
    });
    return value;
}

bool holdsLock(ServingRun &run, const QString &key)
{
    bool held = false;
    inProject(run, [&] { held = run.manager->recordLocks.contains(key); });
    return held;
}

QString textLog(const QString &project)
{
    QFile file(Logger::textLogPath(project));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_engine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sqlNames_data();
    void sqlNames();
    void linkObjectTables();
    void templateFill();
    void batchGrammar_data();
    void batchGrammar();
    void unknownSingleRequest();
    void longBatchKeepsTheStackFlat();
    void oversizedBatchFrameRefused();
    void nulBytesKeepTheirPlace();
    void lockTable();
    void locksBetweenClients_data();
    void locksBetweenClients();
    void locksInOneBatch_data();
    void locksInOneBatch();
    void numbering();
    void changeNoticeReachesSubscribers();
    void namesOutsideTheStructure();
    void timeLimitInterruptsTheStatement();
    void timeLimitBoundaries_data();
    void timeLimitBoundaries();
    void outerBoundEndsUntimedRequests_data();
    void outerBoundEndsUntimedRequests();
    void cutRequestsWriteNothing_data();
    void cutRequestsWriteNothing();
    void batchRepliesBoundedAsBuilt();
    void linkUpdates();
    void rebuildOfNoRowsStoresEmptyText();
    void rightsOfLogins();
    void rightsThatFitRealStructures();
    void linkObjectsEverywhere();
    void writesOfGoneAndLockedRecords();
    void writesIntoLockedRecords_data();
    void writesIntoLockedRecords();
    void hostServesEngineRequests();
    void hostileSweep();
    void usersObjectIsALeaf();
    void cutBatchKeepsLocks();
    void batchRefreshesMailOncePerObject();
    void longBatchStaysInsideTheBound();

private:
    bool startDemo(ServingRun &run);
    bool execOnDemo(const QStringList &statements);
    QString queryDemo(const QString &sql);
    QString lastTimeoutEntry();

    QTemporaryDir m_app;
    Translator *m_translator = nullptr;
};

void tst_engine::initTestCase()
{
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
    // Every demo user may open forms 1, 2, 5 and 7 (orders with their lines,
    // the sales report), so that logins pass and the link object is reached.
    QVERIFY(execOnDemo({QStringLiteral("DROP TABLE IF EXISTS t0_1"),
                        QStringLiteral("CREATE TABLE t0_1 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 INTEGER)"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 1, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 2, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 5, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 7, f0 FROM t1")}));
}

bool tst_engine::startDemo(ServingRun &run)
{
    run.installEngine();
    if (!run.start())
        return false;
    run.setStatementTemplates();
    return true;
}

void tst_engine::sqlNames_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("fieldId");
    QTest::addColumn<QString>("column");

    QTest::newRow("field of the object") << "t3" << "4" << "f4";
    QTest::newRow("record id") << "t3" << "0" << "f0";
    QTest::newRow("extra column of a field") << "t3" << "5_1" << "f5_1";
    QTest::newRow("field the object lacks") << "t3" << "99" << "";
    QTest::newRow("text after the id") << "t3" << "4 OR 1=1" << "";
    QTest::newRow("leading zero") << "t3" << "04" << "";
    QTest::newRow("quote in the suffix") << "t3" << "5_\"x" << "";
    QTest::newRow("object outside the structure") << "t99" << "1" << "";
    QTest::newRow("table name with a leading zero") << "t03" << "1" << "";
    QTest::newRow("table of the action log") << "log" << "1" << "";
    QTest::newRow("table name with SQL") << "t3;DROP TABLE t1" << "1" << "";
}

void tst_engine::sqlNames()
{
    QFETCH(QString, table);
    QFETCH(QString, fieldId);
    QFETCH(QString, column);
    omObject customers(3, QStringLiteral("Customers"), 1);
    for (int id : {1, 4, 5})
        customers.fields << omField::create(1, id, QStringLiteral("F%1").arg(id));
    const SqlNames::ObjectLookup lookup = [&](int id) -> const omObject * { return id == 3 ? &customers : nullptr; };
    const omObject *object = SqlNames::objectOfTable(lookup, table);
    QCOMPARE(object ? SqlNames::column(object, fieldId) : QString(), column);
}

void tst_engine::linkObjectTables()
{
    // A link object's table is named after the two objects it links.
    const QByteArray json = R"({"id": 20, "n": "Customer products", "t": 2, "FF": {"nid": 3, "FL": [
        {"id": 1, "t": 10, "n": "Product", "oid": 7, "in_link": true},
        {"id": 2, "t": 10, "n": "Customer", "oid": 3, "in_link": true}]}})";
    omObject link(-1, QString(), -1);
    link.fromJson(QJsonDocument::fromJson(json).object());
    omObject customers(3, QStringLiteral("Customers"), 1);
    const QList<omObject *> objects{&customers, &link};
    QCOMPARE(SqlNames::table(&link), QStringLiteral("t3_7"));
    QCOMPARE(SqlNames::objectOfTable(objects, QStringLiteral("t3_7")), &link);
    QCOMPARE(SqlNames::objectOfTable(objects, QStringLiteral("t3")), &customers);
    for (const char *name : {"t20", "t7_3", "t03_7", "t3_7;", "t3_", "t_7", "t3_7_1"})
        QVERIFY2(!SqlNames::objectOfTable(objects, QString::fromLatin1(name)), name);
}

void tst_engine::templateFill()
{
    Settings settings;
    dbOwn properties;
    properties.name = QStringLiteral("NoSuchProject");
    DBManager manager(properties, fileStorage(), 0, &settings);
    const stringCipher cipher(settings.cipherKey);
    manager.statementTemplates.insert(QStringLiteral("S_I"), cipher.encryptText(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")));
    manager.statementTemplates.insert(QStringLiteral("S_X"), cipher.encryptText(QStringLiteral("%2 %1 %10 %2")));
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_I"), {"t3", "f1, f2", SqlTemplate::markers(2)}),
             QStringLiteral("INSERT INTO t3 (f1, f2) VALUES (?, ?)"));
    // Lowest placeholder first, every occurrence, nothing filled in read again.
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_X"), {"%2", "b", "c"}), QStringLiteral("b %2 c b"));
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_U"), {"t3"}), QString());
}

void tst_engine::batchGrammar_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    // Every packet answering the batch, in order, all under the batch's code.
    QTest::addColumn<QStringList>("replies");

    const QString wrong = QStringLiteral("Wrong request format");
    QTest::newRow("empty batch") << 9 << "" << QStringList{""};
    QTest::newRow("only separators") << 40 << "||||||||||||" << QStringList{""};
    QTest::newRow("one field") << 9 << "3" << QStringList{wrong};
    QTest::newRow("object id not a number, replies and later requests dropped")
        << 40 << "3||;t3||;1||;1||,Zed|||x||;t3||;1||;1||,Y|||3||;t3||;2||;1||,Zed" << QStringList{"Object not found"};
    QTest::newRow("sub-type not a number") << 6 << "3||;t3||;x||;3||:1" << QStringList{wrong};
    QTest::newRow("edit with a record id that is no number") << 10 << "3||;t3||;1||,a||;||;k||;x" << QStringList{wrong};
    QTest::newRow("unknown list mode") << 4 << "3||;Q||;a||;b||;c||;d||;e" << QStringList{wrong};
    QTest::newRow("list mode D with five fields") << 5 << "3||;D||;1||;1||;x" << QStringList{wrong};
    QTest::newRow("list mode C with three fields") << 41 << "3||;C||;1" << QStringList{wrong};
    QTest::newRow("report with nine fields") << 27 << "3||;1||;2||;3||;4||;5||;6||;7||;8" << QStringList{wrong};
    QTest::newRow("add with four fields") << 9 << "3||;t3||;1||,a||;" << QStringList{wrong};
    QTest::newRow("granted lock") << 6 << "3||;t3||;0||;3||:5" << QStringList{"||m;0||;"};
    QTest::newRow("granted locks join") << 25 << "3||;t3||;0||;3||:5|||3||;t3||;0||;3||:6"
                                        << QStringList{"||m;0||;|||||m;0||;"};
    QTest::newRow("lock text of one part") << 6 << "3||;t3||;0||;3" << QStringList{"||m;0||;" + wrong};
    QTest::newRow("sub-request nobody serves") << 6 << "3||;t3||;77||;3" << QStringList{wrong, ""};
    QTest::newRow("set values") << 40 << "3||;t3||;2||;1||,Beta|||3||;t3||;2||;1||,Gamma" << QStringList{"40|||40"};
    // A handler's error goes out at once; the batch goes on with an empty element.
    QTest::newRow("set values of a field outside the object")
        << 40 << "3||;t3||;2||;1||,B||:42||,x|||3||;t3||;2||;1||,C" << QStringList{wrong, "|||40"};
    QTest::newRow("set values in another table than the object's")
        << 40 << "3||;t1||;1||;2||,pw" << QStringList{wrong, ""};
}

void tst_engine::batchGrammar()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QStringList, replies);
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    const quint8 number = client.send(qint8(code), payload);
    Packet p;
    for (const QString &reply : replies) {
        QVERIFY(client.answer(number, &p));
        QCOMPARE(int(p.header.code), code);
        QCOMPARE(text(p), reply);
    }
    QVERIFY(!client.answer(number, &p, 300));
}

void tst_engine::unknownSingleRequest()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    QVERIFY(!client.request(21, QStringLiteral("3||;1"), &p, 500));
    QVERIFY(textLog(QStringLiteral("Demo")).contains(
        QStringLiteral("Germ: UNKNOWN request type 21 %1").arg(client.session()->clientId())));
    // A code whose family is not there yet is not answered either.
    QVERIFY(!client.request(7, QStringLiteral("3"), &p, 300));
}

void tst_engine::longBatchKeepsTheStackFlat()
{
    Settings settings;
    dbOwn properties;
    properties.name = QStringLiteral("NoSuchProject");
    DBManager manager(properties, fileStorage(), 0, &settings);
    QStringList requests;
    // The largest batch the engine runs.
    const int most = Germ::maxBatchRequests;
    QCOMPARE(most, 100000);
    for (int i = 0; i < most; ++i)
        requests << QStringLiteral("3||;t3||;0||;3||:%1").arg(i);
    // Empty requests do not count, on the bytes as on the text.
    const QString batch = QStringLiteral("||||||") + requests.join(QStringLiteral("|||")) + QStringLiteral("|||");
    QCOMPARE(Germ::countBatchRequests(batch, most), most);
    QCOMPARE(Germ::countBatchRequests(batch.toUtf8(), most), most);
    // Counted as split reads them: "||||" leaves a request "|".
    for (const QString &text : {QStringLiteral("a||||"), QStringLiteral("|||||||"), QStringLiteral("||;|||x")})
        QCOMPARE(Germ::countBatchRequests(text.toUtf8(), most), Germ::splitBatch(text).size());
    Germ::processBatch(&manager, 2, false, 6, 1, batch);
    // Each lock released the one before; the last one stands.
    QCOMPARE(manager.recordLocks.size(), 1);
    QCOMPARE(manager.recordLocks.keys().first(), QStringLiteral("3:%1").arg(most - 1));

    // One request more: refused before any of it runs.
    manager.releaseClientHolds(2, false);
    const QString larger = batch + QStringLiteral("3||;t3||;0||;3||:0");
    Germ::processBatch(&manager, 2, false, 6, 1, larger);
    QVERIFY(manager.recordLocks.isEmpty());
}

void tst_engine::oversizedBatchFrameRefused()
{
    // A frame of about 100 KB that inflates to a million list requests.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QSettings ini(QDir(app.path()).filePath("Kivo6_1.ini"), QSettings::IniFormat);
    ini.setValue("Lg", "en");
    ini.setValue("tcp", "");
    ini.sync();
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    EngineClient client(new ClientSession(ClientSession::Tcp, QHostAddress::LocalHost, port));
    std::unique_ptr<ClientSession> owner(client.session());
    QVERIFY(client.login(QStringLiteral("anna")));
    Packet p;
    QVERIFY(client.request(6, QStringLiteral("3||;t3||;0||;3||:1"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    const qint64 peakBefore = host.peakKb();
    QVERIFY(peakBefore > 0);

    QByteArray payload;
    payload.reserve(17 * 1000 * 1000);
    for (int i = 0; i < 1000000; ++i)
        payload += "3||;D||;1||;1|||";
    QVERIFY2(Wire::compress(payload).size() < 150 * 1000, "the frame is not small");
    Wire::Header h;
    h.code = 5;
    h.number = 77;
    h.clientId = client.session()->clientId();
    QElapsedTimer refusal;
    refusal.start();
    QVERIFY(client.session()->send(h, payload));
    payload.clear();
    QVERIFY(client.answer(77, &p, 60000));
    const qint64 refusedMs = refusal.elapsed();
    QCOMPARE(int(p.header.code), 5);
    QCOMPARE(text(p), QStringLiteral("Wrong request format"));
    QVERIFY(!client.answer(77, &p, 500));
    const qint64 grown = host.peakKb() - peakBefore;
    qInfo("a million-request frame: refused after %lld ms, the host's peak grew by %lld KiB", refusedMs, grown);
    QVERIFY2(grown < 96 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    // The project still serves.
    QVERIFY(client.request(6, QStringLiteral("3||;t3||;0||;3||:2"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    QVERIFY(host.stop());
}

void tst_engine::nulBytesKeepTheirPlace()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    const QString nul(QChar(0));
    Packet p;
    // The request after the NUL byte is run too.
    QVERIFY(client.request(40, "3||;t3||;2||;1||,Be" + nul + "ta|||3||;t3||;2||;1||,Gamma", &p));
    QCOMPARE(int(p.header.code), 40);
    QCOMPARE(text(p), QStringLiteral("40|||40"));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f0 = 2 AND f1 = 'Gamma'")), qint64(1));
    // A record key holding NUL comes back whole.
    const QString key = "k" + nul + "y";
    QVERIFY(client.request(15, "3||;2||;" + key + "||;1||,3||+1", &p));
    QCOMPARE(int(p.header.code), 15);
    QCOMPARE(text(p), key + "||;1||,Gamma");
}

bool tst_engine::execOnDemo(const QStringList &statements)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")));
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &sql : statements) {
            ok = ok && q.exec(sql);
            if (!ok)
                qWarning() << sql << q.lastError().text() << db.lastError().text();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The rows of a query as the sqlite3 shell prints them (after the project stopped).
QString tst_engine::queryDemo(const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")), sql});
    if (!ProcessWait::ended(shell, 10000))
        return QStringLiteral("<no sqlite3>");
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// user|obj|recKey|timeout of the newest time-limit entry of Demo's action log.
QString tst_engine::lastTimeoutEntry()
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.log")),
                                            QStringLiteral("SELECT user, obj, recKey, timeout FROM log WHERE action = 0 "
                                                           "ORDER BY f0 DESC LIMIT 1")});
    if (!ProcessWait::ended(shell, 10000))
        return QStringLiteral("<no sqlite3>");
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

void tst_engine::lockTable()
{
    Settings settings;
    dbOwn properties;
    properties.name = QStringLiteral("NoSuchProject");
    DBManager manager(properties, fileStorage(), 0, &settings);
    QCOMPARE(manager.lockRecord(2, false, QStringLiteral("7||:12")), QString());
    QCOMPARE(manager.lockRecord(2, false, QStringLiteral("07||:13")), QString());
    QCOMPARE(manager.recordLocks.keys(), QStringList{"7:13"}); // a client holds one lock
    QVERIFY(manager.lockRecord(2, false, QStringLiteral("7||:13")).startsWith(QLatin1String("Record is locked by")));
    // The same number through the relay is another client.
    QVERIFY(manager.lockRecord(2, true, QStringLiteral("7||:13")).startsWith(QLatin1String("Record is locked by")));
    manager.unlockRecord(2, true, QStringLiteral("7||;13"));
    QCOMPARE(manager.recordLocks.value(QStringLiteral("7:13")), DBManager::ClientKey(2, false));
    manager.unlockRecord(2, false, QStringLiteral("7||;13"));
    QVERIFY(manager.recordLocks.isEmpty());
    for (const QString &bad : {"7", "7||:1||:2", ""})
        QCOMPARE(manager.lockRecord(3, false, bad), QStringLiteral("Wrong request format"));
    QCOMPARE(manager.lockRecord(3, false, QStringLiteral("a||:b")), QString());
    QCOMPARE(manager.recordLocks.keys(), QStringList{"0:0"});
    manager.releaseClientHolds(3, false);
    QVERIFY(manager.recordLocks.isEmpty());
}

// A lock taken earlier in the same batch is held by the batch's client
// although the table hears of it only at the commit.
void tst_engine::locksInOneBatch_data()
{
    QTest::addColumn<QString>("before");   // a lock of record 3:<before> taken by an earlier batch, or none
    QTest::addColumn<QList<int>>("records");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("held");
    const QString granted = QStringLiteral("||m;0||;");
    const QString refused = QStringLiteral("||m;0||;Record is locked by admin");
    QTest::newRow("same record twice: refused, the rest not run")
        << QString() << QList<int>{3, 3, 4} << refused << QStringLiteral("3:3");
    QTest::newRow("another record between") << QString() << QList<int>{3, 4, 3}
                                            << QStringList{granted, granted, granted}.join(QStringLiteral("|||"))
                                            << QStringLiteral("3:3");
    // The batch's first lock releases the earlier one, so it may be taken again.
    QTest::newRow("record held before the batch") << QStringLiteral("5") << QList<int>{4, 5}
                                                  << QStringList{granted, granted}.join(QStringLiteral("|||"))
                                                  << QStringLiteral("3:5");
    QTest::newRow("record held before the batch, asked first")
        << QStringLiteral("5") << QList<int>{5, 4} << refused << QStringLiteral("3:5");
}

void tst_engine::locksInOneBatch()
{
    QFETCH(QString, before);
    QFETCH(QList<int>, records);
    QFETCH(QString, reply);
    QFETCH(QString, held);
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    Packet p;
    if (!before.isEmpty()) {
        QVERIFY(a.request(6, QStringLiteral("3||;t3||;0||;3||:") + before, &p));
        QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    }
    QStringList batch;
    for (int record : records)
        batch << QStringLiteral("3||;t3||;0||;3||:%1").arg(record);
    QVERIFY(a.request(6, batch.join(QStringLiteral("|||")), &p));
    QCOMPARE(int(p.header.code), 6);
    QCOMPARE(text(p), reply);
    // Nothing else answers the batch.
    QVERIFY(!a.answer(p.header.number, &p, 300));
    QStringList keys;
    inProject(run, [&] { keys = run.manager->recordLocks.keys(); });
    QCOMPARE(keys, QStringList{held});
}

void tst_engine::locksBetweenClients_data()
{
    QTest::addColumn<bool>("byGoodbye");
    QTest::newRow("released by code 22") << false;
    QTest::newRow("released when the holder leaves") << true;
}

void tst_engine::locksBetweenClients()
{
    QFETCH(bool, byGoodbye);
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    EngineClient b(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    Packet p;
    QVERIFY(a.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    const qint64 rowsBefore = queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t3"));

    // B's batch stops at the refused lock: its second request never runs.
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:3|||3||;t3||;0||;3||:4"), &p));
    QCOMPARE(int(p.header.code), 6);
    QCOMPARE(text(p), QStringLiteral("||m;0||;Record is locked by admin"));
    QVERIFY(!holdsLock(run, QStringLiteral("3:4")));
    // Writes of B to A's record are refused and change nothing.
    QVERIFY(b.request(40, QStringLiteral("3||;t3||;3||;1||,Taken by B"), &p));
    QCOMPARE(int(p.header.code), 40);
    QCOMPARE(text(p), QStringLiteral("Record is locked by admin"));
    QVERIFY(b.answer(p.header.number, &p));
    QCOMPARE(text(p), QString());
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f1 = 'Taken by B'")), 0);
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t3")), rowsBefore);
    // The holder's own write goes through.
    QVERIFY(a.request(40, QStringLiteral("3||;t3||;3||;1||,Kept by A"), &p));
    QCOMPARE(text(p), QStringLiteral("40"));
    // Only the holder releases: B's unlock changes nothing.
    b.send(22, QStringLiteral("3||;3"));
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;Record is locked by admin"));

    if (byGoodbye) {
        Wire::Header h;
        h.code = 105;
        h.number = 50;
        h.clientId = a.session()->clientId();
        a.session()->send(h, QByteArray());
    } else {
        a.send(22, QStringLiteral("3||;3"));
    }
    QVERIFY(QTest::qWaitFor([&] {
        return b.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p) && text(p) == QStringLiteral("||m;0||;");
    }, TestWaits::answerMs));
}

void tst_engine::numbering()
{
    // Products count "Stock" (field 2) within "Price" (field 3).
    QVERIFY(execOnDemo({QStringLiteral("DELETE FROM t7"),
                        QStringLiteral("INSERT INTO t7 (f1, f2, f3) VALUES ('a', 1, 5), ('b', 2, 5), ('c', 3, 5), "
                                       "('d', 40, 6), ('e', 7, NULL)")}));
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    // A taken number is answered with the next free one and nothing is written.
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;1||,x||:2||,2||:3||,5||;||;key"), &p));
    QCOMPARE(text(p), QStringLiteral("2||.4"));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t7 WHERE f1 = 'x'")), qint64(0));
    // Taken in another group still counts as taken; the offer comes from the request's group.
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;1||,x||:2||,40||:3||,5||;||;key"), &p));
    QCOMPARE(text(p), QStringLiteral("2||.4"));
    // "-1" takes in the rows without a group.
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;1||,x||:2||,1||:3||,-1||;||;key"), &p));
    QCOMPARE(text(p), QStringLiteral("2||.8"));
    // A free number is kept and the record inserted.
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;1||,x||:2||,4||:3||,5||;||;key"), &p));
    bool isId = false;
    const qint64 id = text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT f2 FROM t7 WHERE f0 = %1").arg(id)), qint64(4));
    // Past 999 999 the offer stays an integer.
    inProject(run, [&] { QSqlQuery(run.manager->database()).exec(QStringLiteral("INSERT INTO t7 (f2, f3) VALUES (999999, 5)")); });
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;2||,4||:3||,5||;||;key"), &p));
    QCOMPARE(text(p), QStringLiteral("2||.1000000"));
}

void tst_engine::changeNoticeReachesSubscribers()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    EngineClient b(run.newSession(ClientSession::Tcp));
    EngineClient c(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    QVERIFY(c.login(QStringLiteral("guest")));
    Packet p;
    // A list request of code 4 in mode "L" subscribes to its object, answered or not.
    const QString list = QStringLiteral("%1||;L||;1||;0||;||;||;");
    QVERIFY(a.request(4, list.arg(3), &p));
    QVERIFY(b.request(4, list.arg(3), &p));
    QVERIFY(c.request(4, list.arg(3), &p));
    QVERIFY(c.request(4, list.arg(7), &p)); // a later list replaces the subscription
    QVERIFY(a.request(5, list.arg(12), &p)); // code 5 does not subscribe

    QVERIFY(a.request(9, QStringLiteral("3||;t3||;1||,Новый клиент||;||;Новый клиент"), &p));
    bool isId = false;
    text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QVERIFY(b.notice(&p, 3000));
    QCOMPARE(int(p.header.number), 0);
    const QJsonObject notice = QJsonDocument::fromJson(p.payload).object();
    QCOMPARE(notice.keys(), (QStringList{"action", "objId", "recKey", "time", "user"}));
    QCOMPARE(notice.value("action").toString(), QStringLiteral("9"));
    QCOMPARE(notice.value("objId").toString(), QStringLiteral("3"));
    QCOMPARE(notice.value("recKey").toString(), QStringLiteral("Новый клиент"));
    QCOMPARE(notice.value("user").toString(), QStringLiteral("admin"));
    QVERIFY(QTime::fromString(notice.value("time").toString(), QStringLiteral("HH:mm:ss")).isValid());
    QVERIFY(!c.notice(&p, 300));
    QVERIFY(!a.notice(&p, 100));
    run.stop();
    bool logged = false;
    for (const actionRow &row : readActionLog(m_app.path(), QStringLiteral("Demo")))
        logged = logged || (row.action == 9 && row.user == QStringLiteral("admin"));
    QVERIFY(logged);
}

void tst_engine::namesOutsideTheStructure()
{
    const QString before = queryDemo(QStringLiteral(".dump"));
    QVERIFY(!before.isEmpty());
    QVERIFY(before != QStringLiteral("<no sqlite3>"));
    {
        ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
        QVERIFY(startDemo(run));
        EngineClient client(run.newSession(ClientSession::Tcp));
        QVERIFY(client.login(QStringLiteral("admin")));
        const QStringList refused{
            QStringLiteral("9:3||;t1||;1||,x||;||;k"),                       // another object's table
            QStringLiteral("9:3||;log||;1||,x||;||;k"),                      // not a project table
            QStringLiteral("9:3||;t3||;99||,x||;||;k"),                      // no such field
            QStringLiteral("9:3||;t3||;1) VALUES (1); DROP TABLE t7; --||,x||;||;k"),
            QStringLiteral("9:99||;t99||;1||,x||;||;k"),                     // no such object
            QStringLiteral("40:3||;t3||;1 OR 1=1||;1||,x"),                  // record id with SQL
            QStringLiteral("40:3||;t3||;1||;0||,5"),                         // the record id column
            QStringLiteral("40:3||;sqlite_master||;1||;1||,x"),
            QStringLiteral("40:3||;t3||;1||;1=1, f2||,x"),
        };
        for (const QString &item : refused) {
            const int colon = item.indexOf(QLatin1Char(':'));
            Packet p;
            QVERIFY(client.request(qint8(item.left(colon).toInt()), item.mid(colon + 1), &p));
            QVERIFY2(text(p) == QStringLiteral("Wrong request format") || text(p) == QStringLiteral("Object not found"),
                     qPrintable(item + QStringLiteral(" -> ") + text(p)));
        }
        QVERIFY(run.stop());
    }
    QCOMPARE(queryDemo(QStringLiteral(".dump")), before);
}

namespace {

// Test-only SQL function: sleeps the given milliseconds.
QAtomicInt sleepCalls = 0;

void sleepFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    sleepCalls.fetchAndAddOrdered(1);
    QThread::msleep(argc > 0 ? quint32(sqlite3_value_int(argv[0])) : 1);
    sqlite3_result_int(context, 1);
}

// A timed request: one statement that would sleep for five seconds.
void slowRequest(Germ &g)
{
    OperationTimer timer(g);
    QSqlQuery q(g.db());
    const bool ok = q.exec(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
                                          "SELECT SUM(kivo_sleep(1)) FROM c")) && q.next();
    if (timer.overrun(g.objectText(g.objId), QStringLiteral("<list>")))
        return;
    g.reply(ok ? QStringLiteral("done") : QStringLiteral("failed"));
}

QAtomicInteger<qint64> fakeNow = 0;

// A timed request whose work takes the milliseconds of its payload on the test clock.
void clockedRequest(Germ &g)
{
    OperationTimer timer(g);
    fakeNow.fetchAndAddOrdered(g.field(1).toLongLong());
    if (timer.overrun(g.objectText(g.objId), QStringLiteral("<table>")))
        return;
    g.reply(QStringLiteral("result"));
}

} // namespace

void tst_engine::timeLimitInterruptsTheStatement()
{
    HandlerTable::setTestHandler(50, &slowRequest);
    // Keep-alives are echoed on the DTLS link.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), false);
    QVERIFY(startDemo(run));
    inProject(run, [&] {
        sqlite3_create_function(OperationTimer::connectionOf(run.manager->database()), "kivo_sleep", 1, SQLITE_UTF8,
                                nullptr, &sleepFunction, nullptr, nullptr);
    });
    EngineClient a(run.newSession(ClientSession::Dtls));
    EngineClient b(run.newSession(ClientSession::Dtls));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    // Checked by what the statement did, not by the clock: a loaded machine stretches every sleep.
    sleepCalls.storeRelease(0);
    const quint8 number = a.send(50, QStringLiteral("7"));
    // The keep-alive goes once the statement runs.
    QTRY_VERIFY_WITH_TIMEOUT(sleepCalls.loadAcquire() > 0, TestWaits::answerMs);
    Packet p;
    b.send(112, QStringLiteral("ping"));
    QVERIFY(b.session()->next(&p, TestWaits::answerMs, [](const Packet &q) { return q.header.code == 112; }));
    const int callsAtEcho = sleepCalls.loadAcquire();
    QVERIFY(a.answer(number, &p, TestWaits::answerMs));
    const int callsAtAnswer = sleepCalls.loadAcquire();
    // The keep-alive met a busy project thread, which echoes it once the statement is cut short, not after
    // its whole run; the statement stays stopped.
    QVERIFY2(callsAtEcho > 0, "the statement had not started when the keep-alive was echoed");
    QVERIFY2(callsAtAnswer < 5000, qPrintable(QString::number(callsAtAnswer)));
    QTest::qWait(100);
    QCOMPARE(sleepCalls.loadAcquire(), callsAtAnswer);
    QCOMPARE(int(p.header.code), 3);
    QCOMPARE(text(p), QStringLiteral("18||;Allowed operation time exceeded (code 50)"));
    QVERIFY(!a.answer(number, &p, 300));
    QVERIFY(run.stop());
    HandlerTable::setTestHandler(50, nullptr);
    QCOMPARE(lastTimeoutEntry(), QStringLiteral("admin|Products|<list>|3"));
}

void tst_engine::timeLimitBoundaries_data()
{
    QTest::addColumn<int>("workMs");
    QTest::addColumn<int>("loggedSecs"); // -1: answered with the result
    QTest::newRow("exactly the limit") << 3000 << -1;
    QTest::newRow("one millisecond over") << 3001 << 3;
    QTest::newRow("almost eight seconds") << 7999 << 7;
}

void tst_engine::timeLimitBoundaries()
{
    QFETCH(int, workMs);
    QFETCH(int, loggedSecs);
    HandlerTable::setTestHandler(51, &clockedRequest);
    OperationTimer::setTestClock([] { return fakeNow.loadAcquire(); });
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    Packet p;
    QVERIFY(a.request(51, QStringLiteral("99||;%1").arg(workMs), &p));
    OperationTimer::setTestClock({});
    HandlerTable::setTestHandler(51, nullptr);
    if (loggedSecs < 0) {
        QCOMPARE(int(p.header.code), 51);
        QCOMPARE(text(p), QStringLiteral("result"));
        return;
    }
    QCOMPARE(int(p.header.code), 3);
    QCOMPARE(text(p), QStringLiteral("18||;Allowed operation time exceeded (code 51)"));
    QVERIFY(run.stop());
    // An object the project does not have is logged as "?".
    QCOMPARE(lastTimeoutEntry(), QStringLiteral("admin|?|<table>|%1").arg(loggedSecs));
}

namespace {

// Test-only SQL function: sleeps a tenth of a millisecond per call.
QAtomicInt tickCalls = 0;

void tickFunction(sqlite3_context *context, int, sqlite3_value **)
{
    tickCalls.fetchAndAddOrdered(1);
    QThread::usleep(100);
    sqlite3_result_int(context, 1);
}

// Calls of the slow view's sub-select: ten minutes of ticks.
const int slowTicks = 6000000;

} // namespace

void tst_engine::outerBoundEndsUntimedRequests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("logged"); // user|object|record key of the action-log entry
    // Reports are logged by their form, as the timed report logs itself; other requests by their object.
    QTest::newRow("28: a report over a slow object")
        << 28 << "3||;2||;3||.0||:3||.1||;||;f0||:Ordered||;||;||;||;||;||;" << "admin|Reports.Sales by customer|<list>";
    QTest::newRow("27: the same report, timed, cut first by the bound")
        << 27 << "3||;2||;3||.0||:3||.1||;||;f0||:Ordered||;||;||;||;||;" << "admin|Reports.Sales by customer|<list>";
    QStringList lookups;
    for (int i = 0; i < 400; ++i)
        lookups << QStringLiteral("%1;3;1;Customer %1").arg(i);
    QTest::newRow("8: 400 lookups in a slow object") << 8 << lookups.join(QStringLiteral("||;")) << "admin|?|";
}

void tst_engine::outerBoundEndsUntimedRequests()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QString, logged);
    const int boundSecs = 2;
    const QString iniPath = m_app.filePath(QStringLiteral("Kivo6_1.ini"));
    QSettings(iniPath, QSettings::IniFormat).setValue(QStringLiteral("RequestBoundSecs"), boundSecs);
    ServingRun run(m_app.path(), QStringLiteral("Demo"), false);
    QSettings(iniPath, QSettings::IniFormat).remove(QStringLiteral("RequestBoundSecs"));
    QVERIFY(startDemo(run));
    // Customers read through a view whose every statement ticks for ten minutes;
    // the view lives on the project's connection only, the file is untouched.
    bool viewMade = false;
    inProject(run, [&] {
        sqlite3_create_function(OperationTimer::connectionOf(run.manager->database()), "kivo_tick", 0, SQLITE_UTF8,
                                nullptr, &tickFunction, nullptr, nullptr);
        viewMade = QSqlQuery(run.manager->database())
                       .exec(QStringLiteral("CREATE TEMP VIEW t3 AS SELECT * FROM main.t3 WHERE (WITH RECURSIVE "
                                            "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                                            "SELECT SUM(kivo_tick()) FROM c) > 0")
                                 .arg(slowTicks));
    });
    QVERIFY(viewMade);
    EngineClient a(run.newSession(ClientSession::Dtls));
    EngineClient b(run.newSession(ClientSession::Dtls));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));

    tickCalls.storeRelease(0);
    QElapsedTimer clock;
    clock.start();
    const quint8 number = a.send(qint8(code), payload);
    QVERIFY(QTest::qWaitFor([] { return tickCalls.loadAcquire() > 0; }, TestWaits::answerMs));
    // B's keep-alive and list wait for the project thread; they are answered
    // once the bound stops A's statement, long before its ticks are done.
    b.send(112, QStringLiteral("ping"));
    const quint8 listNumber = b.send(4, QStringLiteral("7||;L||;t7||;x||.0||:x||.1||;||;5||,0||;"));
    Packet p;
    QVERIFY(b.session()->next(&p, 60000, [](const Packet &q) { return q.header.code == 112; }));
    const int ticksAtEcho = tickCalls.loadAcquire();
    QVERIFY(b.answer(listNumber, &p, 60000));
    QCOMPARE(int(p.header.code), 4);
    QVERIFY2(text(p).startsWith(QStringLiteral("L||;")), qPrintable(text(p)));
    QVERIFY(a.answer(number, &p, 60000));
    const qint64 answeredMs = clock.elapsed();
    const int ticksAtAnswer = tickCalls.loadAcquire();
    QCOMPARE(int(p.header.code), 3);
    QCOMPARE(text(p), QStringLiteral("18||;Allowed operation time exceeded (code %1)").arg(code));
    QVERIFY(!a.answer(number, &p, 300));
    QVERIFY2(ticksAtEcho < slowTicks / 10, qPrintable(QString::number(ticksAtEcho)));
    QCOMPARE(tickCalls.loadAcquire(), ticksAtAnswer); // nothing of A's request runs on
    QVERIFY2(answeredMs >= boundSecs * 1000, qPrintable(QString::number(answeredMs)));
    QVERIFY(run.stop());
    const QString entry = lastTimeoutEntry();
    QVERIFY2(entry.startsWith(logged + QLatin1Char('|')), qPrintable(entry));
    QVERIFY2(entry.section(QLatin1Char('|'), 3).toInt() >= boundSecs, qPrintable(entry));
}

namespace {

// Rows of a state query ("key", "value") as a map.
QMap<QString, QString> stateOf(ServingRun &run, const QString &sql)
{
    QMap<QString, QString> rows;
    inProject(run, [&] {
        QSqlQuery q(run.manager->database());
        if (q.exec(sql)) {
            while (q.next())
                rows.insert(q.value(0).toString(), q.value(1).toString());
        }
    });
    return rows;
}

// Every look of the bound while a batch runs; from `cutAt` on the bound has passed.
QAtomicInt boundLooks = 0;
QAtomicInt boundCutAt = 0; // 0: never

} // namespace

void tst_engine::cutRequestsWriteNothing_data()
{
    // One batch (or packet of 26, 34) cut by the outer bound at a chosen look
    // of the bound, far from both ends. `state` gives (key, value) rows;
    // `watch` is the object another client lists (its change notices), -1 none.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("watch");
    QTest::addColumn<double>("cutAt"); // share of the looks of a whole run

    const QString sep = QStringLiteral("|||");
    QStringList rebuilds, adds, edits, sums, deletes;
    for (int c = 1; c <= 20; ++c)
        rebuilds << QStringLiteral("12||;3||;3||;2||;%1||;[C],||;12||+0||,Id||:12||+17||,C||;[Del(1)].").arg(c);
    // Three adds in four propose a taken number (the reply offers the next), the fourth a free one.
    for (int i = 0; i < 40; ++i)
        adds << QStringLiteral("7||;t7||;1||,x%1||:2||,%2||:3||,5||;||;x%1").arg(i).arg(i % 4 == 3 ? 100000 + i : i + 1);
    for (int id = 1; id <= 200; ++id)
        edits << QStringLiteral("12||;t12||;17||,edited %1||;||;k%1||;%1").arg(id);
    for (int c = 1; c <= 20; ++c)
        sums << QStringLiteral("1||;t3_7||;3||;2||;3||;4||;%1||;3").arg(c);
    for (int c = 1; c <= 20; ++c)
        deletes << QStringLiteral("3||;t3||;%1||;||;k%1||;t12||,f3||,%1").arg(c);
    const QString notes = QStringLiteral("SELECT f0, f2 FROM t3");
    const QString products = QStringLiteral("SELECT f1, f2 FROM t7 WHERE f1 LIKE 'x%'");
    const QString comments = QStringLiteral("SELECT f0, f17 FROM t12");
    const QString discounts = QStringLiteral("SELECT f0, quote(f4) FROM t3");
    const QString rows = QStringLiteral("SELECT 'c' || f0, '' FROM t3 UNION ALL SELECT 'o' || f0, f3 FROM t12");
    for (const double at : {0.33, 0.66}) {
        const QByteArray when = at < 0.5 ? " early" : " late";
        QTest::newRow("34: text rebuilds" + when) << 34 << rebuilds.join(sep) << notes << -1 << at;
        QTest::newRow("9: adds with unique numbers" + when) << 9 << adds.join(sep) << products << 7 << at;
        QTest::newRow("10: edits" + when) << 10 << edits.join(sep) << comments << 12 << at;
        QTest::newRow("26: sums" + when) << 26 << sums.join(sep) << discounts << -1 << at;
        QTest::newRow("11: deletes with dependents" + when) << 11 << deletes.join(sep) << rows << 3 << at;
    }
}

void tst_engine::cutRequestsWriteNothing()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QString, state);
    QFETCH(int, watch);
    QFETCH(double, cutAt);
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    const QString database = QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb"));
    const QString saved = QDir(app.path()).filePath(QStringLiteral("saved.kdb"));
    const QString connection = QUuid::createUuid().toString();
    {
        // Tables large enough that every read scans thousands of rows; stock
        // numbers unique; every login may open every form.
        const QString &name = connection;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        QVERIFY(db.open());
        QSqlQuery q(db);
        const QString numbers = QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                                               "WHERE x < 20000) ");
        for (const QString &sql :
             {numbers + QStringLiteral("INSERT INTO t12 (f3, f17) SELECT x % 20 + 1, 'c' || x FROM n"),
              numbers + QStringLiteral("INSERT INTO t3_7 (f1, f2, f3) SELECT 1, x % 20 + 1, x % 7 FROM n"),
              numbers + QStringLiteral("INSERT INTO t7 (f1, f3) SELECT 'p' || x, 5 FROM n"),
              QStringLiteral("UPDATE t7 SET f2 = f0"),
              QStringLiteral("CREATE INDEX t7_price ON t7 (f3, f2)"),
              QStringLiteral("DELETE FROM t0_1"),
              QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT f.x, u.f0 FROM t1 u, (SELECT 1 x UNION SELECT 2 "
                             "UNION SELECT 3 UNION SELECT 4 UNION SELECT 5 UNION SELECT 6 UNION SELECT 7) f")})
            QVERIFY2(q.exec(sql), qPrintable(sql + QLatin1Char(' ') + q.lastError().text()));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QVERIFY(QFile::copy(database, saved));

    struct Outcome {
        QMap<QString, QString> before, after;
        QList<Packet> answers; // to the batch's number, or the notice
        QStringList notices;   // change notices of the watching client
        int looks = 0;
        int duplicates = -1;
    };
    auto runOnce = [&](int cutLook, Outcome *out) {
        ServingRun run(app.path(), QStringLiteral("Demo"), true);
        if (!startDemo(run))
            return false;
        EngineClient a(run.newSession(ClientSession::Tcp));
        EngineClient b(run.newSession(ClientSession::Tcp));
        if (!a.login(QStringLiteral("admin")) || !b.login(QStringLiteral("manager")))
            return false;
        Packet p;
        if (watch >= 0 && !b.request(4, QStringLiteral("%1||;L||;t%1||;x||.0||;||;1||,0||;").arg(watch), &p))
            return false;
        out->before = stateOf(run, state);
        boundLooks.storeRelease(0);
        boundCutAt.storeRelease(cutLook);
        const quint8 number = a.send(qint8(code), payload);
        // The first answer ends the batch: its reply, or the notice.
        if (!a.answer(number, &p, 60000))
            return false;
        out->looks = boundLooks.loadAcquire();
        boundCutAt.storeRelease(0);
        out->answers << p;
        // A request answered after it: everything of the batch has come by then.
        Packet mark;
        if (!a.request(6, QStringLiteral("3||;t3||;0||;3||:99999"), &mark, 30000)
            || !b.request(6, QStringLiteral("3||;t3||;0||;3||:99998"), &mark, 30000))
            return false;
        while (a.session()->next(&p, 0, [number](const Packet &q) { return q.header.number == number; }))
            out->answers << p;
        while (b.notice(&p, 0))
            out->notices << text(p);
        out->after = stateOf(run, state);
        out->duplicates = int(queryDemoCount(
            run, QStringLiteral("SELECT COUNT(*) FROM (SELECT f2 FROM t7 GROUP BY f2 HAVING COUNT(*) > 1)")));
        return run.stop();
    };

    RequestBound::setTestCut([] {
        const int look = boundLooks.fetchAndAddOrdered(1) + 1;
        const int cut = boundCutAt.loadAcquire();
        return cut > 0 && look >= cut;
    });
    // A whole run gives the right new values and the number of looks.
    Outcome whole;
    const bool wholeRan = runOnce(0, &whole);
    QVERIFY(wholeRan);
    QCOMPARE(whole.answers.size(), 1);
    QCOMPARE(int(whole.answers.first().header.code), code);
    QCOMPARE(whole.duplicates, 0);
    QVERIFY(whole.after != whole.before);
    QVERIFY2(whole.looks > 20, qPrintable(QString::number(whole.looks)));
    QVERIFY(watch < 0 || !whole.notices.isEmpty());

    QVERIFY(QFile::remove(database));
    QVERIFY(QFile::copy(saved, database));
    Outcome cut;
    const bool cutRan = runOnce(qMax(2, int(whole.looks * cutAt)), &cut);
    RequestBound::setTestCut({});
    QVERIFY(cutRan);
    QCOMPARE(cut.before, whole.before);

    // Every row holds its old value or its right new one, never a third, and no number twice.
    QSet<QString> keys;
    for (const auto *rows : {&whole.before, &whole.after, &cut.after})
        for (auto it = rows->cbegin(); it != rows->cend(); ++it)
            keys.insert(it.key());
    const QString none = QStringLiteral("<no row>");
    for (const QString &key : qAsConst(keys)) {
        const QString value = cut.after.value(key, none);
        QVERIFY2(value == whole.before.value(key, none) || value == whole.after.value(key, none),
                 qPrintable(QStringLiteral("%1: %2 (old %3, new %4)")
                                .arg(key, value.left(40), whole.before.value(key, none).left(40),
                                     whole.after.value(key, none).left(40))));
    }
    QCOMPARE(cut.duplicates, 0);
    // The batch is one transaction: rolled back whole, nothing announced, and
    // the writer gets the notice alone.
    QVERIFY2(cut.after == whole.before, "a write of the cut request stands");
    QCOMPARE(cut.notices, QStringList());
    QCOMPARE(cut.answers.size(), 1);
    QCOMPARE(int(cut.answers.first().header.code), 3);
    QCOMPARE(text(cut.answers.first()), QStringLiteral("18||;Allowed operation time exceeded (code %1)").arg(code));
}

namespace {

// Test-only SQL function: counts the rows read through a view.
QAtomicInt rowReads = 0;

void countFunction(sqlite3_context *context, int, sqlite3_value **)
{
    rowReads.fetchAndAddOrdered(1);
    sqlite3_result_int(context, 1);
}

} // namespace

void tst_engine::batchRepliesBoundedAsBuilt()
{
    // 520 orders with 40-character comments: a table view of them takes
    // about 26 000 characters. The reply limit is made small here.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    {
        ServingRun run(app.path(), QStringLiteral("Demo"), true);
        QVERIFY(startDemo(run));
        bool ok = false;
        inProject(run, [&] {
            QSqlQuery q(run.manager->database());
            ok = q.exec(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) "
                                       "INSERT INTO t12 (f3, f17) SELECT 1, printf('%040d', x) FROM n"))
                 && q.exec(QStringLiteral("UPDATE t12 SET f17 = printf('%040d', f0)"))
                 && sqlite3_create_function(OperationTimer::connectionOf(run.manager->database()), "kivo_count", 0,
                                            SQLITE_UTF8, nullptr, &countFunction, nullptr, nullptr) == SQLITE_OK
                 && q.exec(QStringLiteral("CREATE TEMP VIEW t12 AS SELECT * FROM main.t12 WHERE kivo_count() > 0"));
        });
        QVERIFY(ok);
        EngineClient a(run.newSession(ClientSession::Tcp));
        QVERIFY(a.login(QStringLiteral("admin")));
        const QString view = QStringLiteral("12||;T||;t12||;x||.0||:x||.17||;||;||;");
        Packet p;
        QVERIFY(a.request(4, view, &p));
        const int viewSize = p.payload.size();
        QVERIFY2(viewSize > 20000 && viewSize < 30000, qPrintable(QString::number(viewSize)));
        rowReads.storeRelease(0);
        QVERIFY(a.request(4, view, &p));
        const int readsPerView = rowReads.loadAcquire();

        // Twenty views in one batch, room for two: the third passes the limit
        // and the rest never runs.
        ListCore::setTestReplyLimit(2 * viewSize + 1000);
        // A failed check must not leave the small limit to the tests after it.
        const auto unlimit = qScopeGuard([] { ListCore::setTestReplyLimit(0); });
        QStringList views;
        for (int i = 0; i < 20; ++i)
            views << view;
        rowReads.storeRelease(0);
        const quint8 batchNumber = a.send(4, views.join(QStringLiteral("|||")));
        QVERIFY(a.answer(batchNumber, &p, 60000));
        QCOMPARE(text(p), QStringLiteral("The reply is too large to send"));

        // A view larger than the room left stops reading its rows at the room.
        // The connection's requests are served in order, so once this one is
        // answered the batch has done all it will, and it said it once.
        ListCore::setTestReplyLimit(viewSize / 2);
        const quint8 next = a.send(4, view);
        int laterBatchPackets = 0;
        QVERIFY(a.session()->next(&p, TestWaits::answerMs, [&](const Packet &r) {
            if (r.header.number == batchNumber && r.header.code != 110)
                ++laterBatchPackets;
            return r.header.number == next && r.header.code != 110;
        }));
        QCOMPARE(text(p), QStringLiteral("The reply is too large to send"));
        QCOMPARE(laterBatchPackets, 0);
        // Four views' reads at most, and room for the project's own reads of
        // orders meanwhile (e-mail notices); the whole batch would be twenty.
        const int reads = rowReads.loadAcquire();
        QVERIFY2(reads < 10 * readsPerView, qPrintable(QStringLiteral("%1 of %2").arg(reads).arg(readsPerView)));
        ListCore::setTestReplyLimit(0);
        QVERIFY(a.request(4, views.mid(0, 2).join(QStringLiteral("|||")), &p, 60000));
        QCOMPARE(p.payload.size(), 2 * viewSize + 3);
        QVERIFY(run.stop());
    }
}

void tst_engine::linkUpdates()
{
    QVERIFY(execOnDemo({QStringLiteral("UPDATE t12 SET f3 = 1 WHERE f0 IN (1, 2, 3, 4)")}));
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    // Orders 1 and 2 point at the new customer, 3 loses its customer;
    // items of another shape, outside the structure or on a field that is no
    // link to customers (a login) are skipped.
    QVERIFY(client.request(9, QStringLiteral("3||;t3||;1||,Linked||;12:3:1:0;12:3:2:0;12:3:3:1;12:3:4;"
                                             "12:99:4:0;1:1:1:0;77:1:1:0||;Linked"), &p));
    bool isId = false;
    const qint64 id = text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t12 WHERE f3 = %1 AND f0 IN (1, 2)").arg(id)), qint64(2));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT f3 FROM t12 WHERE f0 = 3")), qint64(-1));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT f3 FROM t12 WHERE f0 = 4")), qint64(1));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t1 WHERE f1 = '%1'").arg(id)), qint64(0));
}

void tst_engine::rebuildOfNoRowsStoresEmptyText()
{
    // A customer no order points at: its rebuilt notes are the empty text,
    // which filters for "" find, not NULL.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    QVERIFY(client.request(9, QStringLiteral("3||;t3||;1||,Lonely||:2||,old notes||;||;Lonely"), &p));
    bool isId = false;
    const qint64 id = text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QVERIFY(client.request(34, QStringLiteral("12||;3||;3||;2||;%1||;[C],||;12||+0||,Id||:12||+17||,C||;[Del(1)]").arg(id), &p));
    QCOMPARE(int(p.header.code), 34);
    QCOMPARE(text(p), QString());
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT quote(f2) FROM t3 WHERE f0 = %1").arg(id)), QStringLiteral("''"));
    QVERIFY(run.stop());
}

void tst_engine::rightsOfLogins()
{
    // The demo's own rights: guest opens forms 3 and 7 (products, orders and
    // what they reach), admin also the form over the users.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient guest(run.newSession(ClientSession::Tcp));
    EngineClient admin(run.newSession(ClientSession::Tcp));
    QVERIFY(guest.login(QStringLiteral("guest")));
    QVERIFY(admin.login(QStringLiteral("admin")));
    const QString step = QStringLiteral("{\"type\":6,\"tname\":\"t1\",\"recId\":2,\"sourceFid\":2,\"resultFid\":1}");
    // Every road that read a password: code and payload.
    const QList<QPair<int, QString>> reads{
        {15, "1||;1||;k||;1||,1||+2"},
        {16, "1||;1||,1||+2||;||;"},
        {39, "t1||;f2"},
        {6, "1||;t1||;1||;1||:2"},
        {30, "k;1;2"},
        {43, step},
        {4, "1||;L||;t1||;x||.0||:x||.2||;||;||;"},
        {17, "1||;t1||;1||,1||+2||;||;"},
    };
    for (const auto &read : reads) {
        Packet p;
        // Code 39 leaves a request it refuses unanswered.
        const bool answered = guest.request(qint8(read.first), read.second, &p, read.first == 39 ? 500 : 30000);
        QVERIFY2(answered || read.first == 39, qPrintable(read.second));
        QVERIFY2(!answered || !text(p).contains(QLatin1String("admin")), qPrintable(read.second + " -> " + text(p)));
        QVERIFY2(admin.request(qint8(read.first), read.second, &p), qPrintable(read.second));
        if (read.first != 30) // words are the passwords with the logins
            QVERIFY2(text(p).contains(QLatin1String("admin")), qPrintable(read.second + " -> " + text(p)));
    }
    // Writes: guest's are refused and change nothing.
    Packet p;
    QVERIFY(guest.request(10, QStringLiteral("1||;t1||;2||,owned||;||;k||;1"), &p));
    QCOMPARE(text(p), QStringLiteral("Object not found"));
    QVERIFY(guest.request(11, QStringLiteral("1||;t1||;1, 2||;||;k||;"), &p));
    QCOMPARE(text(p), QStringLiteral("Object not found"));
    QVERIFY(guest.request(9, QStringLiteral("1||;t1||;1||,intruder||:2||,x||;||;k"), &p));
    QCOMPARE(text(p), QStringLiteral("Object not found"));
    // A report of a form the login may not open (guest: form 2).
    QVERIFY(guest.request(27, QStringLiteral("3||;2||;||;||;||;||;||;||;||;"), &p));
    QCOMPARE(text(p), QStringLiteral("Wrong request format"));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t1 WHERE f2 = 'admin' AND f0 = 1")), qint64(1));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t1")), qint64(3));
    // What guest's forms reach still answers: orders, their customers and products.
    QVERIFY(guest.request(15, QStringLiteral("12||;1||;k||;1||,12||+0||:2||,12||+3||.3||+1"), &p));
    QCOMPARE(int(p.header.code), 15);
    QVERIFY(guest.request(15, QStringLiteral("7||;1||;k||;1||,7||+1"), &p));
    QCOMPARE(int(p.header.code), 15);
    // Admin manages the users.
    QVERIFY(admin.request(10, QStringLiteral("1||;t1||;2||,changed||;||;k||;3"), &p));
    QCOMPARE(text(p), QStringLiteral("3"));
    QVERIFY(admin.request(11, QStringLiteral("1||;t1||;2||;||;k||;"), &p));
    QCOMPARE(text(p), QString());
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t1")), qint64(2));
    QVERIFY(run.stop());

    // A project without a users object keeps everyone free.
    ServingRun open(app.path(), QStringLiteral("Open"), true);
    QVERIFY(startDemo(open));
    EngineClient anyone(open.newSession(ClientSession::Tcp));
    QVERIFY(anyone.login(QStringLiteral("anna")));
    QVERIFY(anyone.request(27, QStringLiteral("3||;2||;||;||;||;||;||;||;||;"), &p));
    QCOMPARE(int(p.header.code), 27);
    QVERIFY(anyone.request(15, QStringLiteral("20||;1||;k||;1||,20||+3"), &p));
    QCOMPARE(int(p.header.code), 15);
    QVERIFY(open.stop());
}

void tst_engine::linkObjectsEverywhere()
{
    // Object 20 links customers and products: its table is t3_7.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("manager")));
    const QString customer = queryDemoText(run, QStringLiteral("SELECT f1 FROM t3 WHERE f0 = 2"));
    const QString quantity = queryDemoText(run, QStringLiteral("SELECT f3 FROM t3_7 WHERE f0 = 1"));
    // A filter chain from the link object to its customer's name.
    const QString name = queryDemoText(run, QStringLiteral("SELECT f1 FROM t3 WHERE f0 = (SELECT f2 FROM t3_7 WHERE f0 = 1)"));
    const QString otherQuantity = queryDemoText(
        run, QStringLiteral("SELECT f3 FROM t3_7 WHERE f2 IN (SELECT f0 FROM t3 WHERE UPPER(f1) NOT LIKE UPPER('%%1%')) "
                            "LIMIT 1").arg(name));
    QVERIFY(!name.isEmpty() && !otherQuantity.isEmpty());
    struct Case {
        const char *name;
        int code;
        QString payload;
        QString contains;
        QString lacks;
    };
    const QList<Case> cases{
        {"list over the link object with a linked sort key", 4,
         "20||;L||;t3_7||;x||.0||:x||.3||:20||.2||,3||.1||;||;||;0:2:ASC:3:1", customer},
        {"list over the link object with a filter chain", 4,
         "20||;L||;t3_7||;x||.0||:x||.3||;26||,2||.2||^3||^1||^1||^" + name + "||;||;", quantity, otherQuantity},
        {"list chain with a link step", 4, "3||;L||;t3||;x||.0||:3||.0||,3_7||.3||;102||,1||.||;||;", quantity},
        {"record values", 15, "20||;1||;k||;1||,20||+3", quantity},
        {"record values through a link step", 15, "3||;1||;k||;1||,3||+0||.3_7||+3", quantity},
        {"field sub-request", 6, "20||;t3_7||;1||;1||:3", quantity},
        {"table rows", 39, "t3_7||;f3", quantity},
    };
    for (const Case &c : cases) {
        Packet p;
        QVERIFY2(client.request(qint8(c.code), c.payload, &p), c.name);
        QVERIFY2(int(p.header.code) == c.code && text(p).contains(c.contains) &&
                     (c.lacks.isEmpty() || !text(p).contains(c.lacks)),
                 qPrintable(QStringLiteral("%1: %2 -> %3 (%4)").arg(c.name).arg(p.header.code).arg(text(p), c.contains)));
    }
    QVERIFY(run.stop());
}

void tst_engine::writesOfGoneAndLockedRecords()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    EngineClient b(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    Packet p;
    // B watches customers: an edit that stores nothing announces nothing.
    QVERIFY(b.request(4, QStringLiteral("3||;L||;t3||;x||.0||;||;1||,0||;"), &p));
    QVERIFY(a.request(10, QStringLiteral("3||;t3||;1||,Zed||;||;k||;999999"), &p));
    QCOMPARE(text(p), QStringLiteral("Data write error"));
    QVERIFY(!b.notice(&p, 300));
    QVERIFY(a.request(40, QStringLiteral("3||;t3||;999999||;1||,Zed"), &p));
    QCOMPARE(text(p), QString());

    // B holds order 5 and customer 2: A's link update and recalculation do not write them.
    const QString link5 = QStringLiteral("SELECT f3 FROM t12 WHERE f0 = 5");
    const qint64 before5 = queryDemoCount(run, link5);
    QVERIFY(b.request(6, QStringLiteral("12||;t12||;0||;12||:5"), &p));
    QVERIFY(a.request(10, QStringLiteral("3||;t3||;1||,Linked||;12:3:5:0||;k||;4"), &p));
    QVERIFY2(text(p).startsWith(QLatin1String("Record is locked by")), qPrintable(text(p)));
    QCOMPARE(queryDemoCount(run, link5), before5);
    const QString name2 = queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2"));
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:2"), &p));
    QVERIFY(a.request(34, QStringLiteral("12||;3||;3||;2||;2||;[Id],||;12||+0||,Id||;"), &p));
    QVERIFY2(text(p).startsWith(QLatin1String("Record is locked by")), qPrintable(text(p)));
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2")), name2);
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p)); // B's lock moves to customer 3

    // A value-list field outside the structure is refused, the target kept.
    QVERIFY(a.request(34, QStringLiteral("12||;3||;3||;2||;2||;[X],||;12||+99||,X||;"), &p));
    QCOMPARE(text(p), QStringLiteral("Wrong request format"));
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2")), name2);
    QVERIFY(run.stop());
}

void tst_engine::writesIntoLockedRecords_data()
{
    // B (manager) locks `locked` ("object:record"); A's request would write
    // into it. %1 in the payload and the state is the value of `target`.
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("state");
    const QString lineCustomer = QStringLiteral("SELECT f2 FROM t3_7 WHERE f0 = 1");
    QTest::newRow("code 9: link item into the locked order")
        << "12:5" << "SELECT 0" << 9 << "3||;t3||;1||,Fresh||;12:3:5:0||;k"
        << "SELECT (SELECT f3 FROM t12 WHERE f0 = 5) || '/' || (SELECT COUNT(*) FROM t3 WHERE f1 = 'Fresh')";
    QTest::newRow("code 11: clean-up into the locked order")
        << "12:6" << "SELECT 0" << 11 << "3||;t3||;6||;12:3:0||;k||;"
        << "SELECT (SELECT f3 FROM t12 WHERE f0 = 6) || '/' || (SELECT COUNT(*) FROM t3 WHERE f0 = 6)";
    QTest::newRow("code 11: dependent delete of the locked link record")
        << "20:1" << lineCustomer << 11 << "3||;t3||;%1||;||;k||;t3_7||,f2||,%1"
        << "SELECT (SELECT COUNT(*) FROM t3 WHERE f0 = %1) || '/' || (SELECT COUNT(*) FROM t3_7 WHERE f2 = %1)";
    QTest::newRow("code 11: dependent delete of the locked order")
        << "12:5" << "SELECT f3 FROM t12 WHERE f0 = 5" << 11 << "3||;t3||;%1||;||;k||;t12||,f3||,%1"
        << "SELECT (SELECT COUNT(*) FROM t3 WHERE f0 = %1) || '/' || (SELECT COUNT(*) FROM t12 WHERE f3 = %1)";
    QTest::newRow("code 26: sum of the link records into the locked customer")
        << "3:%1" << lineCustomer << 26 << "1||;t3_7||;3||;2||;3||;4||;%1||;3"
        << "SELECT quote(f4) FROM t3 WHERE f0 = %1";
}

void tst_engine::writesIntoLockedRecords()
{
    QFETCH(QString, locked);
    QFETCH(QString, target);
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QString, state);
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    EngineClient b(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    const QString t = queryDemoText(run, target);
    QVERIFY(!t.isEmpty());
    auto filled = [&t](const QString &text) { return text.contains(QLatin1String("%1")) ? text.arg(t) : text; };
    const QStringList key = filled(locked).split(QLatin1Char(':'));
    const QString request = filled(payload);
    const QString stateSql = filled(state);
    const QString before = queryDemoText(run, stateSql);
    QVERIFY(!before.isEmpty());

    Packet p;
    const QString table = key.at(0) == QLatin1String("20") ? QStringLiteral("t3_7") : "t" + key.at(0);
    QVERIFY(b.request(6, QStringLiteral("%1||;%2||;0||;%1||:%3").arg(key.at(0), table, key.at(1)), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    QVERIFY(a.request(qint8(code), request, &p));
    QCOMPARE(text(p), QStringLiteral("Record is locked by manager"));
    QCOMPARE(queryDemoText(run, stateSql), before);

    // Once B lets go, the same request writes: the refusal held back a real write.
    b.send(22, QStringLiteral("%1||;%2").arg(key.at(0), key.at(1)));
    QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(run, key.join(QLatin1Char(':'))), TestWaits::answerMs);
    QVERIFY(a.request(qint8(code), request, &p));
    QVERIFY2(!text(p).startsWith(QLatin1String("Record is locked")), qPrintable(text(p)));
    QTRY_VERIFY2_WITH_TIMEOUT(queryDemoText(run, stateSql) != before, qPrintable(before), TestWaits::answerMs);
    QVERIFY(run.stop());
}

void tst_engine::hostServesEngineRequests()
{
    // kivo-host installs the engine on its managers: kivo-client gets the
    // batch replies (no relay here, so only requests that need no template).
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QSettings(QDir(app.path()).filePath("Kivo6_1.ini"), QSettings::IniFormat).setValue("Lg", "en");
    const QString bin = qEnvironmentVariable("KIVO_BIN_DIR");
    // Over TCP the error and the batch's reply come in one read: the client
    // still prints them in the order they came.
    QSettings(QDir(app.path()).filePath("Kivo6_1.ini"), QSettings::IniFormat).setValue("tcp", "");
    HostProcess host(app.path());
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QProcess client;
    client.start(bin + "/kivo-client", {"session", "--transport", "tcp", "--port", QString::number(port), "--login",
                                        "anna", "--request", "6:3||;t3||;0||;3||:1", "--request",
                                        "40:3||;t9||;1||;1||,x", "--listen", "500", "--goodbye"});
    QVERIFY(ProcessWait::ended(client, 30000));
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY(host.stop());
    QVERIFY2(out.contains("code=6 sub=0 reserved=0 client=0 datagrams=1 payload=||m;0||;\n"), qPrintable(out));
    const int refusal = out.indexOf("code=40 sub=0 reserved=0 client=0 datagrams=1 payload=Wrong request format\n");
    const int batch = out.indexOf("code=40 sub=0 reserved=0 client=0 datagrams=1 payload=\n");
    QVERIFY2(refusal >= 0 && batch >= 0, qPrintable(out));
    // The batch's own reply follows the error.
    QVERIFY2(refusal < batch, qPrintable(out));
}

void tst_engine::hostileSweep()
{
    // Every request code with SQL metacharacters, NUL, huge numbers and
    // negative ids in every field: the schema stays as it was and the
    // database stays sound.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    const QString database = QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb"));
    auto shell = [&](const QString &sql) {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {database, sql});
        return ProcessWait::ended(sqlite, 30000) ? QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed()
                                             : QStringLiteral("<no sqlite3>");
    };
    // Every demo user may open every form, so that the requests get past the login.
    QVERIFY(shell(QStringLiteral("DELETE FROM t0_1; INSERT INTO t0_1 (f1, f2) SELECT f.x, u.f0 FROM t1 u, "
                                 "(SELECT 1 x UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5 UNION "
                                 "SELECT 6 UNION SELECT 7) f; SELECT 'ok';")) == QStringLiteral("ok"));
    const QString schemaBefore = shell(QStringLiteral(".schema"));
    QVERIFY(!schemaBefore.isEmpty() && schemaBefore != QStringLiteral("<no sqlite3>"));

    const QString nul(QChar(0));
    const QStringList values{QStringLiteral("1'); DROP TABLE t3; --"),
                             QStringLiteral("\"f1\" OR 1=1"),
                             QStringLiteral("t3; DELETE FROM t12"),
                             "x" + nul + "y",
                             nul,
                             QStringLiteral("99999999999999999999999"),
                             QStringLiteral("-1"),
                             QStringLiteral("-2147483649"),
                             QStringLiteral("3||:-1"),
                             QStringLiteral("%_[*]")};
    const QList<int> codes{4, 5, 6, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 24, 25, 26, 27, 28,
                           29, 30, 33, 34, 39, 40, 41, 42, 43, 44, 45, 46};
    {
        ServingRun run(app.path(), QStringLiteral("Demo"), true);
        QVERIFY(startDemo(run));
        EngineClient client(run.newSession(ClientSession::Tcp));
        QVERIFY(client.login(QStringLiteral("admin")));
        for (int code : codes) {
            for (const QString &value : values) {
                // The value in every place, after a real object id and table, and alone.
                const QStringList payloads{
                    QStringList{QStringLiteral("3"), QStringLiteral("t3"), value, value, value, value, value,
                                value, value, value, value}
                        .join(QStringLiteral("||;")),
                    QStringList{QStringLiteral("12"), QStringLiteral("L"), QStringLiteral("t12"), value, value,
                                value, value}
                        .join(QStringLiteral("||;")),
                    QStringList{value, value, value, value, value, value, value, value, value, value, value}
                        .join(QStringLiteral("||;")),
                    value};
                for (const QString &payload : payloads)
                    client.send(qint8(code), payload);
            }
            // Requests are answered in order: one that is always answered marks the end.
            Packet p;
            QVERIFY2(client.request(6, QStringLiteral("3||;t3||;0||;3||:1"), &p, 60000), qPrintable(QString::number(code)));
            QVERIFY2(text(p) == QStringLiteral("||m;0||;") || text(p).startsWith(QStringLiteral("||m;0||;Record")),
                     qPrintable(text(p)));
            // Everything before the mark has come: no late packet can pass for a later mark.
            while (client.session()->pending() > 0)
                client.session()->next(&p, 0);
        }
        QVERIFY(run.stop());
    }
    QCOMPARE(shell(QStringLiteral(".schema")), schemaBefore);
    QCOMPARE(shell(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

namespace {

// The test structure of the rights table: the demo's objects, orders with an
// "Owner" link into the users object and a composite field naming it, a
// payments object named only by a form's Number setting, and a form over the
// users object.
bool prepareRightsStructure(const QString &structurePath, QSqlDatabase &db)
{
    QJsonObject root = QJsonDocument::fromJson(kivoZip::readCompressedFile(structurePath).toUtf8()).object();
    QJsonObject oo = root.value("OO").toObject();
    QJsonArray ol = oo.value("OL").toArray();
    for (int i = 0; i < ol.size(); ++i) {
        QJsonObject o = ol.at(i).toObject();
        if (o.value("id").toInt() != 12)
            continue;
        QJsonObject ff = o.value("FF").toObject();
        QJsonArray fl = ff.value("FL").toArray();
        fl.append(QJsonObject{{"id", 31}, {"t", 10}, {"n", "Owner"}, {"d", 1}, {"tab", 1}, {"oid", 1}});
        fl.append(QJsonObject{{"id", 32}, {"t", 9}, {"n", "Owner card"}, {"fla", "[Owner.Login]/[Owner.Password]"}});
        ff.insert("FL", fl);
        o.insert("FF", ff);
        ol.replace(i, o);
    }
    ol.append(QJsonDocument::fromJson(R"({"id": 40, "n": "Payments", "t": 1, "FF": {"nid": 3, "FL": [
        {"id": 1, "t": 10, "n": "Customer", "d": 1, "tab": 1, "oid": 3},
        {"id": 2, "t": 2, "n": "Amount", "d": 1, "tab": 1}]}})").object());
    oo.insert("OL", ol);
    oo.insert("seq", oo.value("seq").toString() + ",40");
    root.insert("OO", oo);
    QJsonArray forms;
    for (const QJsonValue &form : root.value("VF").toArray()) {
        if (form.toObject().value("id").toInt() != 13 && form.toObject().value("id").toInt() != 14)
            forms.append(form);
    }
    forms.append(QJsonDocument::fromJson(R"({"t": 1, "id": 13, "n": "User accounts", "oid": 1,
        "FF": [{"id": 1, "t": 1, "l": 1}, {"id": 2, "t": 1, "l": 1}, {"id": 3, "t": 8, "l": 1}]})").object());
    forms.append(QJsonDocument::fromJson(R"({"t": 1, "id": 14, "n": "Customer card", "oid": 3,
        "FF": [{"id": 1, "t": 1, "l": 1}, {"id": 4, "t": 2, "l": 1, "c_oid": 40, "c_fid": 2, "tot": 1}]})").object());
    root.insert("VF", forms);
    QSqlQuery q(db);
    // admin opens the users form; manager the same but that; guest the
    // customer card and the reminder (orders, and through them the owners).
    const QStringList statements{
        "ALTER TABLE t12 ADD COLUMN f31 INTEGER", "ALTER TABLE t12 ADD COLUMN f32 TEXT", "UPDATE t12 SET f31 = 2",
        "CREATE TABLE t40 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL)",
        "INSERT INTO t40 (f1, f2) VALUES (1, 10.5), (1, 4.5), (2, 7)", "UPDATE t3 SET f4 = 0",
        "UPDATE t1 SET f2 = 'pw-' || f1", "DELETE FROM t0_1",
        "INSERT INTO t0_1 (f1, f2) VALUES (1, 1), (2, 1), (3, 1), (5, 1), (13, 1), (14, 1), "
        "(1, 2), (2, 2), (3, 2), (5, 2), (14, 2), (14, 3), (5, 3)"};
    for (const QString &sql : statements) {
        if (!q.exec(sql))
            return false;
    }
    return kivoZip::writeCompressedFile(structurePath, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

QString attachmentRequest(int code, int objectId, int recordId, const QString &extra = QString())
{
    return QStringLiteral("{\"code\":\"%1\",\"db\":\"Demo\",\"objId\":\"%2\",\"rid\":\"%3\",\"fn\":\"a.txt\",\"th\":\"0\"%4}")
        .arg(code)
        .arg(objectId)
        .arg(recordId)
        .arg(extra);
}

} // namespace

void tst_engine::rightsThatFitRealStructures()
{
    // Documents are filled by the process-wide helper.
    std::unique_ptr<usefulFunctions> helper;
    if (!usefulFunctions::instance())
        helper = std::make_unique<usefulFunctions>();
    EngineProject project;
    QString error;
    QString quantity, linkAmount;
    QVERIFY2(project.start([&](QSqlDatabase &db) {
                 QSqlQuery q(db);
                 if (!q.exec("SELECT f3, f2 FROM t3_7 WHERE f0 = 1") || !q.next())
                     return false;
                 quantity = q.value(0).toString();
                 linkAmount = q.value(1).toString();
                 return prepareRightsStructure(project.projectPath() + "/Kivo6_1.kst", db);
             }, &error),
             qPrintable(error));
    QHash<QString, ClientSession *> logins;
    for (const QString &user : {QStringLiteral("admin"), QStringLiteral("manager"), QStringLiteral("guest")}) {
        logins.insert(user, project.login(user, "pw-" + user));
        QVERIFY2(logins.value(user), qPrintable(user));
    }
    // Templates of a report form only admin and manager may open, and of the
    // link object guest's forms do not reach.
    for (const QString &folder : {QStringLiteral("Reports.Sales by customer"), QStringLiteral("Customer products")}) {
        QVERIFY(QDir().mkpath(project.projectPath() + "/" + folder));
        QFile file(project.projectPath() + "/" + folder + "/t.dotx");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("template") == 8);
    }
    QVERIFY(!quantity.isEmpty());

    // (login, code, payload) -> a text the replies hold, or "!" and a text
    // they must not hold; "=" and the whole reply. No reply to anyone holds a
    // password ("pw-") unless the case names one.
    struct Case {
        const char *login;
        const char *name;
        int code;
        QString payload;
        QString expected;
    };
    const QString ownerList = "12||;L||;t12||;x||.0||:12||.31||,1||.1||:12||.31||,1||.2||;||;||;";
    const QString ownerView = "12||;T||;t12||;x||.0||:12||.31||,1||.1||:12||.31||,1||.2||;||;||;1:1:ASC";
    const QString owner15 = "12||;1||;k||;1||,12||+31||.1||+1||:2||,12||+31||.1||+2";
    const QString chain8 = "12||;x||;8||;tg||:1||:9||,12||+31||.1||+1||:8||,12||+31||.1||+2";
    const QString chain9 = "12||;x||;9||;tg||:1||:9||,12||+31||.1||+1||:8||,12||+31||.1||+2";
    const QList<Case> cases{
        // Links into the users object reach the owner's login, never a password.
        {"admin", "list column through the owner", 4, ownerList, "manager"},
        {"manager", "list column through the owner", 4, ownerList, "manager"},
        {"guest", "list column through the owner", 4, ownerList, "manager"},
        {"admin", "table view through the owner", 4, ownerView, "||:manager"},
        {"manager", "table view through the owner", 4, ownerView, "||:manager"},
        {"guest", "table view through the owner", 4, ownerView, "||:manager"},
        {"admin", "table view, password value list", 4, "12||;T||;t12||;x||.0||;||;||;1:2:ASC", "!pw-"},
        {"admin", "15 through the owner", 15, owner15, "1||,manager"},
        {"manager", "15 through the owner", 15, owner15, "1||,manager"},
        {"guest", "15 through the owner", 15, owner15, "1||,manager"},
        {"admin", "sub-type 8 chain", 6, chain8, "9||,manager"},
        {"manager", "sub-type 8 chain", 6, chain8, "9||,manager"},
        {"guest", "sub-type 9 chain", 6, chain9, "9||,manager"},
        {"manager", "filter data by the login", 8, "7;1;1;manager", "7||:2"},
        {"admin", "filter data by a password", 8, "7;1;2;pw-manager", "7||:2"},
        {"manager", "filter data by a password", 8, "7;1;2;pw-manager", "!7||:2"},
        {"manager", "filter through the owner's login", 4,
         "12||;L||;t12||;x||.0||;26||,31||.31||^1||^1||^1||^manager||;||;", "L||;20||;20||;"},
        {"admin", "filter through the owner's password", 4,
         "12||;L||;t12||;x||.0||;26||,31||.31||^1||^2||^1||^pw-manager||;||;", "!L||;"},
        {"guest", "sort through the owner's login", 4, "12||;L||;t12||;x||.0||;||;||;0:31:ASC:1:1", "L||;20||;20||;"},
        {"admin", "sort through the owner's password", 4, "12||;L||;t12||;x||.0||;||;||;0:31:ASC:1:2", "!L||;"},
        {"admin", "document through the owner", 42, "12||;32||;1", "manager/"},
        {"manager", "document through the owner", 42, "12||;32||;1", "manager/"},
        {"guest", "document through the owner", 42, "12||;32||;1", "manager/"},
        // The owners to choose from, over the users object itself.
        {"manager", "owner value list", 4, "1||;L||;t1||;x||.0||:x||.1||;||;||;", "manager"},
        {"guest", "owner value list", 4, "1||;L||;t1||;x||.0||:x||.1||;||;||;", "guest"},
        {"manager", "users list with the password", 4, "1||;L||;t1||;x||.0||:x||.2||;||;||;", "!pw-"},
        {"manager", "users rows with the password", 39, "t1||;f2", "!pw-"},
        {"manager", "users record with the password", 15, "1||;2||;k||;1||,1||+2", "!pw-"},
        {"admin", "users list with the password", 4, "1||;L||;t1||;x||.0||:x||.2||;||;||;", "pw-manager"},
        {"admin", "users rows with the password", 39, "t1||;f2", "pw-guest"},
        {"admin", "users record with the password", 15, "1||;2||;k||;1||,1||+2", "pw-manager"},
        // Writes to the users object need its form.
        {"manager", "add a user", 9, "1||;t1||;1||,intruder||;||;k", "Object not found"},
        {"manager", "edit a user", 10, "1||;t1||;3||,intruder||;||;k||;1", "Object not found"},
        {"manager", "delete users", 11, "1||;t1||;3||;||;k||;", "Object not found"},
        {"manager", "delete a user", 24, "1||;t1||;3||;k", "!=24:"},
        {"manager", "set a user's values", 40, "1||;t1||;3||;1||,intruder", "Wrong request format"},
        {"guest", "sum into a user", 26, "1||;t12||;19||;31||;1||;3||;2||;0", "Wrong request format"},
        {"manager", "rebuild into a user", 34, "12||;31||;1||;3||;2||;[Id],||;12||+0||,Id||;",
         "Wrong request format"},
        {"admin", "set a user's values", 40, "1||;t1||;3||;3||,Guest", "=40:40"},
        {"admin", "sum into a user", 26, "1||;t12||;19||;31||;1||;3||;2||;0", "=26:"},
        // Attachments, templates and locks of what the login cannot reach.
        {"admin", "upload to a link record", 46, attachmentRequest(3, 20, 1, ",\"cont64\":\"aGVsbG8=\""), "!error"},
        {"admin", "upload to a user", 46, attachmentRequest(3, 1, 2, ",\"cont64\":\"aGVsbG8=\""), "!error"},
        {"guest", "download from an unreachable object", 46, attachmentRequest(1, 20, 1), "\"error\":\"-1\""},
        {"guest", "upload to an unreachable object", 46, attachmentRequest(3, 20, 1, ",\"cont64\":\"eA==\""),
         "\"error\":\"-3\""},
        {"guest", "delete from an unreachable object", 46, attachmentRequest(4, 20, 1), "\"error\":\"-1\""},
        {"manager", "download from a user", 46, attachmentRequest(1, 1, 2), "\"error\":\"-1\""},
        {"manager", "delete from a user", 46, attachmentRequest(4, 1, 2), "\"error\":\"-1\""},
        {"manager", "download from a link record", 46, attachmentRequest(1, 20, 1), "aGVsbG8="},
        {"admin", "download from a user", 46, attachmentRequest(1, 1, 2), "aGVsbG8="},
        {"guest", "template list of a form not open to the login", 19, "2", "=19:2||;"},
        {"guest", "template of a form not open to the login", 20, "2||;||;t.dotx||;k", "=20:"},
        {"guest", "template list of an unreachable object", 19, "20", "=19:20||;"},
        {"manager", "template of a form open to the login", 20, "2||;||;t.dotx||;k", "template|||"},
        {"manager", "template list of a reachable object", 19, "20", "t.dotx:"},
        {"guest", "lock in an unreachable object", 6, "20||;t3_7||;0||;20||:1", "Object not found"},
        {"manager", "lock of a user", 6, "1||;t1||;0||;1||:1", "Object not found"},
        {"admin", "edit of the own user record", 10, "1||;t1||;1||,admin||;||;k||;1", "=10:1"},
        {"manager", "lock of an order", 6, "12||;t12||;0||;12||:1", "=6:||m;0||;"},
        // Objects a reachable form's settings name are inside the reach.
        {"guest", "sum of payments", 26, "1||;t40||;2||;1||;3||;4||;1||;2", "=26:"},
        {"manager", "sum of payments", 26, "1||;t40||;2||;1||;3||;4||;2||;2", "=26:"},
        {"guest", "child list of payments", 4, "3||;C||;1||;P||,40||,1||,x||+0||,x||+2", "10.5"},
        {"guest", "child list of an unreachable object", 4, "3||;C||;1||;P||,20||,2||,x||+0||,x||+3",
         "=4:C||;P"},
        // Mode "D" with a link object step.
        {"admin", "record values with a link object step", 4, "20||;D||;1||;3_7||.3||:3_7||.2",
         "=4:D||;" + quantity + "||," + linkAmount},
    };
    QStringList failures;
    for (const Case &c : cases) {
        QStringList replies;
        for (const EngineProject::Reply &r : project.exchange(logins.value(c.login), c.code, c.payload))
            replies << QString::number(r.code) + ":" + r.text;
        const QString all = replies.join(" | ");
        bool ok = repliesMatch(all, c.expected);
        if (!ok)
            failures << QStringLiteral("%1, %2 (%3): %4 -> %5").arg(c.login, c.name).arg(c.code).arg(c.expected, all.left(160));
    }
    if (!QFileInfo::exists(project.projectPath() + "/_files/20/1/a.txt"))
        failures << "guest's delete removed the attachment";

    // A refused list does not subscribe: guest watches orders, asks for the
    // link object in vain and hears of orders only.
    ClientSession *guest = logins.value("guest");
    ClientSession *admin = logins.value("admin");
    project.exchange(guest, 4, "12||;L||;t12||;x||.0||;||;||;");
    project.exchange(guest, 4, "20||;L||;t3_7||;x||.0||;||;||;");
    project.takeNotices(guest);
    const QString linkEdit = project.request(admin, 10, "20||;t3_7||;3||,5||;||;k||;1");
    const QString orderEdit = project.request(admin, 10, "12||;t12||;17||,seen||;||;k||;2");
    project.sync(guest);
    const QStringList notices = project.takeNotices(guest);
    if (notices.size() != 1 || !notices.value(0).contains("\"objId\":\"12\""))
        failures << "guest's notices: " + notices.join(" | ") + " after " + linkEdit + ", " + orderEdit;
    QVERIFY(project.stop());
    // Nothing was written where the login had no right to write.
    if (project.scalar("SELECT group_concat(f1, ',') FROM (SELECT f1 FROM t1 ORDER BY f0)").toString()
        != "admin,manager,guest")
        failures << "the users changed";
    if (project.scalar("SELECT f4 FROM t3 WHERE f0 = 1").toDouble() != 15.0)
        failures << "customer 1 lacks the sum of its payments";
    for (const QString &failure : qAsConst(failures))
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 cases failed").arg(failures.size())));
}

namespace {

// Orders up to `count` rows, and every demo login may open every form.
bool prepareManyOrders(const QString &appPath, int count)
{
    const QString connection = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(appPath).filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")));
        ok = db.open();
        QSqlQuery q(db);
        const QStringList statements{
            QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                           "INSERT INTO t12 (f3, f17) SELECT x % 20 + 1, 'c' || x FROM n")
                .arg(count),
            QStringLiteral("DELETE FROM t0_1"),
            QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT f.x, u.f0 FROM t1 u, (SELECT 1 x UNION SELECT 2 UNION "
                           "SELECT 3 UNION SELECT 4 UNION SELECT 5 UNION SELECT 6 UNION SELECT 7) f")};
        for (const QString &sql : statements)
            ok = ok && q.exec(sql);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

QString orderEdits(int count, const QString &text)
{
    QStringList edits;
    edits.reserve(count);
    for (int id = 1; id <= count; ++id)
        edits << QStringLiteral("12||;t12||;17||,%2 %1||;||;k%1||;%1").arg(id).arg(text);
    return edits.join(QStringLiteral("|||"));
}

} // namespace

void tst_engine::batchRefreshesMailOncePerObject()
{
    // Orders carry an e-mail notification form: a batch of edits reads the
    // day's notifications of orders again once, after its commit; a batch
    // cut by the bound not at all.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QVERIFY(prepareManyOrders(app.path(), 300));
    const QString iniPath = QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini"));
    QSettings(iniPath, QSettings::IniFormat).setValue(QStringLiteral("log"), 1);
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    run.invoke("checkEmailNotifications");
    EngineClient a(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("manager")));
    const QString line = QStringLiteral("UpdateEmailNotifRecords for 12");
    // The text log starts afresh past 1 MiB: count from an empty one.
    QFile::remove(Logger::textLogPath(QStringLiteral("Demo")));
    const int before = textLog(QStringLiteral("Demo")).count(line);
    Packet p;
    // Edits of orders and of customers (no notification form) in one batch.
    const QString batch = orderEdits(300, QStringLiteral("edited")) + QStringLiteral("|||3||;t3||;2||,Zed||;||;k||;1");
    QVERIFY(a.request(10, batch, &p, 120000));
    QCOMPARE(int(p.header.code), 10);
    QVERIFY(text(p).endsWith(QLatin1String("|||300|||1")));
    QCOMPARE(textLog(QStringLiteral("Demo")).count(line) - before, 1);
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f17 FROM t12 WHERE f0 = 300")), QStringLiteral("edited 300"));

    // A cut batch refreshes nothing.
    RequestBound::setTestCut([] {
        const int look = boundLooks.fetchAndAddOrdered(1) + 1;
        return look > 200;
    });
    boundLooks.storeRelease(0);
    const bool answered = a.request(10, orderEdits(300, QStringLiteral("cut")), &p, 120000);
    RequestBound::setTestCut({});
    QVERIFY(answered);
    QCOMPARE(int(p.header.code), 3);
    QCOMPARE(textLog(QStringLiteral("Demo")).count(line) - before, 1);
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f17 FROM t12 WHERE f0 = 1")), QStringLiteral("edited 1"));
    QVERIFY(run.stop());
}

void tst_engine::longBatchStaysInsideTheBound()
{
    // 20 000 edits of orders, which carry an e-mail notification form: the
    // writer gets its reply, the work after the commit (the commit itself,
    // log entries, unlocks, the e-mail refresh) takes no more than three
    // times what the edits took inside the bound (one refresh per edit took
    // twenty times as long), and a client that asks meanwhile is served
    // right after it. The bound is set high: a loaded machine may take long
    // over the edits, and only the share after the commit is in question.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    const int edits = 20000;
    QVERIFY(prepareManyOrders(app.path(), edits));
    QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("RequestBoundSecs"), 3600);
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    run.invoke("checkEmailNotifications");
    EngineClient a(run.newSession(ClientSession::Tcp));
    EngineClient b(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("admin")));
    QVERIFY(b.login(QStringLiteral("manager")));
    const QString batch = orderEdits(edits, QStringLiteral("edited"));
    const qint64 boundMs = run.manager->requestBoundMs();
    // The bound's looks mark the work inside it, each with its time. B asks
    // once A's batch runs, so that B's looks follow A's: the longest pause
    // between two looks is then A's work after its commit.
    static QElapsedTimer clock;
    static QVector<qint64> looks(2000000, -1);
    static QAtomicInt lookCount;
    lookCount.storeRelease(0);
    clock.start();
    RequestBound::setTestCut([] {
        const int n = lookCount.fetchAndAddOrdered(1);
        if (n < looks.size())
            looks[n] = clock.nsecsElapsed() / 1000000;
        return false;
    });
    const quint8 number = a.send(10, batch);
    QTRY_VERIFY_WITH_TIMEOUT(lookCount.loadAcquire() > 0, int(boundMs));
    const quint8 bNumber = b.send(6, QStringLiteral("3||;t3||;0||;3||:1"));
    Packet p;
    const bool answered = a.answer(number, &p, int(boundMs));
    const qint64 answerMs = clock.nsecsElapsed() / 1000000;
    Packet q;
    const bool bAnswered = b.answer(bNumber, &q, int(boundMs));
    const qint64 bMs = clock.nsecsElapsed() / 1000000;
    RequestBound::setTestCut({});
    QVERIFY(answered);
    QCOMPARE(int(p.header.code), 10);
    QVERIFY(text(p).endsWith(QStringLiteral("|||%1").arg(edits)));
    QVERIFY(bAnswered);
    QCOMPARE(text(q), QStringLiteral("||m;0||;"));
    const int counted = lookCount.loadAcquire();
    QVERIFY2(counted > 2 * edits && counted < looks.size(), qPrintable(QString::number(counted)));
    int pause = 1;
    for (int i = 2; i < counted; ++i) {
        if (looks.at(i) - looks.at(i - 1) > looks.at(pause) - looks.at(pause - 1))
            pause = i;
    }
    const qint64 insideMs = looks.at(pause - 1) - looks.at(0);
    const qint64 afterMs = looks.at(pause) - looks.at(pause - 1);
    qInfo("%d edits: %lld ms inside the bound, %lld ms after the commit, answered after %lld ms; "
          "the other client after %lld ms", edits, insideMs, afterMs, answerMs, bMs);
    QVERIFY2(afterMs <= 3 * insideMs + 5000, qPrintable(QStringLiteral("%1 ms after, %2 ms inside").arg(afterMs).arg(insideMs)));
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f17 FROM t12 WHERE f0 = %1").arg(edits)),
             QStringLiteral("edited %1").arg(edits));
    QVERIFY(run.stop());
    // Every edit has its action-log row, written in one go.
    const QString connection = QUuid::createUuid().toString();
    qint64 logged = -1;
    {
        QSqlDatabase log = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        log.setDatabaseName(QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.log")));
        QSqlQuery count(log);
        if (log.open() && count.exec(QStringLiteral("SELECT COUNT(*) FROM log WHERE action = 10")) && count.next())
            logged = count.value(0).toLongLong();
        count.finish();
        log.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QCOMPARE(logged, qint64(edits));
}

namespace {

// The rights structure with a link inside the users object: "Desk" (field
// 4) to an object "Secret" (41) that no form names, and the users form
// named like the orders object (12, an id no form has), so that both
// share a template folder "Orders".
bool prepareUsersDesk(const QString &structurePath, QSqlDatabase &db)
{
    if (!prepareRightsStructure(structurePath, db))
        return false;
    QJsonObject root = QJsonDocument::fromJson(kivoZip::readCompressedFile(structurePath).toUtf8()).object();
    QJsonObject oo = root.value("OO").toObject();
    QJsonArray ol = oo.value("OL").toArray();
    for (int i = 0; i < ol.size(); ++i) {
        QJsonObject o = ol.at(i).toObject();
        if (o.value("id").toInt() != 1)
            continue;
        QJsonObject ff = o.value("FF").toObject();
        QJsonArray fl = ff.value("FL").toArray();
        fl.append(QJsonObject{{"id", 4}, {"t", 10}, {"n", "Desk"}, {"d", 1}, {"tab", 1}, {"oid", 41}});
        ff.insert("FL", fl);
        ff.insert("nid", 5);
        o.insert("FF", ff);
        ol.replace(i, o);
    }
    ol.append(QJsonDocument::fromJson(R"({"id": 41, "n": "Secret", "t": 1, "FF": {"nid": 2, "FL": [
        {"id": 1, "t": 1, "n": "Code", "d": 1, "tab": 1}]}})").object());
    oo.insert("OL", ol);
    oo.insert("seq", oo.value("seq").toString() + ",41");
    root.insert("OO", oo);
    QJsonArray forms = root.value("VF").toArray();
    for (int i = 0; i < forms.size(); ++i) {
        QJsonObject form = forms.at(i).toObject();
        if (form.value("id").toInt() == 13) {
            form.insert("n", "Orders");
            forms.replace(i, form);
        }
    }
    root.insert("VF", forms);
    QSqlQuery q(db);
    for (const QString &sql : {QStringLiteral("ALTER TABLE t1 ADD COLUMN f4 INTEGER"), QStringLiteral("UPDATE t1 SET f4 = f0"),
                               QStringLiteral("CREATE TABLE t41 (f0 INTEGER PRIMARY KEY, f1 TEXT)"),
                               QStringLiteral("INSERT INTO t41 (f1) VALUES ('SECRET-1'), ('SECRET-2'), ('SECRET-3')")}) {
        if (!q.exec(sql))
            return false;
    }
    return kivoZip::writeCompressedFile(structurePath, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

} // namespace

void tst_engine::usersObjectIsALeaf()
{
    // admin holds the users form (13), manager and guest do not; no form
    // names Secret. Without the users form the users object shows its
    // records and ordinary fields, and nothing beyond them.
    EngineProject project;
    QString error;
    QVERIFY2(project.start([&](QSqlDatabase &db) { return prepareUsersDesk(project.projectPath() + "/Kivo6_1.kst", db); },
                           &error),
             qPrintable(error));
    QHash<QString, ClientSession *> logins;
    for (const QString &user : {QStringLiteral("admin"), QStringLiteral("manager"), QStringLiteral("guest")}) {
        logins.insert(user, project.login(user, "pw-" + user));
        QVERIFY2(logins.value(user), qPrintable(user));
    }
    const QString files = project.projectPath() + "/_files/";
    for (const QString &name : {QStringLiteral("1/1/avatar.txt"), QStringLiteral("41/1/secret.txt"),
                                QStringLiteral("12/1/order.txt"), QStringLiteral("loose.txt")}) {
        QVERIFY(QDir().mkpath(QFileInfo(files + name).path()));
        QFile file(files + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }
    QVERIFY(QDir().mkpath(project.projectPath() + "/Orders"));
    {
        QFile file(project.projectPath() + "/Orders/users.dotx");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("users") == 5);
    }
    const QString exists = "{\"code\":\"2\",\"db\":\"Demo\",\"objId\":\"12\",\"rid\":\"1\",\"th\":\"0\","
                           "\"fn\":\"1/1/avatar.txt:41/1/secret.txt:12/1/order.txt:12/../41/1/secret.txt:loose.txt\"}";
    const QString deskColumn = "12||;L||;t12||;x||.0||:12||.31||,1||.4||,41||.1||;||;||;";
    const QString desk15 = "12||;1||;k||;1||,12||+31||.1||+4||.41||+1";
    // F[0] names the users object, the table read is another.
    const QString ownerPasswordList = "1||;L||;t12||;x||.0||:12||.31||,1||.2||;||;||;";
    const QString ownerPassword15 = "1||;2||;k||;1||,12||+31||.1||+2";
    const QString ownerPassword8 = "1||;x||;8||;tg||:1||:9||,12||+31||.1||+2";

    // (login, code, payload) -> a text the replies hold, "!" and a text they
    // must not hold, or "=" and all of them. Only admin's cases may show a
    // password ("pw-") or a secret, and only where the case names one.
    struct Case {
        const char *login;
        const char *name;
        int code;
        QString payload;
        QString expected;
    };
    const QList<Case> cases{
        // The users object's links lead nowhere without its form.
        {"manager", "list of Secret", 4, "41||;L||;t41||;x||.0||:x||.1||;||;||;", "Wrong request format"},
        {"guest", "list of Secret", 4, "41||;L||;t41||;x||.0||:x||.1||;||;||;", "Wrong request format"},
        {"guest", "rows of Secret", 39, "t41||;f1", "="},
        {"manager", "record of Secret", 15, "41||;1||;k||;1||,41||+1", "Wrong request format"},
        {"guest", "edit of Secret", 10, "41||;t41||;1||,written by guest||;||;k||;1", "Object not found"},
        {"manager", "add to Secret", 9, "41||;t41||;1||,written||;||;k", "Object not found"},
        {"guest", "owner's desk column", 4, deskColumn, "!SECRET-"},
        {"manager", "owner's desk through 15", 15, desk15, "!SECRET-"},
        {"manager", "desk column over the users", 4, "1||;L||;t1||;x||.0||:1||.4||,41||.1||;||;||;", "!SECRET-"},
        {"admin", "list of Secret", 4, "41||;L||;t41||;x||.0||:x||.1||;||;||;", "SECRET-2"},
        {"admin", "rows of Secret", 39, "t41||;f1", "SECRET-3"},
        {"admin", "owner's desk column", 4, deskColumn, "SECRET-2"},
        {"admin", "owner's desk through 15", 15, desk15, "SECRET-2"},
        {"manager", "owners still show", 4, "12||;L||;t12||;x||.0||:12||.31||,1||.1||;||;||;", "manager"},
        // Which files exist: only those of records the login reaches.
        {"manager", "files that exist", 46, exists, "\"exist\":\"12/1/order.txt\""},
        {"guest", "files that exist", 46, exists, "\"exist\":\"12/1/order.txt\""},
        {"admin", "files that exist", 46, exists,
         "\"exist\":\"1/1/avatar.txt:41/1/secret.txt:12/1/order.txt:12/../41/1/secret.txt\""},
        // A folder shared by the users form and the products object.
        {"guest", "template list shared with the users form", 19, "12", "=19:12||;"},
        {"manager", "template shared with the users form", 20, "12||;||;users.dotx||;k", "=20:"},
        {"admin", "template list shared with the users form", 19, "12", "users.dotx:"},
        {"admin", "template shared with the users form", 20, "12||;||;users.dotx||;k", "users|||"},
        // Words and filter data over the users object follow its other requests.
        {"admin", "password words", 30, "k;1;2", "pw-manager"},
        {"manager", "password words", 30, "k;1;2", "!pw-"},
        {"admin", "filter data by a password", 8, "7;1;2;pw-manager", "7||:2"},
        {"guest", "filter data by a password", 8, "7;1;2;pw-manager", "!7||:2"},
        {"admin", "users list with passwords", 4, "1||;L||;t1||;x||.0||:x||.2||;||;||;", "pw-guest"},
        // No password through a link, whatever F[0] names.
        {"admin", "owner's password column, F[0] the users", 4, ownerPasswordList, "!pw-"},
        {"admin", "owner's password through 15, F[0] the users", 15, ownerPassword15, "!pw-"},
        {"admin", "owner's password through sub-type 8, F[0] the users", 6, ownerPassword8, "!pw-"},
        {"admin", "filter step naming the owner link as another object", 4,
         "12||;L||;t12||;x||.0||;26||,31||.31||^3||^1||^1||^Customer||;||;", "Wrong request format"},
        {"admin", "sort key naming the owner link as another object", 4, "12||;L||;t12||;x||.0||;||;||;0:31:ASC:3:1",
         "Wrong request format"},
        // Code 39 answers a withheld column as one outside the structure.
        {"manager", "users rows with the password", 39, "t1||;f2", "=39:"},
        {"manager", "users rows without the password", 39, "t1||;f1", "guest"},
    };
    QStringList failures;
    for (const Case &c : cases) {
        QStringList replies;
        for (const EngineProject::Reply &r : project.exchange(logins.value(c.login), c.code, c.payload))
            replies << QString::number(r.code) + ":" + r.text;
        const QString all = replies.join(" | ");
        bool ok = repliesMatch(all, c.expected);
        if (QLatin1String(c.login) != QLatin1String("admin") && all.contains("SECRET-"))
            ok = false;
        if (!ok)
            failures << QStringLiteral("%1, %2 (%3): %4 -> %5").arg(c.login, c.name).arg(c.code).arg(c.expected, all.left(200));
    }
    QVERIFY(project.stop());
    if (project.scalar("SELECT group_concat(f1, ',') FROM t41").toString() != "SECRET-1,SECRET-2,SECRET-3")
        failures << "Secret was written";
    for (const QString &failure : qAsConst(failures))
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 cases failed").arg(failures.size())));
}

void tst_engine::cutBatchKeepsLocks()
{
    // A lock taken inside a batch that the bound cuts is not taken, and the
    // client keeps the lock it held; the same batch not cut moves it.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient a(run.newSession(ClientSession::Tcp));
    QVERIFY(a.login(QStringLiteral("manager")));
    Packet p;
    QVERIFY(a.request(6, QStringLiteral("12||;t12||;0||;12||:1"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    // The lock, then a read: the bound passes at the look before the read.
    const QString batch = QStringLiteral("12||;t12||;0||;12||:2|||12||;t12||;1||;1||:17");
    RequestBound::setTestCut([] { return boundLooks.fetchAndAddOrdered(1) + 1 >= 3; });
    boundLooks.storeRelease(0);
    const bool answered = a.request(6, batch, &p);
    RequestBound::setTestCut({});
    QVERIFY(answered);
    QCOMPARE(int(p.header.code), 3);
    QVERIFY(holdsLock(run, QStringLiteral("12:1")));
    QVERIFY(!holdsLock(run, QStringLiteral("12:2")));
    QVERIFY(a.request(6, batch, &p));
    QCOMPARE(int(p.header.code), 6);
    QVERIFY(!holdsLock(run, QStringLiteral("12:1")));
    QVERIFY(holdsLock(run, QStringLiteral("12:2")));
    QVERIFY(run.stop());
}

QTEST_GUILESS_MAIN(tst_engine)
#include "tst_engine.moc"
