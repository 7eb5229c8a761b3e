#include "EngineDemo.h"

#include "Germ.h"
#include "HandlerTable.h"
#include "OperationTimer.h"
#include "RequestBound.h"
#include "ListCore.h"
#include "Logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sqlite3.h>

class tst_enginebounds : public QObject, private EngineDemo
{
    Q_OBJECT

private slots:
    void initTestCase();
    void timeLimitInterruptsTheStatement();
    void timeLimitBoundaries_data();
    void timeLimitBoundaries();
    void outerBoundEndsUntimedRequests_data();
    void outerBoundEndsUntimedRequests();
    void cutRequestsWriteNothing_data();
    void cutRequestsWriteNothing();
    void batchRepliesBoundedAsBuilt();
    void cutBatchKeepsLocks();
    void batchRefreshesMailOncePerObject();
    void longBatchStaysInsideTheBound();
};

void tst_enginebounds::initTestCase() { initDemo(); }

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

void tst_enginebounds::timeLimitInterruptsTheStatement()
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

void tst_enginebounds::timeLimitBoundaries_data()
{
    QTest::addColumn<int>("workMs");
    QTest::addColumn<int>("loggedSecs"); // -1: answered with the result
    QTest::newRow("exactly the limit") << 3000 << -1;
    QTest::newRow("one millisecond over") << 3001 << 3;
    QTest::newRow("almost eight seconds") << 7999 << 7;
}

void tst_enginebounds::timeLimitBoundaries()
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

void tst_enginebounds::outerBoundEndsUntimedRequests_data()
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

void tst_enginebounds::outerBoundEndsUntimedRequests()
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

void tst_enginebounds::cutRequestsWriteNothing_data()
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

void tst_enginebounds::cutRequestsWriteNothing()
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

void tst_enginebounds::batchRepliesBoundedAsBuilt()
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

void tst_enginebounds::batchRefreshesMailOncePerObject()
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

void tst_enginebounds::longBatchStaysInsideTheBound()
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

void tst_enginebounds::cutBatchKeepsLocks()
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

QTEST_GUILESS_MAIN(tst_enginebounds)
#include "tst_enginebounds.moc"
