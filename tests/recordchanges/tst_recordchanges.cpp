/*
 * Sends record edits and deletes to a running project as client sessions would, then checks
 * replies, notices to subscribers, the action log, attachment folders and the stored rows. Each
 * test starts its own project, optionally preparing rows in a callback, logs sessions in and
 * subscribes those that should hear of changes. Packets go out through exchange, and notices are
 * collected with takeNotices. The project is stopped before its tables and log are read, so the
 * checks see the final state.
 */
#include "DBManager.h"
#include "EngineProject.h"
#include "monitorRecord.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

// Edits and deletes of records as clients send them, checked in the project
// database after the project stopped, in the action log and in the notices
// the other clients get.
class tst_recordchanges : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void editIsStoredAnnouncedAndLogged();
    void everySubscriberGetsTheSameNotice_data();
    void everySubscriberGetsTheSameNotice();
    void editRefusals();
    void locksGuardEditsAndDeletes();
    void deleteCleansUpLinksDependentsAndFolders();
    void failedDependentDeleteChangesNothing();
    void singleDelete();
    void repeatedDeleteDatagramDeletesOnce();
    void fullDiskNamedOnTheMonitor();

private:
    // Must live as long as the whole run, because XDG_DATA_HOME points into it and the folder
    // vanishes with this member.
    QTemporaryDir m_home;
};

namespace {

// Packets of an exchange as "code:text", joined by " | ".
QString shown(const QList<EngineProject::Reply> &replies)
{
    // Turns a whole exchange into one string, so that a single comparison covers the number of
    // packets, their order, codes and texts. "10:Object not found | 10:" means two packets, the
    // second one empty.
    QStringList parts;
    for (const EngineProject::Reply &r : replies)
        parts << QStringLiteral("%1:%2").arg(r.code).arg(r.text);
    return parts.join(QStringLiteral(" | "));
}

// Subscribes the session to the object's notices: a code-4 list in mode "L"
// (its reply does not matter here).
void subscribe(EngineProject &p, ClientSession *s, int objectId)
{
    p.exchange(s, 4, QStringLiteral("%1||;L||;x").arg(objectId));
}

// Counts the log rows of one action code in the project called Demo. Edits are logged as 10 and
// deletes as 11, the latter also for requests sent with code 24.
int logCount(const QString &appDir, int action)
{
    int n = 0;
    for (const actionRow &row : readActionLog(appDir, QStringLiteral("Demo")))
        n += row.action == action;
    return n;
}

// Creates the missing folders too. The result is true only when bytes were really written, so a
// later check that the file is gone cannot pass because it was never there.
bool makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("attachment") > 0;
}

} // namespace

void tst_recordchanges::initTestCase()
{
    // Deleted attachment folders go to a trash inside the test's own home.
    QVERIFY(m_home.isValid());
    // Set before the first project starts, so that no delete in these tests can reach the user's
    // real trash.
    qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
}

void tst_recordchanges::editIsStoredAnnouncedAndLogged()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    ClientSession *c = p.login(QStringLiteral("guest"));
    QVERIFY(a && b && c);
    // The editor subscribes to the same object as b, and c to another one. That way the test sees
    // both who gets a notice and who must not.
    subscribe(p, a, 3);
    subscribe(p, b, 3);
    subscribe(p, c, 7);

    // Name and discount of customer 2; orders 5 and 6 are linked to it, order
    // 7 unlinked, the item of three parts is ignored (order 8).
    const QString edit = QStringLiteral("3||;t3||;1||,Renamed \"x\"||:4||,7.5||;12:3:5:0;12:3:6:x;12:3:7:1;12:3:8||;"
                                        "Customer 2||;2");
    QCOMPARE(shown(p.exchange(a, 10, edit)), QStringLiteral("10:2"));

    p.sync(b);
    p.sync(c);
    // The editor is not told of its own edit although it is subscribed, and c hears nothing
    // because it subscribed only to object 7.
    QCOMPARE(p.takeNotices(a), QStringList());
    QCOMPARE(p.takeNotices(c), QStringList());
    const QStringList notices = p.takeNotices(b);
    QCOMPARE(notices.size(), 1);
    const QJsonObject notice = QJsonDocument::fromJson(notices.first().toUtf8()).object();
    // QJsonObject returns its keys sorted, so the list does not depend on the order in the notice.
    // It also fails if a field is added or lost.
    QCOMPARE(notice.keys(), (QStringList{"action", "objId", "recKey", "time", "user"}));
    QCOMPARE(notice.value("action").toString(), QStringLiteral("10"));
    QCOMPARE(notice.value("objId").toString(), QStringLiteral("3"));
    QCOMPARE(notice.value("recKey").toString(), QStringLiteral("Customer 2"));
    QCOMPARE(notice.value("user").toString(), QStringLiteral("admin"));
    QVERIFY(QTime::fromString(notice.value("time").toString(), QStringLiteral("HH:mm:ss")).isValid());

    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT f1 FROM t3 WHERE f0 = 2").toString(), QStringLiteral("Renamed \"x\""));
    QCOMPARE(p.scalar("SELECT f4 FROM t3 WHERE f0 = 2").toDouble(), 7.5);
    // The inner query sorts by order id, because group_concat alone promises no order of its
    // values.
    QCOMPARE(p.scalar("SELECT group_concat(f3, ',') FROM (SELECT f3 FROM t12 WHERE f0 IN (5, 6, 7) ORDER BY f0)")
                 .toString(),
             QStringLiteral("2,2,-1"));
    QVERIFY(p.scalar("SELECT f3 FROM t12 WHERE f0 = 8").toInt() != 2);
    QCOMPARE(logCount(p.appPath(), 10), 1);
}

void tst_recordchanges::everySubscriberGetsTheSameNotice_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp") << int(ClientSession::Tcp);
    QTest::newRow("dtls") << int(ClientSession::Dtls);
}

// Runs once over TCP and once over DTLS. Two of the three subscribers use the same login name, so
// delivery has to go by session and not by user.
void tst_recordchanges::everySubscriberGetsTheSameNotice()
{
    // One notice is built and compressed once for all its recipients: each
    // must still get it whole, and only its own subscribers.
    QFETCH(int, transport);
    EngineProject p{ClientSession::Transport(transport)};
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    ClientSession *editor = p.login(QStringLiteral("admin"));
    QList<ClientSession *> subscribers{p.login(QStringLiteral("manager")), p.login(QStringLiteral("guest")),
                                       p.login(QStringLiteral("manager"))};
    ClientSession *other = p.login(QStringLiteral("guest"));
    QVERIFY(editor && other && !subscribers.contains(nullptr));
    subscribe(p, editor, 3);
    for (ClientSession *s : qAsConst(subscribers))
        subscribe(p, s, 3);
    subscribe(p, other, 7);

    // A second edit shows that the notice is built afresh and that each subscriber again gets
    // exactly one, with nothing left over from the first round.
    for (const char *name : {"First", "Second"}) {
        QCOMPARE(shown(p.exchange(editor, 10, QStringLiteral("3||;t3||;1||,%1||;||;Customer 2||;2").arg(name))),
                 QStringLiteral("10:2"));
        QStringList seen;
        for (ClientSession *s : qAsConst(subscribers)) {
            p.sync(s);
            const QStringList notices = p.takeNotices(s);
            QCOMPARE(notices.size(), 1);
            seen << notices.first();
        }
        const QJsonObject notice = QJsonDocument::fromJson(seen.first().toUtf8()).object();
        QCOMPARE(notice.value("action").toString(), QStringLiteral("10"));
        QCOMPARE(notice.value("objId").toString(), QStringLiteral("3"));
        QCOMPARE(notice.value("recKey").toString(), QStringLiteral("Customer 2"));
        QCOMPARE(notice.value("user").toString(), QStringLiteral("admin"));
        // Compares the complete texts, time included, so even a notice built separately for one
        // recipient a second later would show up.
        QCOMPARE(seen, (QStringList{seen.first(), seen.first(), seen.first()}));
    }
    // Checked after both edits, so one look covers two chances for a notice to reach the wrong
    // session.
    p.sync(other);
    QCOMPARE(p.takeNotices(other), QStringList());
    QCOMPARE(p.takeNotices(editor), QStringList());
    QVERIFY(p.stop());
}

// Sends requests that must be refused, one after another on the same session, and then proves that
// neither the customers nor the action log changed.
void tst_recordchanges::editRefusals()
{
    struct refusal {
        const char *name;
        const char *request;
        const char *packets;
    };
    // A request that can be read but not carried out gets the reason and then an empty closing
    // packet. One that cannot be parsed, with too few fields or a record id that is no number,
    // gets a single packet. The row with 1=1,f2 shows that a field id is checked against the
    // structure and does not reach the SQL text as it came.
    const refusal cases[] = {
        {"unknown object", "99||;t99||;1||,x||;||;k||;2", "10:Object not found | 10:"},
        {"table of another object", "3||;t7||;1||,x||;||;k||;2", "10:Data write error | 10:"},
        {"table outside the structure", "3||;log||;1||,x||;||;k||;2", "10:Data write error | 10:"},
        {"field outside the structure", "3||;t3||;99||,x||;||;k||;2", "10:Data write error | 10:"},
        {"field id with SQL", "3||;t3||;1=1,f2||,x||;||;k||;2", "10:Data write error | 10:"},
        {"record id column", "3||;t3||;0||,77||;||;k||;2", "10:Data write error | 10:"},
        {"no assignment", "3||;t3||;1||;||;k||;2", "10:Data write error | 10:"},
        {"record id not a number", "3||;t3||;1||,x||;||;k||;two", "10:Wrong request format"},
        {"too few fields", "3||;t3||;1||,x||;||;k", "10:Wrong request format"},
    };
    EngineProject p;
    QString error;
    const QString customers = QStringLiteral("SELECT group_concat(f0 || f1 || f2 || f4, ';') FROM t3");
    QString before;
    // Takes the snapshot before the project runs. Joining with || gives NULL if a column is NULL,
    // and group_concat skips such rows, so an empty result is rejected: comparing it later would
    // prove nothing.
    QVERIFY2(p.start([&](QSqlDatabase &db) {
        QSqlQuery q(db);
        return q.exec(customers) && q.next() && !(before = q.value(0).toString()).isEmpty();
    }, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    for (const refusal &c : cases)
        QVERIFY2(shown(p.exchange(a, 10, QString::fromUtf8(c.request))) == QLatin1String(c.packets), c.name);
    QVERIFY(p.stop());
    QCOMPARE(p.scalar(customers).toString(), before);
    QCOMPARE(logCount(p.appPath(), 10), 0);
}

// Moves the lock on customer 4 from one session to another and tries edits and deletes at each
// stage. The order matters, since each step relies on who holds the lock after the one before.
void tst_recordchanges::locksGuardEditsAndDeletes()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    QVERIFY(a && b);
    const QString lock4 = QStringLiteral("3||;t3||;0||;3||:4");
    // This answer means the lock was granted. The same text is expected below when the other
    // session takes it.
    QCOMPARE(p.request(b, 6, lock4), QStringLiteral("||m;0||;"));

    // Another client's edit and delete of the locked record change nothing.
    const QString locked = QStringLiteral("-106:Record is locked by manager");
    QCOMPARE(shown(p.exchange(a, 10, "3||;t3||;1||,by admin||;||;k||;4")), locked + " | 10:");
    QCOMPARE(shown(p.exchange(a, 11, "3||;t3||;4||;||;k||;")), locked + " | 11:");
    // One locked record in the list is enough to refuse the whole delete. Customer 5 is free but
    // must stay as well.
    QCOMPARE(shown(p.exchange(a, 11, "3||;t3||;4, 5||;||;k||;")), locked + " | 11:");
    // Code 24 puts the error number into its own reply instead of sending a separate refusal that
    // names the holder.
    QCOMPARE(shown(p.exchange(a, 24, "3||;t3||;4||;k")), locked + " | 24:-106");

    // The holder edits; the edit releases the lock, so A may take it.
    QCOMPARE(shown(p.exchange(b, 10, "3||;t3||;1||,by manager||;||;k||;4")), QStringLiteral("10:4"));
    QCOMPARE(p.request(a, 6, lock4), QStringLiteral("||m;0||;"));
    // A single delete waits for every lock, also the requester's own.
    QCOMPARE(shown(p.exchange(a, 11, "3||;t3||;4||;||;k||;")),
             QStringLiteral("-106:Record is locked by admin | 11:"));
    // A's own lock does not stop A's delete of several records.
    QCOMPARE(shown(p.exchange(a, 11, "3||;t3||;4, 5||;||;k||;")), QStringLiteral("11:"));
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT count(*) FROM t3 WHERE f0 IN (4, 5)").toInt(), 0);
    // Refused attempts leave no log entry. The delete of customers 4 and 5 was one request and
    // therefore counts once.
    QCOMPARE(logCount(p.appPath(), 10), 1);
    QCOMPARE(logCount(p.appPath(), 11), 1);
}

// One delete request carries three jobs: remove the customers, clear links that point at them, and
// delete dependent rows. The test mixes valid and invalid items to show that the invalid ones are
// skipped without stopping the rest.
void tst_recordchanges::deleteCleansUpLinksDependentsAndFolders()
{
    EngineProject p;
    QString error;
    // Customers 9 and 10 point at products 3 and 4 through their discount
    // field; orders 1 to 4 belong to them.
    QVERIFY2(p.start([](QSqlDatabase &db) {
        // Orders after the fourth go to customer 1, so the dependent delete hits exactly orders 1
        // to 4, and the later -1 in orders 9 and 10 is a visible change from 1.
        QSqlQuery q(db);
        return q.exec("UPDATE t3 SET f4 = 3 WHERE f0 = 9") && q.exec("UPDATE t3 SET f4 = 4 WHERE f0 = 10")
               && q.exec("UPDATE t12 SET f3 = 9 WHERE f0 IN (1, 2)") && q.exec("UPDATE t12 SET f3 = 10 WHERE f0 IN (3, 4)")
               && q.exec("UPDATE t12 SET f3 = 1 WHERE f0 > 4");
    }, &error), qPrintable(error));
    // Attachments are kept under _files/object/record. The folder of customer 11 is there to prove
    // that only those of deleted records are removed.
    const QString folder9 = p.projectPath() + "/_files/3/9";
    QVERIFY(makeFile(folder9 + "/contract.pdf"));
    QVERIFY(makeFile(p.projectPath() + "/_files/3/11/kept.pdf"));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    QVERIFY(a && b);
    subscribe(p, b, 3);

    // Clean-up items: orders 9 and 10 (named by the customers' own ids) lose
    // their link to the customers; an item on a field that is no link to
    // customers (a product's title), an item of two parts and one outside
    // the structure are skipped.
    const QString del =
        QStringLiteral("3||;t3||;9, 10||;7:1:4;12:3:0;7:1;99:1:4||;Customers 9, 10||;t12||,f3||,9, 10||:t1||,f1");
    QCOMPARE(shown(p.exchange(a, 11, del)), QStringLiteral("11:"));
    p.sync(b);
    const QStringList notices = p.takeNotices(b);
    // Two customers were deleted, but the request produces a single notice.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(notices.first().toUtf8()).object().value("action").toString(),
             QStringLiteral("11"));
    QVERIFY(!QFileInfo::exists(folder9));
    QVERIFY(QFileInfo::exists(p.projectPath() + "/_files/3/11/kept.pdf"));
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT count(*) FROM t3 WHERE f0 IN (9, 10)").toInt(), 0);
    QCOMPARE(p.scalar("SELECT count(*) FROM t12 WHERE f0 <= 4").toInt(), 0);
    // Twenty orders less the four dependents. Orders 9 and 10 were only unlinked and still count.
    QCOMPARE(p.scalar("SELECT count(*) FROM t12").toInt(), 16);
    QCOMPARE(p.scalar("SELECT group_concat(f1, ',') FROM (SELECT f1 FROM t7 WHERE f0 IN (3, 4) ORDER BY f0)").toString(),
             QStringLiteral("Title 3,Title 4"));
    QCOMPARE(p.scalar("SELECT group_concat(f3, ',') FROM (SELECT f3 FROM t12 WHERE f0 IN (9, 10) ORDER BY f0)").toString(),
             QStringLiteral("-1,-1"));
    // The incomplete dependent item must not turn into a delete without a condition, which would
    // empty the table.
    QCOMPARE(p.scalar("SELECT count(*) FROM t1").toInt(), 3);
    QCOMPARE(logCount(p.appPath(), 11), 1);
}

// Rows, attachments, notices and log must agree after a failure: the customer stays, its folder
// stays, and nobody is told of a delete that did not happen.
void tst_recordchanges::failedDependentDeleteChangesNothing()
{
    EngineProject p;
    QString error;
    QString title;
    QVERIFY2(p.start([&](QSqlDatabase &db) {
        // Stops early if the title is empty, because the comparison at the end would then have
        // nothing to show.
        QSqlQuery q(db);
        return q.exec("UPDATE t3 SET f4 = 5 WHERE f0 = 11") && q.exec("SELECT f1 FROM t7 WHERE f0 = 5") && q.next()
               && !(title = q.value(0).toString()).isEmpty();
    }, &error), qPrintable(error));
    QVERIFY(makeFile(p.projectPath() + "/_files/3/11/kept.pdf"));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    QVERIFY(a && b);
    subscribe(p, b, 3);

    // Field 1 of orders is a label: the structure has it, the table has no
    // such column, so the dependent delete fails and everything rolls back.
    const QString del = QStringLiteral("3||;t3||;11||;7:1:4||;Customer 11||;t12||,f1||,11");
    QCOMPARE(shown(p.exchange(a, 11, del)), QStringLiteral("11:-106"));
    p.sync(b);
    QCOMPARE(p.takeNotices(b), QStringList());
    QVERIFY(QFileInfo::exists(p.projectPath() + "/_files/3/11/kept.pdf"));
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT count(*) FROM t3 WHERE f0 = 11").toInt(), 1);
    QCOMPARE(p.scalar("SELECT f1 FROM t7 WHERE f0 = 5").toString(), title);
    QCOMPARE(logCount(p.appPath(), 11), 0);
}

// Code 24 deletes a batch of separate records, each with its own object, table, id and name, and
// answers with one result per item in the same order.
void tst_recordchanges::singleDelete()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    QVERIFY(makeFile(p.projectPath() + "/_files/7/12/photo.png"));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    QVERIFY(a && b);
    subscribe(p, b, 7);
    // Replies: the object id, "-106" for what cannot be deleted; the batch goes on.
    QCOMPARE(shown(p.exchange(a, 24, "7||;t7||;12||;Product 12|||99||;t99||;1||;x|||7||;t3||;13||;x|||7||;t7||;13||;y")),
             QStringLiteral("24:7|||-106|||-106|||7"));
    QVERIFY(!QFileInfo::exists(p.projectPath() + "/_files/7/12"));
    p.sync(b);
    // Unlike a delete with code 11, this one sends subscribers no notice, yet each deleted record
    // is logged under action 11.
    QCOMPARE(p.takeNotices(b), QStringList());
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT count(*) FROM t7 WHERE f0 IN (12, 13)").toInt(), 0);
    QCOMPARE(p.scalar("SELECT count(*) FROM t3 WHERE f0 = 13").toInt(), 1);
    QCOMPARE(logCount(p.appPath(), 11), 2);
}

// Datagrams can arrive twice. Both copies here carry the same request number and the second must
// be recognised, so the header is built by hand.
void tst_recordchanges::repeatedDeleteDatagramDeletesOnce()
{
    EngineProject p(ClientSession::Dtls);
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    ClientSession *b = p.login(QStringLiteral("manager"));
    QVERIFY(a && b);
    subscribe(p, b, 3);
    Wire::Header h;
    h.code = 11;
    h.number = 200;
    h.clientId = a->clientId();
    const QByteArray del("3||;t3||;14||;||;Customer 14||;");
    QVERIFY(a->send(h, del));
    QVERIFY(a->send(h, del));
    p.sync(a);
    p.sync(b);
    // The missing row alone would prove little, as a second delete finds nothing to remove. The
    // single notice and the single log entry show that the request ran once.
    QCOMPARE(p.takeNotices(b).size(), 1);
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT count(*) FROM t3 WHERE f0 = 14").toInt(), 0);
    QCOMPARE(logCount(p.appPath(), 11), 1);
}

// The disk fills up during writes (the database may grow no further): writes
// are refused and reads go on; the monitor names it once, with the free
// space, and once more when writes succeed again, nothing lost.
void tst_recordchanges::fullDiskNamedOnTheMonitor()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start({}, &error), qPrintable(error));
    // The manager works in another thread. Whatever touches its database or its settings below is
    // therefore invoked there, with the test waiting for it to finish.
    DBManager *manager = p.run->manager;
    QList<monitorRecord> records;
    // Being created in the test's thread, it makes the queued slot run here, so records needs no
    // lock. It is declared after records and destroyed before it, which ends the connection while
    // the list still exists.
    QObject context;
    QObject::connect(manager, &DBManager::AddMonitorRecord, &context,
                     [&](const QString &, const monitorRecord &record) { records << record; }, Qt::QueuedConnection);
    const auto lines = [&](const QString &event) {
        QStringList infos;
        for (const monitorRecord &record : qAsConst(records)) {
            if (record.event == event)
                infos << record.info;
        }
        return infos;
    };
    // Pins the largest allowed size to the current number of pages, so an insert that needs a new
    // page fails as on a full disk; the large value lifts the limit again. The setting belongs to
    // a connection, so it must be made on the manager's own. A page count that cannot be read
    // returns false.
    const auto limitPages = [&](bool full) {
        bool ok = false;
        QMetaObject::invokeMethod(manager, [&] {
            QSqlQuery q(manager->database());
            int pages = 0;
            if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
                pages = q.value(0).toInt();
            ok = pages > 0
                && q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(full ? pages : 1073741823));
        }, Qt::BlockingQueuedConnection);
        return ok;
    };
    QMetaObject::invokeMethod(manager, [manager] {
        // A fixed amount in place of the real free space, so that the monitor text can be checked
        // for exactly 12345 KiB.
        manager->setFreeSpaceProbe([](const QString &) { return qint64(12345) * 1024; });
    }, Qt::BlockingQueuedConnection);
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    const QString add = QStringLiteral("3||;t3||;1||,Full %1||;||;Full");
    QVERIFY(limitPages(true));
    // Long enough not to fit into space left over in existing pages. A short name might still be
    // stored despite the limit.
    const QString bigName = QString(200000, QLatin1Char('x'));
    // Three refused writes in a row, because the monitor must report the state once and not for
    // each failure.
    for (int i = 0; i < 3; ++i) {
        const QString reply = shown(p.exchange(a, 9, add.arg(bigName + QString::number(i))));
        QVERIFY2(reply.contains(QLatin1String("Database operation failed")), qPrintable(reply.left(200)));
    }
    // A request that adds no record is still answered while the limit is in force.
    QCOMPARE(shown(p.exchange(a, 6, QStringLiteral("3||;t3||;0||;3||:2"))).left(2), QStringLiteral("6:"));
    const QString fullEvent = QStringLiteral("Disk full: database writes refused");
    const QString backEvent = QStringLiteral("Database writes succeed again");
    // The record comes through a queued call from another thread, so the check repeats while
    // events are processed, until it holds or the time runs out.
    QTRY_COMPARE_WITH_TIMEOUT(lines(fullEvent).size(), 1, TestWaits::answerMs);
    QVERIFY2(lines(fullEvent).first().contains(QLatin1String("12345 KiB")), qPrintable(lines(fullEvent).first()));
    QVERIFY(lines(backEvent).isEmpty());

    QVERIFY(limitPages(false));
    // A successful insert answers with code 9 and a number, a refused one with text, so the first
    // character after the colon tells them apart.
    const QRegularExpression added(QStringLiteral("^9:\\d"));
    QVERIFY(added.match(shown(p.exchange(a, 9, add.arg(QStringLiteral("back"))))).hasMatch());
    // The second success must not report the recovery again, which the count of one below
    // confirms.
    QVERIFY(added.match(shown(p.exchange(a, 9, add.arg(QStringLiteral("again"))))).hasMatch());
    QTRY_COMPARE_WITH_TIMEOUT(lines(backEvent).size(), 1, TestWaits::answerMs);
    QVERIFY(lines(backEvent).first().contains(QLatin1String("12345 KiB")));
    QCOMPARE(lines(fullEvent).size(), 1);
    QVERIFY(p.stop());
    // The refused names begin with "Full xx" and must have left no rows behind, while both short
    // names sent after the limit was lifted are stored.
    QCOMPARE(p.scalar(QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f1 LIKE 'Full xx%'")).toInt(), 0);
    QCOMPARE(p.scalar(QStringLiteral("SELECT COUNT(*) FROM t3 WHERE f1 IN ('Full back', 'Full again')")).toInt(), 2);
}

QTEST_MAIN(tst_recordchanges)
#include "tst_recordchanges.moc"

