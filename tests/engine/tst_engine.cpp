/*
 * Exercises the engine that answers numbered requests over a project's SQLite database, from table
 * and column names up to a separate host process. Some tests call SqlNames, SqlTemplate and Germ
 * directly; others log a client in, send a code with a payload split by "||;" and "|||", and
 * compare the reply texts. Several also look at what the requests left behind: lock table,
 * database dump, schema, attachments or change notices. The last two tests first rewrite the
 * project's structure file and tables to add links, forms and rights, then run tables of cases per
 * login. There the order matters, as later cases and the final checks rely on what earlier ones
 * wrote.
 */
#include "EngineDemo.h"
#include "EngineProject.h"
#include "HostProcess.h"
#include "ProcessWait.h"

#include "DBManager.h"
#include "Germ.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "kivoZip.h"
#include "usefulFunctions.h"
#include "omField.h"
#include "omObject.h"
#include "stringCipher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QJsonArray>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

// Qt Test runs the private slots in the order they are declared, with initTestCase first, and
// calls a slot ending in _data before the test of the same name to fill its rows. The private base
// supplies the shared demo project and the helpers the slots call unqualified.
class tst_engine : public QObject, private EngineDemo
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
    void namesOutsideTheStructure();
    void rightsOfLogins();
    void rightsThatFitRealStructures();
    void hostServesEngineRequests();
    void hostileSweep();
    void usersObjectIsALeaf();
};

void tst_engine::initTestCase() { initDemo(); }

void tst_engine::sqlNames_data()
{
    // The column names here must match the QFETCH variables in sqlNames. An empty expected column
    // means the pair must be refused, either because the table leads to no object or because the
    // object has no such column.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("fieldId");
    QTest::addColumn<QString>("column");

    QTest::newRow("field of the object") << "t3" << "4" << "f4";
    // Id 0 is accepted although the object built in sqlNames lists only fields 1, 4 and 5: f0 is
    // the record id, which each table has without a field entry.
    QTest::newRow("record id") << "t3" << "0" << "f0";
    QTest::newRow("extra column of a field") << "t3" << "5_1" << "f5_1";
    QTest::newRow("field the object lacks") << "t3" << "99" << "";
    QTest::newRow("text after the id") << "t3" << "4 OR 1=1" << "";
    // As a number "04" would be field 4, so this row guards against parsing the id and dropping
    // its spelling. Exactly one text may lead to a column; "t03" below holds table names to the
    // same rule.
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
    // The object carries id 3 and the fields 1, 4 and 5, so "5_1" can resolve through field 5
    // while 99 has nothing to match.
    omObject customers(3, QStringLiteral("Customers"), 1);
    for (int id : {1, 4, 5})
        customers.fields << omField::create(1, id, QStringLiteral("F%1").arg(id));
    // This lookup answers for id 3 alone, which makes t99 fail at the object step, not at the
    // column step.
    const SqlNames::ObjectLookup lookup = [&](int id) -> const omObject * { return id == 3 ? &customers : nullptr; };
    const omObject *object = SqlNames::objectOfTable(lookup, table);
    // An unresolved table gives a null object, and column is not called with it; the empty string
    // stands in, so both kinds of refusal compare equal to the empty expectation.
    QCOMPARE(object ? SqlNames::column(object, fieldId) : QString(), column);
}

void tst_engine::linkObjectTables()
{
    // A link object's table is named after the two objects it links.
    const QByteArray json = R"({"id": 20, "n": "Customer products", "t": 2, "FF": {"nid": 3, "FL": [
        {"id": 1, "t": 10, "n": "Product", "oid": 7, "in_link": true},
        {"id": 2, "t": 10, "n": "Customer", "oid": 3, "in_link": true}]}})";
    // The constructor arguments are placeholders, since fromJson fills in the real values, among
    // them the id 20 and the two link fields.
    omObject link(-1, QString(), -1);
    link.fromJson(QJsonDocument::fromJson(json).object());
    omObject customers(3, QStringLiteral("Customers"), 1);
    const QList<omObject *> objects{&customers, &link};
    // The JSON lists the link to object 7 before the one to object 3, yet the table is t3_7. The
    // name therefore does not follow the order of the fields, and the reversed t7_3 is refused
    // below.
    QCOMPARE(SqlNames::table(&link), QStringLiteral("t3_7"));
    QCOMPARE(SqlNames::objectOfTable(objects, QStringLiteral("t3_7")), &link);
    QCOMPARE(SqlNames::objectOfTable(objects, QStringLiteral("t3")), &customers);
    // Only the exact spelling may find the link object. Its own id (t20), a leading zero, trailing
    // text, a missing half and a third part each have to give null.
    for (const char *name : {"t20", "t7_3", "t03_7", "t3_7;", "t3_", "t_7", "t3_7_1"})
        QVERIFY2(!SqlNames::objectOfTable(objects, QString::fromLatin1(name)), name);
}

void tst_engine::templateFill()
{
    Settings settings;
    dbOwn properties;
    properties.name = QStringLiteral("NoSuchProject");
    // The manager is built directly, without a serving run, because filling a template needs only
    // its statementTemplates map and the settings.
    DBManager manager(properties, fileStorage(), 0, &settings);
    // Entries of statementTemplates are held encrypted under the settings' cipher key, so the test
    // must encrypt what it inserts. A plain text put there would not come out of fill as the
    // expected SQL.
    const stringCipher cipher(settings.cipherKey);
    manager.statementTemplates.insert(QStringLiteral("S_I"), cipher.encryptText(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")));
    // Placeholders are ranked by number, not by position. The numbers present are 1, 2 and 10, so
    // the three arguments go to %1, %2 and %10 in that order, and %2 is filled in both places. The
    // first argument is itself the text "%2" and must survive unfilled.
    manager.statementTemplates.insert(QStringLiteral("S_X"), cipher.encryptText(QStringLiteral("%2 %1 %10 %2")));
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_I"), {"t3", "f1, f2", SqlTemplate::markers(2)}),
             QStringLiteral("INSERT INTO t3 (f1, f2) VALUES (?, ?)"));
    // Lowest placeholder first, every occurrence, nothing filled in read again.
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_X"), {"%2", "b", "c"}), QStringLiteral("b %2 c b"));
    // No template was inserted under this name, and the expected result is an empty statement, not
    // an error text.
    QCOMPARE(SqlTemplate::fill(&manager, QStringLiteral("S_U"), {"t3"}), QString());
}

void tst_engine::batchGrammar_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    // Every packet answering the batch, in order, all under the batch's code.
    QTest::addColumn<QStringList>("replies");

    // The engine's fixed text for a malformed request. It is compared literally, so a change of
    // wording in the engine shows up here in many rows.
    const QString wrong = QStringLiteral("Wrong request format");
    // A batch with nothing in it is still answered once, with an empty text. The next row, twelve
    // bars making four separators, must behave the same.
    QTest::newRow("empty batch") << 9 << "" << QStringList{""};
    QTest::newRow("only separators") << 40 << "||||||||||||" << QStringList{""};
    QTest::newRow("one field") << 9 << "3" << QStringList{wrong};
    // The first request is valid, the second has "x" as its object id. The single expected packet
    // shows that the first one's "40" is not sent and that the third request adds nothing.
    QTest::newRow("object id not a number, replies and later requests dropped")
        << 40 << "3||;t3||;1||;1||,Zed|||x||;t3||;1||;1||,Y|||3||;t3||;2||;1||,Zed" << QStringList{"Object not found"};
    QTest::newRow("sub-type not a number") << 6 << "3||;t3||;x||;3||:1" << QStringList{wrong};
    QTest::newRow("edit with a record id that is no number") << 10 << "3||;t3||;1||,a||;||;k||;x" << QStringList{wrong};
    QTest::newRow("unknown list mode") << 4 << "3||;Q||;a||;b||;c||;d||;e" << QStringList{wrong};
    QTest::newRow("list mode D with five fields") << 5 << "3||;D||;1||;1||;x" << QStringList{wrong};
    QTest::newRow("list mode C with three fields") << 41 << "3||;C||;1" << QStringList{wrong};
    QTest::newRow("report with nine fields") << 27 << "3||;1||;2||;3||;4||;5||;6||;7||;8" << QStringList{wrong};
    QTest::newRow("add with four fields") << 9 << "3||;t3||;1||,a||;" << QStringList{wrong};
    // A granted lock answers "||m;0||;" with nothing after it. A problem is appended to that same
    // prefix, as the row with a lock text of one part shows.
    QTest::newRow("granted lock") << 6 << "3||;t3||;0||;3||:5" << QStringList{"||m;0||;"};
    // Replies are joined with "|||", and each lock reply itself begins with "||", which is why
    // five bars stand in a row in the expected text.
    QTest::newRow("granted locks join") << 25 << "3||;t3||;0||;3||:5|||3||;t3||;0||;3||:6"
                                        << QStringList{"||m;0||;|||||m;0||;"};
    QTest::newRow("lock text of one part") << 6 << "3||;t3||;0||;3" << QStringList{"||m;0||;" + wrong};
    // Here two packets are expected: the error at once, then the batch's own reply, whose only
    // element is empty.
    QTest::newRow("sub-request nobody serves") << 6 << "3||;t3||;77||;3" << QStringList{wrong, ""};
    // Each successful request contributes its code as text, so two of them under code 40 give
    // "40|||40".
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
    // Each row gets its own serving run and its own login, so locks or replies left by one row
    // cannot reach the next.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    // The number returned by send ties answers to this request. The packets are then fetched by
    // it, one for each expected reply, in the order listed.
    const quint8 number = client.send(qint8(code), payload);
    Packet p;
    for (const QString &reply : replies) {
        QVERIFY(client.answer(number, &p));
        QCOMPARE(int(p.header.code), code);
        QCOMPARE(text(p), reply);
    }
    // A further packet under the same number would mean the batch answered more often than the row
    // says. The wait costs 300 ms in each row, as silence can only be seen by waiting.
    QVERIFY(!client.answer(number, &p, 300));
}

void tst_engine::unknownSingleRequest()
{
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    // Silence is the expected outcome, so the wait is cut to 500 ms. The log is read afterwards,
    // because the line naming code 21 and the client's id is the only trace such a request leaves.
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
    // Germ is called in this process with a manager of its own, so a stack that grew with the
    // number of requests would bring the test down, and recordLocks can be read directly.
    DBManager manager(properties, fileStorage(), 0, &settings);
    QStringList requests;
    // The largest batch the engine runs.
    const int most = Germ::maxBatchRequests;
    // Pins the limit as a number. Whoever changes maxBatchRequests has to change this line too.
    QCOMPARE(most, 100000);
    // Each request asks for a lock on a different record, 0 to 99999. The key left at the end
    // therefore tells which request ran last.
    for (int i = 0; i < most; ++i)
        requests << QStringLiteral("3||;t3||;0||;3||:%1").arg(i);
    // Empty requests do not count, on the bytes as on the text.
    const QString batch = QStringLiteral("||||||") + requests.join(QStringLiteral("|||")) + QStringLiteral("|||");
    // The second argument is the limit to count against. Text and UTF-8 bytes have to give the
    // same number, so that a batch is judged alike in either form.
    QCOMPARE(Germ::countBatchRequests(batch, most), most);
    QCOMPARE(Germ::countBatchRequests(batch.toUtf8(), most), most);
    // Counted as split reads them: "||||" leaves a request "|".
    for (const QString &text : {QStringLiteral("a||||"), QStringLiteral("|||||||"), QStringLiteral("||;|||x")})
        QCOMPARE(Germ::countBatchRequests(text.toUtf8(), most), Germ::splitBatch(text).size());
    Germ::processBatch(&manager, 2, false, 6, 1, batch);
    // Each lock released the one before; the last one stands.
    QCOMPARE(manager.recordLocks.size(), 1);
    // Lock keys have the form object:record, so after records 0 to 99999 the remaining key is
    // "3:99999".
    QCOMPARE(manager.recordLocks.keys().first(), QStringLiteral("3:%1").arg(most - 1));

    // One request more: refused before any of it runs.
    manager.releaseClientHolds(2, false);
    // The batch already ends with a separator, so the appended text becomes request 100001. It is
    // valid in itself, so only the count can be the reason for refusing the batch.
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
    // The host is a separate process that reads this file, so the values have to be on disk before
    // it starts; QSettings would otherwise write them at a time of its own choosing.
    ini.sync();
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    // Port 0 means no port was obtained for the project. The host's output is then printed as the
    // failure text.
    QVERIFY2(port != 0, host.output.constData());
    EngineClient client(new ClientSession(ClientSession::Tcp, QHostAddress::LocalHost, port));
    // The client was given a raw pointer to the session. This pointer owns it and frces the
    // release on every early return that a failing QVERIFY makes.
    std::unique_ptr<ClientSession> owner(client.session());
    QVERIFY(client.login(QStringLiteral("anna")));
    Packet p;
    QVERIFY(client.request(6, QStringLiteral("3||;t3||;0||;3||:1"), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    // Measured after a login and one answered request, so the cost of opening the project is
    // already in the baseline and the growth below belongs to the large frame.
    const qint64 peakBefore = host.peakKb();
    QVERIFY(peakBefore > 0);

    // Each repeated piece is 16 bytes long, so a million of them make 16,000,000 bytes, within the
    // reserve. The text repeats, which is what lets it shrink to the small frame checked next.
    QByteArray payload;
    payload.reserve(17 * 1000 * 1000);
    for (int i = 0; i < 1000000; ++i)
        payload += "3||;D||;1||;1|||";
    QVERIFY2(Wire::compress(payload).size() < 150 * 1000, "the frame is not small");
    // The header is filled by hand because the frame goes straight through the session and not
    // through the client's send. The number 77 is then the one to wait for.
    Wire::Header h;
    h.code = 5;
    h.number = 77;
    h.clientId = client.session()->clientId();
    QElapsedTimer refusal;
    refusal.start();
    QVERIFY(client.session()->send(h, payload));
    // Releases the test's own 16 MB while it waits. The host's figure is not affected, being that
    // of another process.
    payload.clear();
    // Up to a minute is allowed, so that a slow machine fails on a wrong answer and not on time;
    // the time taken is only reported.
    QVERIFY(client.answer(77, &p, 60000));
    const qint64 refusedMs = refusal.elapsed();
    QCOMPARE(int(p.header.code), 5);
    QCOMPARE(text(p), QStringLiteral("Wrong request format"));
    // One refusal for the whole frame: a second packet would mean that single requests out of the
    // million were answered too.
    QVERIFY(!client.answer(77, &p, 500));
    const qint64 grown = host.peakKb() - peakBefore;
    qInfo("a million-request frame: refused after %lld ms, the host's peak grew by %lld KiB", refusedMs, grown);
    // The bound is 96 MiB, about six times the inflated payload. Handling a million requests one
    // by one as separate objects is the kind of growth it is there to catch.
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
    // The NUL is kept as a one-character QString and joined in. Written inside a plain C literal
    // it would end the text at that place when converted.
    const QString nul(QChar(0));
    Packet p;
    // The request after the NUL byte is run too.
    QVERIFY(client.request(40, "3||;t3||;2||;1||,Be" + nul + "ta|||3||;t3||;2||;1||,Gamma", &p));
    QCOMPARE(int(p.header.code), 40);
    QCOMPARE(text(p), QStringLiteral("40|||40"));
    // The reply alone could come from a request cut short, so the table is asked as well: record 2
    // holds "Gamma" only if the request behind the NUL ran with its whole value.
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f0 = 2 AND f1 = 'Gamma'")), qint64(1));
    // A record key holding NUL comes back whole.
    const QString key = "k" + nul + "y";
    // The key is sent as the third field and comes back at the front of the reply. A cut at the
    // NUL would lose the "y" and the value after it.
    QVERIFY(client.request(15, "3||;2||;" + key + "||;1||,3||+1", &p));
    QCOMPARE(int(p.header.code), 15);
    QCOMPARE(text(p), key + "||;1||,Gamma");
}

void tst_engine::namesOutsideTheStructure()
{
    // The dump holds schema and rows alike, so comparing it before and after catches a changed
    // value as well as a dropped table.
    const QString before = queryDemo(QStringLiteral(".dump"));
    QVERIFY(!before.isEmpty());
    // This text stands for a missing sqlite3 program. Without the check, two such texts would
    // compare equal at the end and the test would pass without having looked at the database.
    QVERIFY(before != QStringLiteral("<no sqlite3>"));
    {
        // The inner scope ends the run before the second dump, so the file is read when the
        // project is no longer being served.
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
            // Only the first colon parts the code from the payload; the rest of the text is passed
            // on unchanged.
            const int colon = item.indexOf(QLatin1Char(':'));
            Packet p;
            QVERIFY(client.request(qint8(item.left(colon).toInt()), item.mid(colon + 1), &p));
            // Either refusal counts here. Which of the two comes depends on where the request
            // fails, and this test is about nothing being written.
            QVERIFY2(text(p) == QStringLiteral("Wrong request format") || text(p) == QStringLiteral("Object not found"),
                     qPrintable(item + QStringLiteral(" -> ") + text(p)));
        }
        QVERIFY(run.stop());
    }
    QCOMPARE(queryDemo(QStringLiteral(".dump")), before);
}

void tst_engine::rightsOfLogins()
{
    // The demo's own rights: guest opens forms 3 and 7 (products, orders and
    // what they reach), admin also the form over the users.
    QTemporaryDir app;
    QString error;
    // A fresh folder is made because this test edits and deletes users, which must not reach the
    // project the other tests share.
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
        // The word "admin" serves as the marker: record 1 holds it in field 2, as the count after
        // the writes confirms, so it must appear in no answer to guest.
        QVERIFY2(!answered || !text(p).contains(QLatin1String("admin")), qPrintable(read.second + " -> " + text(p)));
        // The same request from admin is the control. It shows the payload is well formed, so
        // guest's empty or refused answer is due to the rights and not to a mistake in the
        // request.
        QVERIFY2(admin.request(qint8(read.first), read.second, &p), qPrintable(read.second));
        if (read.first != 30) // words are the passwords with the logins
            QVERIFY2(text(p).contains(QLatin1String("admin")), qPrintable(read.second + " -> " + text(p)));
    }
    // Writes: guest's are refused and change nothing.
    Packet p;
    // The three refused writes are an edit of record 1, a delete of records 1 and 2, and an added
    // user. The two counts further down cover them: record 1 keeps its field 2, and there are
    // still three users.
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
    // The payload is the one guest was refused above, now sent by a login in a project that has no
    // rights to check.
    QVERIFY(anyone.request(27, QStringLiteral("3||;2||;||;||;||;||;||;||;||;"), &p));
    QCOMPARE(int(p.header.code), 27);
    QVERIFY(anyone.request(15, QStringLiteral("20||;1||;k||;1||,20||+3"), &p));
    QCOMPARE(int(p.header.code), 15);
    QVERIFY(open.stop());
}

void tst_engine::hostServesEngineRequests()
{
    // kivo-host installs the engine on its managers: kivo-client gets the
    // batch replies (no relay here, so only requests that need no template).
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    // The temporary QSettings object writes the value when it is destroyed at the end of the
    // statement, so the file is complete before the host starts.
    QSettings(QDir(app.path()).filePath("Kivo6_1.ini"), QSettings::IniFormat).setValue("Lg", "en");
    const QString bin = qEnvironmentVariable("KIVO_BIN_DIR");
    // Over TCP the error and the batch's reply come in one read: the client
    // still prints them in the order they came.
    QSettings(QDir(app.path()).filePath("Kivo6_1.ini"), QSettings::IniFormat).setValue("tcp", "");
    HostProcess host(app.path());
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    // The real client program is run, and its printed lines are what the test compares. The second
    // request names table t9 for object 3, which has to fail and so produces the pair of packets
    // checked below.
    QProcess client;
    client.start(bin + "/kivo-client", {"session", "--transport", "tcp", "--port", QString::number(port), "--login",
                                        "anna", "--request", "6:3||;t3||;0||;3||:1", "--request",
                                        "40:3||;t9||;1||;1||,x", "--listen", "500", "--goodbye"});
    QVERIFY(ProcessWait::ended(client, 30000));
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY(host.stop());
    QVERIFY2(out.contains("code=6 sub=0 reserved=0 client=0 datagrams=1 payload=||m;0||;\n"), qPrintable(out));
    const int refusal = out.indexOf("code=40 sub=0 reserved=0 client=0 datagrams=1 payload=Wrong request format\n");
    // The newline directly after "payload=" makes this match the empty batch reply alone; the
    // refusal has text in that place.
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
    // Runs the sqlite3 program on the database file, so that the schema is judged without the
    // engine. A program that does not finish gives a marker text, which the checks on the first
    // two results rule out.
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
    // Besides SQL fragments, the list has a number too large for 64 bits, one just below the
    // smallest 32-bit integer, a text that carries a payload separator, and pattern characters.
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
    // 31 codes with ten values and four payload shapes make 1240 requests. A newly served code is
    // swept only once it is added here.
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
                // The replies are not waited for, since some of these requests may rightly get
                // none. The request after the loop is what shows that all forty have been dealt
                // with.
                for (const QString &payload : payloads)
                    client.send(qint8(code), payload);
            }
            // Requests are answered in order: one that is always answered marks the end.
            Packet p;
            QVERIFY2(client.request(6, QStringLiteral("3||;t3||;0||;3||:1"), &p, 60000), qPrintable(QString::number(code)));
            // A lock answer may carry a text starting with "Record" after its prefix. Both forms
            // are accepted, because the mark only has to show that the project still answers.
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
    // The structure is a compressed JSON text. Qt's JSON objects and arrays are values, so each
    // changed level below has to be put back into the one above it, up to the root, or the change
    // is lost.
    QJsonObject root = QJsonDocument::fromJson(kivoZip::readCompressedFile(structurePath).toUtf8()).object();
    QJsonObject oo = root.value("OO").toObject();
    QJsonArray ol = oo.value("OL").toArray();
    for (int i = 0; i < ol.size(); ++i) {
        QJsonObject o = ol.at(i).toObject();
        if (o.value("id").toInt() != 12)
            continue;
        QJsonObject ff = o.value("FF").toObject();
        QJsonArray fl = ff.value("FL").toArray();
        // Field 31 links to object 1, the users. Field 32 is a text built from the owner's login
        // and password, so a document made from it would show the password if the link gave it
        // out.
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
    // The object's id goes into the "seq" list as well as into the array, the same way for object
    // 40 here and for 41 in prepareUsersDesk.
    oo.insert("seq", oo.value("seq").toString() + ",40");
    root.insert("OO", oo);
    QJsonArray forms;
    // Entries that already use the ids 13 and 14 are left out, so the two forms appended below are
    // the only ones with these ids.
    for (const QJsonValue &form : root.value("VF").toArray()) {
        if (form.toObject().value("id").toInt() != 13 && form.toObject().value("id").toInt() != 14)
            forms.append(form);
    }
    forms.append(QJsonDocument::fromJson(R"({"t": 1, "id": 13, "n": "User accounts", "oid": 1,
        "FF": [{"id": 1, "t": 1, "l": 1}, {"id": 2, "t": 1, "l": 1}, {"id": 3, "t": 8, "l": 1}]})").object());
    // Field 4 of this form names object 40 and its field 2. This setting is all that brings the
    // payments within reach of a login that may open the form.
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
        // Stops at the first statement that fails. The structure file is written only after all of
        // them, so a failure leaves the old structure in place.
        if (!q.exec(sql))
            return false;
    }
    return kivoZip::writeCompressedFile(structurePath, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

// Builds the JSON payload of an attachment request, always for the file a.txt. Ids go in as quoted
// strings. The extra text is inserted as it is before the closing brace, so it has to bring its
// own leading comma, as the content member of an upload does.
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
    // The callback prepares database and structure as part of the start. It also reads two values
    // of link record 1, so the last case can expect the actual data and not fixed numbers.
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
        // These passwords match the UPDATE on t1 in prepareRightsStructure; a change of the scheme
        // there has to be made here too.
        logins.insert(user, project.login(user, "pw-" + user));
        QVERIFY2(logins.value(user), qPrintable(user));
    }
    // Templates of a report form only admin and manager may open, and of the
    // link object guest's forms do not reach.
    for (const QString &folder : {QStringLiteral("Reports.Sales by customer"), QStringLiteral("Customer products")}) {
        QVERIFY(QDir().mkpath(project.projectPath() + "/" + folder));
        QFile file(project.projectPath() + "/" + folder + "/t.dotx");
        // The write must report all eight bytes. The file closes at the end of the loop body, so
        // it is complete when the template cases read it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("template") == 8);
    }
    // An empty quantity would turn the last case into a comparison with a blank value, so this is
    // ruled out first.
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
    // The list asks for the login and the password in one request. Expecting "manager" in it shows
    // that the permitted column is still served while the other one is withheld.
    const QString ownerList = "12||;L||;t12||;x||.0||:12||.31||,1||.1||:12||.31||,1||.2||;||;||;";
    const QString ownerView = "12||;T||;t12||;x||.0||:12||.31||,1||.1||:12||.31||,1||.2||;||;||;1:1:ASC";
    const QString owner15 = "12||;1||;k||;1||,12||+31||.1||+1||:2||,12||+31||.1||+2";
    const QString chain8 = "12||;x||;8||;tg||:1||:9||,12||+31||.1||+1||:8||,12||+31||.1||+2";
    const QString chain9 = "12||;x||;9||;tg||:1||:9||,12||+31||.1||+1||:8||,12||+31||.1||+2";
    // The cases run in this order on one project. The two uploads must come before the downloads
    // that expect their content and before guest's refused delete, whose effect is looked at after
    // the loop. The sum for customer 1 is checked in the database at the end.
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
    // Failures are gathered and not verified one by one, since a failing QVERIFY leaves the
    // function and would hide the remaining cases.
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
    // Admin uploaded this file to record 1 of object 20, and guest then asked to delete it. The
    // reply is checked in the loop; here the file itself has to be there still.
    if (!QFileInfo::exists(project.projectPath() + "/_files/20/1/a.txt"))
        failures << "guest's delete removed the attachment";

    // A refused list does not subscribe: guest watches orders, asks for the
    // link object in vain and hears of orders only.
    ClientSession *guest = logins.value("guest");
    ClientSession *admin = logins.value("admin");
    project.exchange(guest, 4, "12||;L||;t12||;x||.0||;||;||;");
    project.exchange(guest, 4, "20||;L||;t3_7||;x||.0||;||;||;");
    // Drops the notices that have piled up during the cases, so that only the two edits below can
    // add new ones.
    project.takeNotices(guest);
    // The link object is edited first and the orders second. Had the refused list subscribed
    // guest, two notices would arrive where one, for object 12, is expected.
    const QString linkEdit = project.request(admin, 10, "20||;t3_7||;3||,5||;||;k||;1");
    const QString orderEdit = project.request(admin, 10, "12||;t12||;17||,seen||;||;k||;2");
    // Without this the notice could still be on its way when the list is taken, and a correct run
    // would look like a missing notice.
    project.sync(guest);
    const QStringList notices = project.takeNotices(guest);
    if (notices.size() != 1 || !notices.value(0).contains("\"objId\":\"12\""))
        failures << "guest's notices: " + notices.join(" | ") + " after " + linkEdit + ", " + orderEdit;
    QVERIFY(project.stop());
    // Nothing was written where the login had no right to write.
    if (project.scalar("SELECT group_concat(f1, ',') FROM (SELECT f1 FROM t1 ORDER BY f0)").toString()
        != "admin,manager,guest")
        failures << "the users changed";
    // Customer 1 has payments of 10.5 and 4.5, and f4 was set to 0 beforehand, so 15 can come only
    // from the sum requested in the cases.
    if (project.scalar("SELECT f4 FROM t3 WHERE f0 = 1").toDouble() != 15.0)
        failures << "customer 1 lacks the sum of its payments";
    // Every failure is logged on its own line; the final check only gives their number.
    for (const QString &failure : qAsConst(failures))
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 cases failed").arg(failures.size())));
}

namespace {

// The rights structure with a link inside the users object: "Desk" (field
// 4) to an object "Secret" (41) that no form names, and the users form
// named like the orders object (12, an id no form has), so that both
// share a template folder "Orders".
bool prepareUsersDesk(const QString &structurePath, QSqlDatabase &db)
{
    // This call has to come first: the code below reads the structure file it has just written,
    // and the renamed form 13 exists only because of it.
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
        // "nid" is set to 5, one above the new highest field id 4, in line with the other field
        // lists added in these tests.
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
            // Only the name of form 13 changes, not its id, so the rights rows for it still hold.
            form.insert("n", "Orders");
            forms.replace(i, form);
        }
    }
    root.insert("VF", forms);
    QSqlQuery q(db);
    // Each user gets the Secret record of the same number. As the orders belong to user 2, the
    // path from an order through its owner to the desk ends at SECRET-2, the text admin's cases
    // expect.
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
    // The first three names follow the pattern object/record/file, for a user, a Secret record and
    // an order. The fourth lies in no record's folder, and even admin is not told that it exists.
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
    // The names are parted by colons in one request made for order 1. The fourth reaches the
    // Secret file by way of "..", starting in the orders' folder, so it has to be judged by where
    // it ends: admin sees it, the other two do not.
    const QString exists = "{\"code\":\"2\",\"db\":\"Demo\",\"objId\":\"12\",\"rid\":\"1\",\"th\":\"0\","
                           "\"fn\":\"1/1/avatar.txt:41/1/secret.txt:12/1/order.txt:12/../41/1/secret.txt:loose.txt\"}";
    // The path goes from an order over its owner to the owner's desk, two links deep. Admin gets
    // there; for the other logins it has to end at the users object.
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
    // A bare "=" expects no packet at all, while "=39:" expects one with an empty text, so the two
    // outcomes of code 39 are told apart. Refusals stand beside admin's successes with the same
    // payload, which shows that the request itself is valid.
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
        // A second check, whatever the case expects: any reply to manager or guest that holds a
        // Secret value fails it, even where the expected text is found.
        if (QLatin1String(c.login) != QLatin1String("admin") && all.contains("SECRET-"))
            ok = false;
        if (!ok)
            failures << QStringLiteral("%1, %2 (%3): %4 -> %5").arg(c.login, c.name).arg(c.code).arg(c.expected, all.left(200));
    }
    QVERIFY(project.stop());
    // The edit and the add that the cases tried must have left the three seeded rows as they were.
    // The table is read after the stop, when no request can still be running.
    if (project.scalar("SELECT group_concat(f1, ',') FROM t41").toString() != "SECRET-1,SECRET-2,SECRET-3")
        failures << "Secret was written";
    for (const QString &failure : qAsConst(failures))
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 cases failed").arg(failures.size())));
}

// Supplies main with a QCoreApplication, so the tests run without a display. The moc file must be
// included after the class, because the Q_OBJECT class is declared in this source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_engine)
#include "tst_engine.moc"
