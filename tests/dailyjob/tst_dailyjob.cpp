/*
 * Checks the job a project runs once a day: write a backup archive, then recalculate the fields
 * that depend on the current date. Small projects are written to disk under a temporary folder,
 * and a real manager loads them in its own thread, which sets off the job. The results are read
 * from three places: the project's database, the lines sent to the monitor, and the "td" entry in
 * the project's ini file, which marks the day as done. The last test drives the same job through a
 * whole host with two projects and a connected client. Database access from the test thread is
 * passed to the manager's thread and waited for.
 */
#include "DBManager.h"
#include "KSqlite.h"
#include "LanProject.h"
#include "ProjectHost.h"
#include "Settings.h"
#include "ServingHarness.h"
#include "Translator.h"
#include "kivoZip.h"
#include "monitorRecord.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

using LanProject::field;
using LanProject::object;

// Wraps the given fields as object 1, "Goods", beside a fixed second object. Tests pass in an
// altered field list to make the job fail in a chosen way.
QString structure(const QJsonArray &goodsFields)
{
    const QJsonArray ol{object(1, "Goods", goodsFields),
                        object(2, "Plain", {field(1, 1, "Name", {{"sub", 1}}), field(2, 24, "Sum", {{"fla", "[Name]"}})})};
    return LanProject::compact({{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "1,2"}, {"OL", ol}}}, {"VF", QJsonArray{}}});
}

// Goods: Total = [Price]*[Qty] (2 decimals), Double = [Total]*2 listed before
// the field it needs, Age = days since Bought (uses "~today"), and a period
// from Bought to today.
QJsonArray goodsFields()
{
    return {field(1, 1, "Name", {{"sub", 1}}), field(7, 24, "Double", {{"fla", "[Total]*2"}, {"dec", 1}}),
            field(2, 2, "Price", {{"dec", 2}}), field(3, 2, "Qty"),
            field(4, 24, "Total", {{"fla", "[Price]*[Qty]"}, {"dec", 2}}), field(5, 3, "Bought"),
            field(6, 24, "Age", {{"fla", "[~today]-[Bought]"}, {"dec", 0}}),
            field(8, 25, "Held", {{"df1", "~today"}, {"df2", "5"}, {"perd", 3}, {"neg", "ahead"}})};
}

// Writes a complete project to disk before any manager runs. boughtDay is a Julian day number, the
// form in which the database holds dates, so an age in days is a plain subtraction.
void makeProject(const QString &app, const QString &name, const QString &structureText, int autoArchive,
                 qint64 boughtDay)
{
    const QString dir = app + "/Project/" + name;
    QDir().mkpath(dir + "/Shop.Invoice");
    QFile extra(dir + "/Shop.Invoice/invoice.ott");
    QVERIFY(extra.open(QIODevice::WriteOnly));
    // A file in a subfolder, so that the archive check covers nested paths as well as the files at
    // the top.
    extra.write(QByteArray(5000, 'i'));
    extra.close();
    LanProject::write(app, name, structureText, [&](QSqlQuery &q) {
        LanProject::createTables(q);
        // The columns f6, f7 and f8 are not filled and stay NULL until a recalculation writes
        // them. The failure tests rely on this.
        q.prepare("INSERT INTO t1 (f1, f2, f3, f4, f5) VALUES (?, ?, ?, ?, ?)");
        // A NULL total, a total already right, a wrong one; a record without a day.
        const QList<QVariantList> rows{{"pen", "2.5", "4", QVariant(), boughtDay},
                                       {"cup", "1", "1", "1.00", boughtDay},
                                       {"box", "3", "", "7", QVariant()}};
        for (const QVariantList &row : rows) {
            for (const QVariant &v : row)
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    });
    // Each temporary QSettings writes its file when it is destroyed at the end of the statement,
    // so both ini files are on disk when this function returns.
    QSettings(dir + "/Kivo6_1.ini", QSettings::IniFormat).setValue("Properties/AutoArchive", autoArchive);
    QSettings(app + "/Kivo6_1.ini", QSettings::IniFormat).setValue("psk", "a1b2c3d4e5f6");
}

// The project's manager in its thread, loaded (the load runs the job).
class JobRun
{
public:
    // The connection below keeps a pointer to this object, so a JobRun must stay where it was
    // built. A dayOffset of 1 makes the manager believe it is tomorrow.
    JobRun(const QString &app, const QString &name, qint64 dayOffset = 0)
        : run(app, name, true)
    {
        // The clock takes seconds, 86400 to a day. It is set before load() starts the thread, so
        // the job run by the load already sees the shifted day.
        run.advanceClock(dayOffset * 86400);
        QObject::connect(run.manager, &DBManager::AddMonitorRecord, run.manager,
                         [this](const QString &, const monitorRecord &r) { monitor.append(r.event); },
                         Qt::DirectConnection);
    }
    // Starts the manager's thread and waits up to 120 seconds for the load to end. False means a
    // failed load or a timeout. Call it once, before goods() or exec(), which need the running
    // thread.
    bool load()
    {
        // Shared with the connection, which outlives this call.
        const auto loaded = std::make_shared<QAtomicInt>(-1);
        // -1 means no answer yet. Only the change from -1 is allowed, so the first result stands
        // even if the signal comes again.
        QObject::connect(run.manager, &DBManager::DbLoadFinished, run.manager,
                         [loaded](const QString &, bool ok) { loaded->testAndSetOrdered(-1, ok ? 1 : 0); },
                         Qt::DirectConnection);
        // Connected before start(), or the signal could be sent before anyone listens.
        QObject::connect(&run.thread, &QThread::started, run.manager, &DBManager::threadStarted);
        run.thread.start();
        // qWaitFor keeps the test thread's events running while it polls.
        return QTest::qWaitFor([&] { return loaded->loadAcquire() >= 0; }, 120000) && loaded->loadAcquire() == 1;
    }
    // Returns the chosen columns as text, one list per record in the order of f0, so row 0 is the
    // pen, 1 the cup and 2 the box. NULL comes back as the word "NULL" to tell it from an empty
    // text.
    QList<QStringList> goods(const QString &columns = "f4, f7, f6, f8")
    {
        QList<QStringList> rows;
        // A Qt database connection may be used only in the thread that opened it. The call blocks
        // until the query is done, which is why the lambda can fill rows by reference; it would
        // hang once the thread has stopped.
        QMetaObject::invokeMethod(run.manager, [&] {
            QSqlQuery q(run.manager->database());
            q.exec("SELECT " + columns + " FROM t1 ORDER BY f0");
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull() ? "NULL" : q.value(i).toString());
                rows.append(row);
            }
        }, Qt::BlockingQueuedConnection);
        return rows;
    }
    void exec(const QString &statement)
    {
        QMetaObject::invokeMethod(run.manager, [&] { QSqlQuery(run.manager->database()).exec(statement); },
                                  Qt::BlockingQueuedConnection);
    }
    ServingRun run;
    QStringList monitor;
};

// Reads the file anew on each call. Empty means that no completed job has been recorded.
QString td(const QString &app, const QString &name)
{
    return QSettings(app + "/Project/" + name + "/Kivo6_1.ini", QSettings::IniFormat).value("Properties/td").toString();
}

} // namespace

class tst_dailyjob : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void backupAndRecalc();
    void failuresLeaveTheDayOpen_data();
    void failuresLeaveTheDayOpen();
    void hostPausesRunsAndRestarts();

private:
    // Each test works in a subfolder of its own here, so projects and their Backup folders do not
    // mix.
    QTemporaryDir m_dir;
    Translator *m_translator = nullptr;
    usefulFunctions *m_helper = nullptr;
};

void tst_dailyjob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must come before the first project is written, since that already opens a database.
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    // The tests compare monitor lines with English texts, so the language is fixed.
    m_translator->currentLanguage = QStringLiteral("en");
    m_helper = new usefulFunctions;
    m_helper->dateFormat = QStringLiteral("dd.MM.yyyy");
}

void tst_dailyjob::cleanupTestCase()
{
    // Both pointers are still null if initTestCase stopped at its first check; deleting null does
    // nothing.
    delete m_helper;
    delete m_translator;
}

void tst_dailyjob::backupAndRecalc()
{
    const QString app = m_dir.path() + "/ok";
    const QDate today = QDate::currentDate();
    makeProject(app, "Shop", structure(goodsFields()), 1, today.addDays(-10).toJulianDay());
    {
        JobRun job(app, "Shop");
        QVERIFY(job.load());
        QVERIFY(job.monitor.contains("Auto backup, recalc"));
        // For the pen, 2.5 * 4 gives 10.00 with two decimals, and twice that is 20.0 with one. It
        // was bought ten days ago, hence 10 and "10 days".
        const QList<QStringList> rows = job.goods();
        // Total, Double (ordered after Total), Age, Held.
        QCOMPARE(rows.at(0), QStringList({"10.00", "20.0", "10", "10 days"}));
        QCOMPARE(rows.at(1), QStringList({"1.00", "2.0", "10", "10 days"}));
        // An empty quantity counts as 0; an empty day leaves Age empty.
        QCOMPARE(rows.at(2), QStringList({"0.00", "0.0", "NULL", "NULL"}));
        // This entry is what makes the second trigger below do nothing.
        QCOMPARE(td(app, "Shop"), today.toString("yyyyMMdd"));

        // A second trigger on the same day does nothing at all.
        job.exec("UPDATE t1 SET f4 = 'stale' WHERE f0 = 1");
        // No formula could yield "stale", so finding it again shows that nothing was recalculated.
        // Emptying the list makes any later line the second trigger's own.
        job.monitor.clear();
        job.run.invoke("autoBackup_RecalcAll_ForToday");
        QCOMPARE(job.goods().at(0).at(0), QStringLiteral("stale"));
        QVERIFY(job.monitor.isEmpty());
        // The manager is stopped before the archive is compared with the project folder, so the
        // files no longer change.
        QVERIFY(job.run.stop());
    }

    // The archive reads back entry by entry: every file but the excluded ones.
    const QString archive = app + "/Backup/Shop_" + today.toString("yyyy-MM-dd") + ".kbase";
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY(!QFileInfo::exists(archive + ".part"));
    const QString out = m_dir.path() + "/extracted";
    kivoZip zip;
    QVERIFY2(zip.extractArchive(archive, out), qPrintable(zip.errorText()));
    const QString project = app + "/Project/Shop";
    QStringList names;
    QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(out).relativeFilePath(path);
        names << relative;
        if (relative == QLatin1String("Kivo6_1.kdb"))
            continue;   // written again by the recalculation after the backup
        QFile a(path), b(project + "/" + relative);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
    }
    names.sort();
    // The iterator has no fixed order, hence the sort. The project's Kivo6_1.ini exists on disk
    // but must not be in the archive.
    QCOMPARE(names, QStringList({"Kivo6_1.kdb", "Kivo6_1.kst", "Shop.Invoice/invoice.ott"}));

    // The next day runs again; its archive is a second file.
    {
        // "td" holds today's date and the manager's clock says tomorrow, so the job is due again.
        // It replaces "stale" with 10.00, and Age grows from 10 to 11.
        JobRun job(app, "Shop", 1);
        QVERIFY(job.load());
        QVERIFY(job.monitor.contains("Auto backup, recalc"));
        QCOMPARE(job.goods().at(0).at(0), QStringLiteral("10.00"));
        QCOMPARE(job.goods().at(0).at(2), QStringLiteral("11"));
        QVERIFY(job.run.stop());
    }
    QVERIFY(QFileInfo::exists(app + "/Backup/Shop_" + today.addDays(1).toString("yyyy-MM-dd") + ".kbase"));
}

// Each failure reaches the monitor and leaves "td" unwritten, so the next
// trigger of the day runs the job again.
void tst_dailyjob::failuresLeaveTheDayOpen_data()
{
    QTest::addColumn<QJsonArray>("fields");
    QTest::addColumn<bool>("backupBlocked");
    QTest::addColumn<QString>("monitorLine");
    QTest::addColumn<QString>("untouchedColumns");

    QJsonArray unknown = goodsFields();
    // Name is in the outline, yet the job reports it as an unknown argument. The column checked is
    // f4, whose own formula is fine: one bad formula keeps the sound fields of the object from
    // being written too.
    unknown.append(field(9, 24, "Bad", {{"fla", "[Name]+[~today]"}}));
    QTest::newRow("unknown argument") << unknown << false
                                      << "Recalculation failed: formula in field Bad contains unknown argument Name"
                                      << "f4";
    // A needs B and B needs A, so there is no order in which the two could be calculated.
    QJsonArray cycle = goodsFields();
    cycle.append(field(9, 24, "A", {{"fla", "[B]+1"}}));
    cycle.append(field(10, 24, "B", {{"fla", "[A]+[~today]"}}));
    QTest::newRow("calculated fields in a circle") << cycle << false << "Database update failed." << "f4";
    QJsonArray period = goodsFields();
    // Entry 7, counted from zero, is Held, so a change to the order in goodsFields() must be
    // followed here. Its period now ends at field 77, which does not exist.
    period.replace(7, field(8, 25, "Held", {{"df1", "~today"}, {"df2", "77"}, {"perd", 3}}));
    QTest::newRow("period end not in the outline") << period << false << "Recalc failed for object Goods" << "f8";
    // Only the start of the message is given, because the reason follows it. No column is named,
    // so the database is not checked in this row.
    QTest::newRow("backup folder blocked") << goodsFields() << true << "Backup failed: " << "";
}

void tst_dailyjob::failuresLeaveTheDayOpen()
{
    QFETCH(QJsonArray, fields);
    QFETCH(bool, backupBlocked);
    QFETCH(QString, monitorLine);
    QFETCH(QString, untouchedColumns);
    // A new folder for each data row, so that no row finds the "td" entry or the Backup of
    // another.
    const QString app = m_dir.path() + "/" + QUuid::createUuid().toString(QUuid::Id128);
    makeProject(app, "Shop", structure(fields), 1, QDate::currentDate().addDays(-3).toJulianDay());
    if (backupBlocked) {
        // A plain file takes the name of the backup folder, so the folder cannot be created.
        QFile block(app + "/Backup");
        QVERIFY(block.open(QIODevice::WriteOnly));
    }
    JobRun job(app, "Shop");
    // A failed job does not make the load fail; the project still opens.
    QVERIFY(job.load());
    bool seen = false;
    for (const QString &line : qAsConst(job.monitor))
        seen = seen || line.startsWith(monitorLine);
    QVERIFY2(seen, qPrintable(job.monitor.join(" | ")));
    QVERIFY(td(app, "Shop").isEmpty());
    if (!untouchedColumns.isEmpty())
        QCOMPARE(job.goods(untouchedColumns).at(0).at(0), QStringLiteral("NULL"));
    // Tried again on the next trigger of the same day.
    job.monitor.clear();
    // The line checked next appears for failing jobs as well, so it shows that the job was started
    // again, not that it succeeded.
    job.run.invoke("autoBackup_RecalcAll_ForToday");
    QVERIFY(job.monitor.contains("Auto backup, recalc"));
    QVERIFY(job.run.stop());
}

// The window's daily loop over a real host: each project is paused, runs its
// job (the backup is written), is resumed; a project without clients is
// restarted (a new runtime), one with a client keeps its runtime and client.
void tst_dailyjob::hostPausesRunsAndRestarts()
{
    const QString app = m_dir.path() + "/host";
    const qint64 day = QDate::currentDate().toJulianDay();
    makeProject(app, "Busy", structure(goodsFields()), 1, day);
    makeProject(app, "Idle", structure(goodsFields()), 1, day);
    QSettings(app + "/Kivo6_1.ini", QSettings::IniFormat).setValue("tcp", 1);
    Settings::setDirectory(app);
    Settings settings;
    settings.load();
    settings.restart = true;
    QString text;
    QTextStream out(&text);
    // The host is given the settings and the stream by address, so both are declared before it and
    // outlive it. Everything it prints lands in text, which the checks below search.
    ProjectHost host(&settings, out);
    QVERIFY(host.loadProjects());
    const QRegularExpression ports("ports Busy dtls \\d+ tcp (\\d+)");
    // Both projects must have reported their ports before their files are touched. The number
    // captured for Busy is where the client connects.
    QVERIFY(QTest::qWaitFor([&] { return ports.match(text).hasMatch() && text.contains("ports Idle"); }, 120000));
    // A load may have run the job already: today's archives go, so that
    // the loop's own job must write them again.
    for (const QString &name : QDir(app + "/Backup").entryList(QDir::Files))
        QVERIFY(QFile::remove(app + "/Backup/" + name));
    // With today's "td" still there, the daily loop would find the job done and write no archive.
    for (const QString &name : {QStringLiteral("Busy"), QStringLiteral("Idle")})
        QSettings(app + "/Project/" + name + "/Kivo6_1.ini", QSettings::IniFormat).remove("Properties/td");

    ClientSession client(ClientSession::Tcp, QHostAddress::LocalHost, quint16(ports.match(text).captured(1).toUInt()),
                         settings.psk);
    QString error;
    ClientSession::Packet reply;
    QVERIFY2(client.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(client.login(ClientSession::loginJson("u", "p", "6.1"), 1, &reply, TestWaits::answerMs));
    // The login reply may arrive before the host's snapshot counts the client, and that count
    // decides whether Busy is restarted.
    QVERIFY(QTest::qWaitFor([&] { return host.snapshot("Busy").clientCount() == 1; }, TestWaits::answerMs));

    // Watched, not compared by address: a restarted runtime may be
    // allocated where the one it replaces was.
    const QPointer<DBManager> busy = host.runtime("Busy");
    const QPointer<DBManager> idle = host.runtime("Idle");
    QVERIFY(busy && idle);
    // Lines such as "loaded Idle 1" were already printed at the first load, so later checks search
    // only what comes after this point.
    const int before = text.size();
    // The archives and "td" are checked right after this call without waiting, so it must not
    // return before the jobs are done. The restart of Idle may finish later and is waited for.
    host.dailyJob({"Busy", "Idle"});
    QStringList archives = QDir(app + "/Backup").entryList(QDir::Files);
    archives.sort();
    const QString date = QDate::currentDate().toString("yyyy-MM-dd");
    QCOMPARE(archives, (QStringList{"Busy_" + date + ".kbase", "Idle_" + date + ".kbase"}));
    QCOMPARE(td(app, "Busy"), QDate::currentDate().toString("yyyyMMdd"));
    // Idle's runtime is gone and a new one has loaded; Busy's still lives.
    QVERIFY(QTest::qWaitFor([&] { return idle.isNull() && text.mid(before).contains("loaded Idle 1"); }, 120000));
    QVERIFY(host.runtime("Idle"));
    QVERIFY(!busy.isNull());
    QCOMPARE(host.runtime("Busy"), busy.data());
    QVERIFY(!text.mid(before).contains("finished Busy"));
    // The monitor hears of each project's job once.
    const QRegularExpression jobLine("monitor Busy [0-9: -]+ Auto backup, recalc\n");
    QCOMPARE(text.mid(before).count(jobLine), 1);

    // Busy is served again: its client's keep-alive is acknowledged.
    Wire::Header h;
    h.code = 112;
    h.number = 2;
    h.clientId = client.clientId();
    QVERIFY(client.send(h, QByteArrayLiteral("ping")));
    // Packets with other codes may come first; only the acknowledgement, code 110, ends the wait.
    QVERIFY(client.next(&reply, TestWaits::answerMs,
                        [](const ClientSession::Packet &p) { return p.header.code == 110; }));
    host.stopAll();
    // The runtimes end on their own time. Waiting here keeps the host, stream and settings alive
    // until the last one is gone.
    QVERIFY(QTest::qWaitFor([&] { return host.runtimeNames().isEmpty(); }, 120000));
}

QTEST_MAIN(tst_dailyjob)
#include "tst_dailyjob.moc"
