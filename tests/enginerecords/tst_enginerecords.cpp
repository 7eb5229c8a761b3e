/*
 * Drives a demo project with coded protocol requests and checks how it locks records, assigns
 * numbers, announces changes, updates links and refuses writes. Apart from lockTable, which calls
 * a DBManager directly, each test starts a ServingRun, logs one or more EngineClients in, sends
 * payloads whose parts are separated by "||;", and compares the reply with the stored rows, the
 * lock table or both. The tests on m_app share one demo folder, so rows written by one are still
 * there for the next; those that need known values write them before the run starts.
 * writesIntoLockedRecords builds a fresh folder for each data row instead.
 */
#include "EngineDemo.h"

#include "DBManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots in the order they are declared, initTestCase first, and calls a
// slot ending in _data to fill the rows of the test it is named after. Order matters because most
// slots work on the same folder: numbering, for example, empties t7 for everything that follows
// it.
class tst_enginerecords : public QObject, private EngineDemo
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockTable();
    void locksBetweenClients_data();
    void locksBetweenClients();
    void locksInOneBatch_data();
    void locksInOneBatch();
    void numbering();
    void changeNoticeReachesSubscribers();
    void linkUpdates();
    void rebuildOfNoRowsStoresEmptyText();
    void linkObjectsEverywhere();
    void writesOfGoneAndLockedRecords();
    void writesIntoLockedRecords_data();
    void writesIntoLockedRecords();
};

void tst_enginerecords::initTestCase() { initDemo(); }

// Exercises the lock table without a server. A client is identified by its number together with
// the relay flag, and a lock is keyed "object:record". Lock requests separate the two numbers with
// "||:", unlock requests with "||;". An empty reply means the lock was granted.
void tst_enginerecords::lockTable()
{
    Settings settings;
    dbOwn properties;
    properties.name = QStringLiteral("NoSuchProject");
    DBManager manager(properties, fileStorage(), 0, &settings);
    // Both numbers are parsed before the key is built, so "07" and "7" name the same object. The
    // second call therefore replaces 7:12 with 7:13 instead of adding an entry.
    QCOMPARE(manager.lockRecord(2, false, QStringLiteral("7||:12")), QString());
    QCOMPARE(manager.lockRecord(2, false, QStringLiteral("07||:13")), QString());
    QCOMPARE(manager.recordLocks.keys(), QStringList{"7:13"}); // a client holds one lock
    // Asking again for a record one already holds is refused too, even for the holder; a repeated
    // request is not treated as a renewal.
    QVERIFY(manager.lockRecord(2, false, QStringLiteral("7||:13")).startsWith(QLatin1String("Record is locked by")));
    // The same number through the relay is another client.
    QVERIFY(manager.lockRecord(2, true, QStringLiteral("7||:13")).startsWith(QLatin1String("Record is locked by")));
    // An unlock from (2, true) leaves the lock of (2, false) in place, since both the number and
    // the flag must match the holder.
    manager.unlockRecord(2, true, QStringLiteral("7||;13"));
    QCOMPARE(manager.recordLocks.value(QStringLiteral("7:13")), DBManager::ClientKey(2, false));
    manager.unlockRecord(2, false, QStringLiteral("7||;13"));
    QVERIFY(manager.recordLocks.isEmpty());
    // Exactly two parts are required: one part, three parts and an empty text all get the format
    // error, and none of them leaves an entry in the table.
    for (const QString &bad : {"7", "7||:1||:2", ""})
        QCOMPARE(manager.lockRecord(3, false, bad), QStringLiteral("Wrong request format"));
    // Only the number of parts is checked. Text that is no number counts as 0, so "a||:b" is
    // granted and stored under "0:0".
    QCOMPARE(manager.lockRecord(3, false, QStringLiteral("a||:b")), QString());
    QCOMPARE(manager.recordLocks.keys(), QStringList{"0:0"});
    // Releasing by client needs no record key: it drops whatever lock client 3 holds.
    manager.releaseClientHolds(3, false);
    QVERIFY(manager.recordLocks.isEmpty());
}

// A lock taken earlier in the same batch is held by the batch's client
// although the table hears of it only at the commit.
void tst_enginerecords::locksInOneBatch_data()
{
    QTest::addColumn<QString>("before");   // a lock of record 3:<before> taken by an earlier batch, or none
    QTest::addColumn<QList<int>>("records");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("held");
    // Each answered request of a batch contributes one part, and an empty message after "||m;0||;"
    // means granted.
    const QString granted = QStringLiteral("||m;0||;");
    const QString refused = QStringLiteral("||m;0||;Record is locked by admin");
    // The first 3 is granted and the second runs into it. The refusal then replaces the whole
    // reply, so no "granted" part comes before it, but the lock already gained stays: 3:3 is held
    // and 4 is never asked for.
    QTest::newRow("same record twice: refused, the rest not run")
        << QString() << QList<int>{3, 3, 4} << refused << QStringLiteral("3:3");
    // Each grant moves the client's single lock: 3, then 4, then 3 again. By the third request
    // record 3 is free, so all three are granted and only 3:3 is left.
    QTest::newRow("another record between") << QString() << QList<int>{3, 4, 3}
                                            << QStringList{granted, granted, granted}.join(QStringLiteral("|||"))
                                            << QStringLiteral("3:3");
    // The batch's first lock releases the earlier one, so it may be taken again.
    QTest::newRow("record held before the batch") << QStringLiteral("5") << QList<int>{4, 5}
                                                  << QStringList{granted, granted}.join(QStringLiteral("|||"))
                                                  << QStringLiteral("3:5");
    // Here 5 is asked for while the earlier batch's lock on it still stands, so the batch stops at
    // its first request and 4 is not tried. The order of the records is the only difference from
    // the row above.
    QTest::newRow("record held before the batch, asked first")
        << QStringLiteral("5") << QList<int>{5, 4} << refused << QStringLiteral("3:5");
}

void tst_enginerecords::locksInOneBatch()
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
    // The earlier lock is taken in a request of its own, so it is committed to the lock table
    // before the batch under test begins.
    if (!before.isEmpty()) {
        QVERIFY(a.request(6, QStringLiteral("3||;t3||;0||;3||:") + before, &p));
        QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    }
    QStringList batch;
    // For records 3, 4 and 3 this gives three lock requests on object 3, joined by "|||" into one
    // payload of code 6.
    for (int record : records)
        batch << QStringLiteral("3||;t3||;0||;3||:%1").arg(record);
    QVERIFY(a.request(6, batch.join(QStringLiteral("|||")), &p));
    QCOMPARE(int(p.header.code), 6);
    QCOMPARE(text(p), reply);
    // Nothing else answers the batch.
    QVERIFY(!a.answer(p.header.number, &p, 300));
    // The keys are copied out and compared afterwards because QCOMPARE returns from the function
    // it stands in; inside the lambda a failure would leave only the lambda.
    QStringList keys;
    inProject(run, [&] { keys = run.manager->recordLocks.keys(); });
    QCOMPARE(keys, QStringList{held});
}

void tst_enginerecords::locksBetweenClients_data()
{
    QTest::addColumn<bool>("byGoodbye");
    QTest::newRow("released by code 22") << false;
    QTest::newRow("released when the holder leaves") << true;
}

// A holds customer 3 while B tries to lock it, write it and unlock it. Then A lets go in the way
// the data row chooses, and B must be able to take the lock.
void tst_enginerecords::locksBetweenClients()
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
    // Counted as well as searched by name below, so that a refused write that inserted or removed
    // a row would also be noticed.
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
    // The refused write is answered twice under the same request number: first the reason, then an
    // empty text. Both have to be read before the next step.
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
        // The goodbye is a bare header with code 105 and A's client id, without a payload. It goes
        // straight through the session because EngineClient's request would wait for an answer.
        Wire::Header h;
        h.code = 105;
        h.number = 50;
        h.clientId = a.session()->clientId();
        a.session()->send(h, QByteArray());
    } else {
        a.send(22, QStringLiteral("3||;3"));
    }
    // Nothing confirms A's release to B, so B repeats the lock request until it is granted. The
    // wait ends at the first grant, which matters because a further request would be refused by
    // B's own lock.
    QVERIFY(QTest::qWaitFor([&] {
        return b.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p) && text(p) == QStringLiteral("||m;0||;");
    }, TestWaits::answerMs));
}

// Checks code 9 on a field that is numbered within a group. The reply is either the new record's
// id, or "field||.number" when the wanted number is taken.
void tst_enginerecords::numbering()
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
    // An offer such as "2||.4" does not parse as a number, so a successful conversion tells an
    // inserted record's id from a refusal.
    bool isId = false;
    const qint64 id = text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QCOMPARE(queryDemoCount(run, QStringLiteral("SELECT f2 FROM t7 WHERE f0 = %1").arg(id)), qint64(4));
    // Past 999 999 the offer stays an integer.
    inProject(run, [&] { QSqlQuery(run.manager->database()).exec(QStringLiteral("INSERT INTO t7 (f2, f3) VALUES (999999, 5)")); });
    QVERIFY(client.request(9, QStringLiteral("7||;t7||;2||,4||:3||,5||;||;key"), &p));
    QCOMPARE(text(p), QStringLiteral("2||.1000000"));
}

void tst_enginerecords::changeNoticeReachesSubscribers()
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

    // The last part, here the customer's name, is what the notice carries as recKey.
    QVERIFY(a.request(9, QStringLiteral("3||;t3||;1||,Новый клиент||;||;Новый клиент"), &p));
    bool isId = false;
    text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    // B alone is told: C's subscription has moved on to object 7, and A made the change itself.
    // The notice has request number 0 since it answers no request of B.
    QVERIFY(b.notice(&p, 3000));
    QCOMPARE(int(p.header.number), 0);
    const QJsonObject notice = QJsonDocument::fromJson(p.payload).object();
    // QJsonObject returns its keys sorted, so this comparison pins the exact set of keys whatever
    // order they were written in.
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
    // The log is read after the run has stopped, and one row with action 9 by admin is enough, as
    // other tests log into the same folder.
    for (const actionRow &row : readActionLog(m_app.path(), QStringLiteral("Demo")))
        logged = logged || (row.action == 9 && row.user == QStringLiteral("admin"));
    QVERIFY(logged);
}

void tst_enginerecords::linkUpdates()
{
    // All four orders start at customer 1, so each later value shows whether its item was applied:
    // the new id, -1 for a removed link, or 1 for an order left alone.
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

void tst_enginerecords::rebuildOfNoRowsStoresEmptyText()
{
    // A customer no order points at: its rebuilt notes are the empty text,
    // which filters for "" find, not NULL.
    ServingRun run(m_app.path(), QStringLiteral("Demo"), true);
    QVERIFY(startDemo(run));
    EngineClient client(run.newSession(ClientSession::Tcp));
    QVERIFY(client.login(QStringLiteral("admin")));
    Packet p;
    // The customer starts with "old notes" in f2, so an empty result proves that the rebuild wrote
    // the field.
    QVERIFY(client.request(9, QStringLiteral("3||;t3||;1||,Lonely||:2||,old notes||;||;Lonely"), &p));
    bool isId = false;
    const qint64 id = text(p).toLongLong(&isId);
    QVERIFY2(isId, qPrintable(text(p)));
    QVERIFY(client.request(34, QStringLiteral("12||;3||;3||;2||;%1||;[C],||;12||+0||,Id||:12||+17||,C||;[Del(1)]").arg(id), &p));
    QCOMPARE(int(p.header.code), 34);
    QCOMPARE(text(p), QString());
    // quote() makes the difference visible: empty text comes back as '' and a missing value as
    // NULL, which a plain SELECT read as text could not tell apart.
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT quote(f2) FROM t3 WHERE f0 = %1").arg(id)), QStringLiteral("''"));
    QVERIFY(run.stop());
}

// Sends requests of several codes that read the link table t3_7, directly or as a step in a chain,
// and looks for values fetched beforehand by plain SQL.
void tst_enginerecords::linkObjectsEverywhere()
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
    // Picks a quantity that the filter must keep out. In '%%1%' only the middle %1 is a place
    // marker, so a name N becomes '%N%'. Customers whose name merely contains N are excluded too.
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
    // Rows that give no fifth value leave lacks empty, which switches off the check for unwanted
    // text. Only the filter row needs it, as finding the right quantity would not show that the
    // others were left out.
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

void tst_enginerecords::writesOfGoneAndLockedRecords()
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
    // Code 10 reports a record that does not exist, while code 40 below answers the same situation
    // with an empty text.
    QVERIFY(a.request(10, QStringLiteral("3||;t3||;1||,Zed||;||;k||;999999"), &p));
    QCOMPARE(text(p), QStringLiteral("Data write error"));
    QVERIFY(!b.notice(&p, 300));
    QVERIFY(a.request(40, QStringLiteral("3||;t3||;999999||;1||,Zed"), &p));
    QCOMPARE(text(p), QString());

    // B holds order 5 and customer 2: A's link update and recalculation do not write them.
    const QString link5 = QStringLiteral("SELECT f3 FROM t12 WHERE f0 = 5");
    const qint64 before5 = queryDemoCount(run, link5);
    QVERIFY(b.request(6, QStringLiteral("12||;t12||;0||;12||:5"), &p));
    // Customer 4, the record being edited, is not locked. The refusal comes from the link item,
    // which would write into order 5.
    QVERIFY(a.request(10, QStringLiteral("3||;t3||;1||,Linked||;12:3:5:0||;k||;4"), &p));
    QVERIFY2(text(p).startsWith(QLatin1String("Record is locked by")), qPrintable(text(p)));
    QCOMPARE(queryDemoCount(run, link5), before5);
    // Despite its name this holds f2, the field that the rebuild requests below would overwrite.
    const QString name2 = queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2"));
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:2"), &p));
    QVERIFY(a.request(34, QStringLiteral("12||;3||;3||;2||;2||;[Id],||;12||+0||,Id||;"), &p));
    QVERIFY2(text(p).startsWith(QLatin1String("Record is locked by")), qPrintable(text(p)));
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2")), name2);
    // Taking customer 3 frees customer 2, so the next refusal can come only from the request's
    // format and not from a lock.
    QVERIFY(b.request(6, QStringLiteral("3||;t3||;0||;3||:3"), &p)); // B's lock moves to customer 3

    // A value-list field outside the structure is refused, the target kept.
    QVERIFY(a.request(34, QStringLiteral("12||;3||;3||;2||;2||;[X],||;12||+99||,X||;"), &p));
    QCOMPARE(text(p), QStringLiteral("Wrong request format"));
    QCOMPARE(queryDemoText(run, QStringLiteral("SELECT f2 FROM t3 WHERE f0 = 2")), name2);
    QVERIFY(run.stop());
}

void tst_enginerecords::writesIntoLockedRecords_data()
{
    // B (manager) locks `locked` ("object:record"); A's request would write
    // into it. %1 in the payload and the state is the value of `target`.
    QTest::addColumn<QString>("locked");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("state");
    const QString lineCustomer = QStringLiteral("SELECT f2 FROM t3_7 WHERE f0 = 1");
    // SELECT 0 serves rows whose payload has no %1: it only has to return something, as the test
    // insists on a target value. The state joins two values with "/", so a change to either the
    // order's link or the number of "Fresh" customers shows up.
    QTest::newRow("code 9: link item into the locked order")
        << "12:5" << "SELECT 0" << 9 << "3||;t3||;1||,Fresh||;12:3:5:0||;k"
        << "SELECT (SELECT f3 FROM t12 WHERE f0 = 5) || '/' || (SELECT COUNT(*) FROM t3 WHERE f1 = 'Fresh')";
    QTest::newRow("code 11: clean-up into the locked order")
        << "12:6" << "SELECT 0" << 11 << "3||;t3||;6||;12:3:0||;k||;"
        << "SELECT (SELECT f3 FROM t12 WHERE f0 = 6) || '/' || (SELECT COUNT(*) FROM t3 WHERE f0 = 6)";
    // The customer to delete is the one link record 1 points at, so the delete has to reach the
    // locked record 20:1. The state counts both the customer and its link records, which shows
    // that a refusal keeps the customer as well.
    QTest::newRow("code 11: dependent delete of the locked link record")
        << "20:1" << lineCustomer << 11 << "3||;t3||;%1||;||;k||;t3_7||,f2||,%1"
        << "SELECT (SELECT COUNT(*) FROM t3 WHERE f0 = %1) || '/' || (SELECT COUNT(*) FROM t3_7 WHERE f2 = %1)";
    QTest::newRow("code 11: dependent delete of the locked order")
        << "12:5" << "SELECT f3 FROM t12 WHERE f0 = 5" << 11 << "3||;t3||;%1||;||;k||;t12||,f3||,%1"
        << "SELECT (SELECT COUNT(*) FROM t3 WHERE f0 = %1) || '/' || (SELECT COUNT(*) FROM t12 WHERE f3 = %1)";
    // quote() returns the text NULL for a field without a value, so the state is never empty even
    // if the sum has not been stored yet.
    QTest::newRow("code 26: sum of the link records into the locked customer")
        << "3:%1" << lineCustomer << 26 << "1||;t3_7||;3||;2||;3||;4||;%1||;3"
        << "SELECT quote(f4) FROM t3 WHERE f0 = %1";
}

void tst_enginerecords::writesIntoLockedRecords()
{
    QFETCH(QString, locked);
    QFETCH(QString, target);
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QString, state);
    // Declared before the run, so the folder is removed only after the run has been destroyed. A
    // fresh folder per row is needed because the rows delete or relink the same customers and
    // orders.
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
    // Text without a marker is returned as it is, since QString::arg warns when there is nothing
    // to replace. One call fills every %1 in a payload, even where it occurs several times.
    auto filled = [&t](const QString &text) { return text.contains(QLatin1String("%1")) ? text.arg(t) : text; };
    const QStringList key = filled(locked).split(QLatin1Char(':'));
    const QString request = filled(payload);
    const QString stateSql = filled(state);
    const QString before = queryDemoText(run, stateSql);
    QVERIFY(!before.isEmpty());

    Packet p;
    // Link object 20 keeps its records in t3_7; for the other rows the table name is "t" plus the
    // object number, such as 12 giving t12.
    const QString table = key.at(0) == QLatin1String("20") ? QStringLiteral("t3_7") : "t" + key.at(0);
    QVERIFY(b.request(6, QStringLiteral("%1||;%2||;0||;%1||:%3").arg(key.at(0), table, key.at(1)), &p));
    QCOMPARE(text(p), QStringLiteral("||m;0||;"));
    QVERIFY(a.request(qint8(code), request, &p));
    QCOMPARE(text(p), QStringLiteral("Record is locked by manager"));
    QCOMPARE(queryDemoText(run, stateSql), before);

    // Once B lets go, the same request writes: the refusal held back a real write.
    b.send(22, QStringLiteral("%1||;%2").arg(key.at(0), key.at(1)));
    // The unlock is sent without waiting for an answer, so the lock table is polled. Repeating A's
    // request too early would just meet the same lock.
    QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(run, key.join(QLatin1Char(':'))), TestWaits::answerMs);
    QVERIFY(a.request(qint8(code), request, &p));
    // The codes answer a success differently, so the reply only has to be something other than a
    // lock refusal; the changed state is the proof of the write.
    QVERIFY2(!text(p).startsWith(QLatin1String("Record is locked")), qPrintable(text(p)));
    QTRY_VERIFY2_WITH_TIMEOUT(queryDemoText(run, stateSql) != before, qPrintable(before), TestWaits::answerMs);
    QVERIFY(run.stop());
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_enginerecords)
#include "tst_enginerecords.moc"
