/*
 * Tests the loading, locking and stopping of project databases, along with the structure reader,
 * the template and resource lookups and the paths of user fields. Helpers build small projects in
 * a temporary application folder, or the kivo-demo program fills it. Tests of a full load drive a
 * DBManager through Run, which keeps its signals as an ordered list of text events to compare.
 * Other tests run kivo-host as a process, use ProjectHost in this process, or call the parsing
 * classes directly. The tests share one application folder, whose Project subfolder is emptied
 * before each of them.
 */
#include "DBManager.h"
#include "TestWaits.h"
#include "KSqlite.h"
#include "FileThread.h"
#include "LanProject.h"
#include "MailSender.h"
#include "Logger.h"
#include "ProcessWait.h"
#include "ProjectFiles.h"
#include "ProjectHost.h"
#include "ProjectStructure.h"
#include "Settings.h"
#include "UsersObject.h"
#include "omForm.h"
#include "omObject.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSettings>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Compared whole with a monitor line in otherProcessHoldsDatabase, so a change to the message text
// in the manager has to be made here too.
const QString lockedByOther = QStringLiteral("Database is used by another application. Connection is impossible.");

using LanProject::field;
using LanProject::object;

// Users (1): login, password, role, city link; Cities (2): name; Numbers (3):
// a number first, so it cannot be a users object.
QJsonObject smallStructure()
{
    // Several expectations hang on these details. Two fields have sub 6, and field 2 is the one
    // expected as the password; Age and Comment are expected to be left out of the user captions;
    // City points to object 2, whose field with sub 1 completes the caption "City.Name".
    const QJsonArray ol{
        object(1, "Users", {field(1, 1, "Login", {{"sub", 1}}), field(2, 1, "Password", {{"sub", 6}}),
                            field(3, 1, "Secret note", {{"sub", 6}}), field(4, 8, "Role"), field(5, 10, "City", {{"oid", 2}}),
                            field(6, 9, "Code"), field(7, 2, "Age"), field(8, 1, "Comment", {{"sub", 2}})}),
        object(2, "Cities", {field(1, 20, "Heading"), field(2, 1, "Name", {{"sub", 1}})}, "Geo."),
        object(3, "Numbers", {field(1, 2, "Value"), field(2, 1, "Text", {{"sub", 1}})}),
    };
    // The doubled comma gives the sequence an empty item. The load has to drop it: the expected
    // order is "1", "2", "3" with no blank entry.
    return QJsonObject{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "1,2,,3"}, {"OL", ol}}}, {"VF", QJsonArray{}}};
}

QString json(const QJsonObject &o) { return LanProject::compact(o); }

// Makes missing parent folders first, so tests can name deep paths directly. A failed QVERIFY
// leaves only this helper: the failure is recorded, but the calling test goes on. The file is
// flushed and closed when the function returns.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A project folder in the application folder of the test.
void makeProject(const QString &app, const QString &name, const QString &structureText, bool chat = true)
{
    // The callback fills the project's database. A failed QVERIFY inside it returns from the
    // lambda alone, so the rest of the project is still written.
    LanProject::write(app, name, structureText, [](QSqlQuery &query) {
        QVERIFY(query.exec("CREATE TABLE t1 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 TEXT)"));
        QVERIFY(query.exec("INSERT INTO t1 (f1, f2) VALUES ('admin', 'admin')"));
    });
    // The unnamed QSettings is destroyed at the end of the statement, which writes the value to
    // disk before a manager can read the file.
    QSettings(app + "/Project/" + name + "/Kivo6_1.ini", QSettings::IniFormat).setValue("Properties/Chat", chat);
}

// Runs one project manager in a thread of its own, as the main window does,
// and records its signals in order.
class Run : public QObject
{
public:
    // The manager is made without a parent, since Qt refuses to move an object with a parent to
    // another thread. Both lambdas have this object as context, so they are queued to the test's
    // thread: events and loads need no lock, but change only while the test runs its event loop.
    // Everything is connected before load() starts the thread, so no signal is missed.
    Run(const QString &name, int usersOid = -1)
    {
        dbOwn properties;
        properties.number = 1;
        properties.name = name;
        properties.UsersObj = usersOid;
        manager = new DBManager(properties, fileStorage(), 0, &settings);
        manager->moveToThread(&thread);
        // The manager already belongs to the new thread, so threadStarted() runs there and not in
        // the test's thread. The string form of connect is checked only at run time.
        connect(&thread, SIGNAL(started()), manager, SLOT(threadStarted()));
        connect(manager, &DBManager::DbLoadFinished, this,
                [this](const QString &n, bool ok) { events << QStringLiteral("loaded %1 %2").arg(n).arg(ok); ++loads; });
        connect(manager, &DBManager::AddMonitorRecord, this, [this](const QString &n, const monitorRecord &r) {
            events << QStringLiteral("monitor %1 %2").arg(n, r.event);
            // The event is stored before this check, so a record with unexpected info still shows
            // up in the list.
            QVERIFY(r.info.isEmpty());
        });
    }
    ~Run() override { stop(); }

    // Monitor lines sent after the load result may still be on their way:
    // compare the events with QTRY_COMPARE.
    bool load()
    {
        thread.start();
        // True means that exactly one result has arrived, not that the project was loaded: a
        // refused project also gives true, with "loaded <name> 0" among the events. A second
        // result handled by then makes it false.
        return QTest::qWaitFor([this] { return loads > 0; }, 120000) && loads == 1;
    }
    void stop()
    {
        // Lets a test stop the manager early and the destructor call this again without effect.
        if (!manager)
            return;
        // The blocking call returns once preparingToDie() has finished in the manager's own
        // thread. It needs that thread's event loop to run the slot; without one the caller would
        // wait forever, hence the check for a thread that was never started.
        if (thread.isRunning())
            QMetaObject::invokeMethod(manager, "preparingToDie", Qt::BlockingQueuedConnection);
        // The thread must have ended before the delete, because the manager belongs to it and
        // could otherwise be handling an event while it is destroyed.
        thread.quit();
        thread.wait();
        delete manager;
        manager = nullptr;
    }

    // The manager holds a pointer to these settings. The destructor calls stop(), which deletes
    // the manager before any member goes away.
    Settings settings;
    QThread thread;
    DBManager *manager = nullptr;
    QStringList events;
    int loads = 0;
};

// "database is locked" from a second process reading the file.
QString otherProcessRead(const QString &db)
{
    // Needs the sqlite3 command line tool in the search path. Errors and normal output are joined,
    // so the caller gets either the lock message or the number of entries in the schema table,
    // such as "6".
    QProcess sqlite;
    sqlite.start("sqlite3", {db, "select count(*) from sqlite_master"});
    if (!ProcessWait::ended(sqlite, 20000))
        return "timeout";
    return QString::fromUtf8(sqlite.readAllStandardError() + sqlite.readAllStandardOutput()).trimmed();
}

// The system threads of this process, by id.
QSet<QString> systemThreads()
{
    // Linux shows one folder per live thread here, named by its id. A thread stays listed until
    // the system has really ended it, which is later than the moment its event loop returns.
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() before each test function and
// before each data row. A slot ending in _data supplies the rows for the slot of the same name.
class tst_dbmanager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void loadsDemoProject();
    void hostHoldsDatabase();
    void otherProcessHoldsDatabase();
    void structureChecks_data();
    void structureChecks();
    void formEntries();
    void missingProjectFiles_data();
    void missingProjectFiles();
    void chatOff();
    void resources();
    void templates();
    void usersObject();
    void userFieldPaths();
    void loadAppliesProxy();
    void stopEndsEveryThread();

private:
    // Deletes the folder with all its contents when the test object is destroyed.
    QTemporaryDir m_app;
};

void tst_dbmanager::initTestCase()
{
    // The driver is registered before the first database is opened, and the settings are pointed
    // at the temporary folder before any test reads or writes them.
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    Settings::setDirectory(m_app.path());
}

void tst_dbmanager::cleanupTestCase()
{
    Settings::setDirectory(QString());
}

void tst_dbmanager::init()
{
    // Only the projects are cleared. Files directly in the application folder, such as the
    // settings and text logs, survive from test to test, so a test that depends on them removes
    // them itself.
    QDir(m_app.filePath("Project")).removeRecursively();
    QDir().mkpath(m_app.filePath("Project"));
}

void tst_dbmanager::loadsDemoProject()
{
    QProcess demo;
    // Takes away the empty folder that init() has just made, so the demo program has to create the
    // whole path itself.
    QDir(m_app.filePath("Project")).removeRecursively();
    demo.start(KIVO_BIN_DIR "/kivo-demo", {m_app.path(), "--records", "50"});
    QVERIFY(ProcessWait::ended(demo, 60000));
    QCOMPARE(demo.exitCode(), 0);

    // Object 1 is given as the users object. The login, password and caption checks below depend
    // on it.
    Run run("Demo", 1);
    QVERIFY(run.load());
    // The load ends with the day's job: its monitor line comes before the load result.
    QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"monitor Demo Database loaded", "monitor Demo Auto backup, recalc", "loaded Demo 1"}), 120000);
    DBManager *m = run.manager;
    QVERIFY(m->isLoaded());
    // The tag follows from the number 1 that Run puts in the properties.
    QCOMPARE(m->projectTag(), QString("#1"));
    QCOMPARE(m->objectOrder(), (QStringList{"1", "3", "7", "12", "20"}));
    QCOMPARE(m->objects().size(), 5);
    QVERIFY(m->objectById(12));
    QVERIFY(!m->objectById(99));
    QVERIFY(m->structureText().startsWith("{"));
    // Two template sub-folders of Sales.Customers, templates directly in Orders.
    QCOMPARE(m->templateOwners(), (QStringList{"3", "3", "12"}));
    QCOMPARE(m->resourceIndex().keys(), QStringList{"logo.png"});
    QCOMPARE(m->loginFid(), 1);
    QCOMPARE(m->passwordFid(), 2);
    // Captions and paths are parallel lists: "Role" at index 2 belongs to "1||.3", field 3 of
    // table 1. "~f0" stands first, with field number 0.
    QCOMPARE(m->userCaptions(), (QStringList{"~f0", "Login", "Role"}));
    QCOMPARE(m->userFieldPaths(), (QStringList{"1||.0", "1||.1", "1||.3"}));

    const QString db = m_app.filePath("Project/Demo/Kivo6_1.kdb");
    // The lock has to last as long as the project is loaded, not just while a query runs. After
    // stop() the same read must succeed.
    QVERIFY(otherProcessRead(db).contains("database is locked"));
    QVERIFY(QFileInfo::exists(m_app.filePath("Project/Demo/Kivo6_1.chat")));
    QVERIFY(QFileInfo::exists(m_app.filePath("Project/Demo/Kivo6_1.log")));
    run.stop();
    QCOMPARE(otherProcessRead(db), QString("6"));   // five objects and the users' rights
}

void tst_dbmanager::hostHoldsDatabase()
{
    QDir(m_app.filePath("Project")).removeRecursively();
    QProcess demo;
    demo.start(KIVO_BIN_DIR "/kivo-demo", {m_app.path(), "--records", "20"});
    QVERIFY(ProcessWait::ended(demo, 60000));
    QCOMPARE(demo.exitCode(), 0);

    Settings::writeValue("Lg", "en");
    QProcess host;
    // Stopped however the test ends.
    const auto guard = qScopeGuard([&] {
        // The wait after the kill collects the process, so that it no longer runs when the
        // QProcess object is destroyed.
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            ProcessWait::ended(host, 10000);
        }
    });
    // Drops a log left by an earlier run, because the check at the end of this test looks at the
    // whole file.
    QFile::remove(m_app.filePath("Demo.log"));
    host.start(KIVO_BIN_DIR "/kivo-host", {m_app.path()});
    QVERIFY(host.waitForStarted(TestWaits::answerMs));
    // Collects the output over the whole life of the host. Each read takes the data out of the
    // process buffer, so the later searches rely on this copy.
    QByteArray output;
    // Also ends when the host has quit, so a host that fails early is reported at once by the
    // checks below, together with its output, and not after the full time limit.
    QVERIFY(QTest::qWaitFor([&] {
        host.waitForReadyRead(100);
        output += host.readAllStandardOutput();
        return output.contains("ready\n") || host.state() != QProcess::Running;
    }, TestWaits::answerMs));
    QVERIFY2(output.contains("loaded Demo 1\n"), output.constData());
    QVERIFY2(output.contains("loaded Open 1\n"), output.constData());
    QVERIFY(output.contains(" Project started\n"));
    QVERIFY(output.contains(" Database loaded\n"));
    // The projects start serving one by one after their loads: "serving"
    // comes once every one has bound its ports, and once only.
    QVERIFY(QTest::qWaitFor([&] {
        host.waitForReadyRead(100);
        output += host.readAllStandardOutput();
        return output.contains("\nserving\n") || host.state() != QProcess::Running;
    }, 30000));
    // The line breaks on both sides make this match a whole line and not a word inside another
    // message.
    const int serving = output.indexOf("\nserving\n");
    QVERIFY2(serving > 0, output.constData());
    for (const char *project : {"Demo", "Open"}) {
        // The line with a project's ports has to be printed before "serving". The trailing " dtls
        // " makes sure the project name is matched in full.
        const int ports = output.indexOf(QByteArray("ports ") + project + " dtls ");
        QVERIFY2(ports > 0 && ports < serving, output.constData());
    }

    const QString db = m_app.filePath("Project/Demo/Kivo6_1.kdb");
    QVERIFY(otherProcessRead(db).contains("database is locked"));

    host.terminate(); // SIGTERM: the host stops its projects and ends
    QVERIFY(ProcessWait::ended(host, 120000));
    // Reads what was printed during the shutdown. The "finished" line and the final count of
    // "serving" lines need this last part.
    output += host.readAllStandardOutput();
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QVERIFY(output.contains("finished Demo\n"));
    QCOMPARE(output.count("\nserving\n"), 1);
    QCOMPARE(otherProcessRead(db), QString("6"));   // five objects and the users' rights
    // Without the "log" option the start writes no title line to the text log.
    QFile textLog(m_app.filePath("Demo.log"));
    // A missing log passes as well; only a readable file with the title line in it fails.
    QVERIFY(!textLog.open(QIODevice::ReadOnly) || !textLog.readAll().contains("Kivo manager"));
}

void tst_dbmanager::otherProcessHoldsDatabase()
{
    makeProject(m_app.path(), "Held", json(smallStructure()));
    const QString db = m_app.filePath("Project/Held/Kivo6_1.kdb");
    QProcess holder;
    const auto guard = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            ProcessWait::ended(holder, 10000);
        }
    });
    holder.start("sqlite3", {db});
    QVERIFY(holder.waitForStarted(TestWaits::answerMs));
    // In exclusive locking mode SQLite keeps the file lock after COMMIT, until the connection
    // closes or the mode is changed. The empty transaction is what takes the lock. The final
    // select prints "held" only after the statements before it have run, which tells the test that
    // the lock is in place.
    holder.write("PRAGMA locking_mode = EXCLUSIVE;\nBEGIN EXCLUSIVE;\nCOMMIT;\nselect 'held';\n");
    QVERIFY(QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("held"); }, 120000));

    {
        // The inner block stops and deletes the manager while the other process still holds the
        // lock, so the shutdown after a refused load is exercised too.
        Run run("Held");
        QVERIFY(run.load());
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"monitor Held " + lockedByOther, "loaded Held 0", "monitor Held Project is locked"}), 120000);
        QVERIFY(!run.manager->isLoaded());
    }
    // End of input makes the sqlite3 shell quit, which releases the lock.
    holder.closeWriteChannel();
    QVERIFY(ProcessWait::ended(holder, 120000));
}

void tst_dbmanager::structureChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QStringList>("order");
    // One object is changed step by step, so each of the first rows differs from the valid
    // structure only in "ver".
    QJsonObject s = smallStructure();
    QTest::newRow("ver 6.1") << json(s) << true << QStringList{"1", "2", "3"};
    // A null version is accepted, while a missing key, tested further down, is refused. The reader
    // has to tell the two apart.
    s.insert("ver", QJsonValue::Null);
    QTest::newRow("ver null") << json(s) << true << QStringList{"1", "2", "3"};
    s.insert("ver", "6.0");
    QTest::newRow("ver 6.0") << json(s) << false << QStringList();
    // Equal to 6.1 as a number but refused: the version counts as text. For the same reason the
    // JSON number 6.1 in the next row fails.
    s.insert("ver", "6.10");
    QTest::newRow("ver 6.10") << json(s) << false << QStringList();
    s.insert("ver", 6.1);
    QTest::newRow("ver as number") << json(s) << false << QStringList();
    s.remove("ver");
    QTest::newRow("ver missing") << json(s) << false << QStringList();

    QJsonObject noSeq = smallStructure();
    // QJsonObject hands out copies, so the changed inner object has to be put back with insert()
    // before it has any effect.
    QJsonObject oo = noSeq.value("OO").toObject();
    oo.remove("seq");
    noSeq.insert("OO", oo);
    // The reverse of "ver": without the key the project loads with an empty order, but a null
    // value makes the load fail.
    QTest::newRow("seq missing") << json(noSeq) << true << QStringList();
    oo.insert("seq", QJsonValue::Null);
    noSeq.insert("OO", oo);
    QTest::newRow("seq null") << json(noSeq) << false << QStringList();

    QJsonObject noObjects = smallStructure();
    noObjects.insert("OO", QJsonObject{{"seq", "1"}, {"OL", QJsonArray{}}});
    noObjects.insert("VF", QJsonArray{QJsonObject{{"t", 1}, {"id", 1}, {"n", "Card"}, {"oid", 1}}});
    QTest::newRow("forms without objects") << json(noObjects) << false << QStringList();
    // The closing brace is missing, so the text cannot be parsed.
    QTest::newRow("not json") << QString("{\"ver\":\"6.1\"") << false << QStringList();
    QTest::newRow("empty file") << QString("") << false << QStringList();
    // A null string, kept as a row apart from the empty one above.
    QTest::newRow("no file") << QString() << false << QStringList();
}

void tst_dbmanager::structureChecks()
{
    QFETCH(QString, text);
    QFETCH(bool, loads);
    QFETCH(QStringList, order);
    // The name "S" can serve all rows because init() empties the projects folder before each one.
    makeProject(m_app.path(), "S", text);
    Run run("S");
    QVERIFY(run.load());
    // The order of events differs by outcome. On success the monitor lines come before the load
    // result; on failure the result comes first and the reason follows. The order of objects is
    // compared only for rows that load.
    if (loads) {
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"monitor S Database loaded", "monitor S Auto backup, recalc", "loaded S 1"}), 120000);
        QCOMPARE(run.manager->objectOrder(), order);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"loaded S 0", "monitor S Failed to load structure"}), 120000);
    }
    // "_resource" is made by the structure load in either case.
    QVERIFY(QFileInfo(m_app.filePath("Project/S/_resource")).isDir());
}

void tst_dbmanager::formEntries()
{
    QJsonObject s = smallStructure();
    s.insert("VF", QJsonArray{
                       QJsonObject{{"t", 1}, {"id", 1}, {"n", "Card"}, {"oid", 1}},
                       QJsonObject{{"t", 7}, {"id", 2}, {"n", "Unknown kind"}, {"oid", 1}},
                       QJsonObject{{"t", 0}, {"id", 3}, {"n", "Kind zero"}},
                       QJsonObject{{"t", 2}, {"n", "No id"}},
                       QJsonObject{{"t", 2}, {"id", 4}, {"n", ""}},
                       QJsonObject{{"id", 5}, {"n", "No kind"}},
                       QJsonObject{{"t", 6}, {"id", 6}, {"n", "Notice"}, {"oid", 1}},
                       // A number given as text reads as 0: a form with id 0 on object 0.
                       QJsonObject{{"t", 2}, {"id", "8"}, {"n", "Text id"}, {"oid", "1"}},
                       QJsonObject{{"t", "1"}, {"id", 9}, {"n", "Text kind"}},
                   });
    // Reads the structure directly, with no manager, thread or database.
    ProjectStructure structure;
    QCOMPARE(structure.read(json(s)), ProjectStructure::Ok);
    // Of the nine entries, "Card", "Notice" and "Text id" remain. Kinds 7 and 0, a missing kind, a
    // missing id and an empty name are each refused. "Text kind" goes too, as its "1" reads as
    // kind 0.
    QCOMPARE(structure.forms.size(), 3);
    QVERIFY(structure.formById(1));
    QVERIFY(structure.formById(6));
    QVERIFY(!structure.formById(2));
    // The id "8" was not converted: the form is found under 0 instead. An id of the wrong type is
    // therefore kept, unlike a missing one.
    QVERIFY(!structure.formById(8));
    const omForm *textId = structure.formById(0);
    QVERIFY(textId);
    QCOMPARE(textId->n, QString("Text id"));
    QCOMPARE(textId->oid, 0);
    QCOMPARE(structure.objects.size(), 3);
    // A second read replaces everything.
    QCOMPARE(structure.read(json(smallStructure())), ProjectStructure::Ok);
    QCOMPARE(structure.forms.size(), 0);
    QCOMPARE(structure.objects.size(), 3);
}

void tst_dbmanager::missingProjectFiles_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("database");
    QTest::newRow("no project folder") << false << false;
    QTest::newRow("no database") << true << false;
}

void tst_dbmanager::missingProjectFiles()
{
    QFETCH(bool, folder);
    QFETCH(bool, database);
    if (folder) {
        makeProject(m_app.path(), "M", json(smallStructure()));
        // Leaves a project with its structure and settings but no database file.
        if (!database)
            QVERIFY(QFile::remove(m_app.filePath("Project/M/Kivo6_1.kdb")));
    }
    Run run("M");
    QVERIFY(run.load());
    QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"loaded M 0", "monitor M Failed to load project"}), 120000);
    // Nothing lands in the projects folder in place of the missing project.
    QStringList expected;
    if (folder)
        expected << "M";
    // The listing covers files as well as folders, so a stray database or log created in the
    // projects folder would fail the comparison.
    QCOMPARE(QDir(m_app.filePath("Project")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), expected);
}

void tst_dbmanager::chatOff()
{
    makeProject(m_app.path(), "C", json(smallStructure()), false);
    Run run("C");
    QVERIFY(run.load());
    // After a successful load the result is the last event, so no further wait is needed here.
    QCOMPARE(run.events.last(), QString("loaded C 1"));
    // The counterpart of loadsDemoProject, where this file has to exist.
    QVERIFY(!QFileInfo::exists(m_app.filePath("Project/C/Kivo6_1.chat")));
}

void tst_dbmanager::resources()
{
    const QString dir = m_app.filePath("Project/R/_resource");
    // The size limit lies between these two files: 65535 bytes are accepted and 65536 are not.
    writeFile(dir + "/max.png", QByteArray(65535, 'p'));
    writeFile(dir + "/over.png", QByteArray(65536, 'p'));
    // The index also has to leave out names starting with "~", the gif and anything in a
    // subfolder, while "JPG" in capitals counts like lower case.
    writeFile(dir + "/~preview.png", "p");
    writeFile(dir + "/photo.jpeg", "j");
    writeFile(dir + "/photo2.JPG", "j");
    writeFile(dir + "/anim.gif", "g");
    writeFile(dir + "/sub/inner.png", "p");
    {
        QFile max(dir + "/max.png");
        // ReadWrite opens the file without emptying it, and setFileTime() needs an open file. The
        // inner block closes it again before the index is read.
        QVERIFY(max.open(QIODevice::ReadWrite));
        QVERIFY(max.setFileTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 3)), QFileDevice::FileModificationTime));
    }
    const QMap<QString, QString> index = ProjectFiles::resourceIndex(QDir(dir));
    QCOMPARE(index.keys(), (QStringList{"max.png", "photo.jpeg", "photo2.JPG"}));
    // The value is the local modification time as year, month, day, hour, minute and second,
    // padded with zeros: 4 March 2026, 09:05:03 becomes 20260304090503.
    QCOMPARE(index.value("max.png"), QString("20260304090503"));

    // A load makes a missing "_resource" and finds it empty.
    makeProject(m_app.path(), "E", json(smallStructure()));
    Run run("E");
    QVERIFY(run.load());
    QVERIFY(QFileInfo(m_app.filePath("Project/E/_resource")).isDir());
    QVERIFY(run.manager->resourceIndex().isEmpty());
}

void tst_dbmanager::templates()
{
    ProjectStructure structure;
    QJsonObject s = smallStructure();
    QJsonObject oo = s.value("OO").toObject();
    QJsonArray ol = oo.value("OL").toArray();
    // The prefix "../" and the name "Escape" together lead out of the project folder. Object 4
    // must not appear in the result, although a template lies at that place.
    ol.append(object(4, "Escape", {field(1, 1, "Name")}, "../"));
    oo.insert("OL", ol);
    s.insert("OO", oo);
    s.insert("VF", QJsonArray{QJsonObject{{"t", 1}, {"id", 9}, {"n", "Card"}, {"oid", 1}, {"pr", "F."}}});
    QCOMPARE(structure.read(json(s)), ProjectStructure::Ok);
    // The project is a subfolder of this directory, so that even the path leading out of it stays
    // inside the temporary folder.
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("p"));
    const QDir project(tmp.filePath("p"));
    writeFile(project.filePath("Users/a.dot"), "t");             // directly: once
    writeFile(project.filePath("Users/sub/ignored.xlt"), "t");   // not looked at
    writeFile(project.filePath("Geo.Cities/one/a.ots"), "t");    // two sub-folders: twice
    writeFile(project.filePath("Geo.Cities/two/b.OFT"), "t");
    writeFile(project.filePath("Geo.Cities/three/readme.txt"), "t");
    QDir().mkpath(project.filePath("Numbers"));                  // empty: nothing
    writeFile(project.filePath("F.Card/x.xltm"), "t");           // a form's folder
    writeFile(tmp.filePath("Escape/evil.dot"), "t");             // outside the project folder
    // A folder is named by prefix plus name, as in "Geo." and "Cities". Object 2 is listed once
    // for each subfolder holding a template, so "three" with its text file adds nothing. Form 9
    // follows the objects, and "OFT" shows that the case of the extension does not matter.
    QCOMPARE(ProjectFiles::templateOwners(project, structure.objects, structure.forms),
             (QStringList{"1", "2", "2", "9"}));
}

void tst_dbmanager::usersObject()
{
    ProjectStructure structure;
    QCOMPARE(structure.read(json(smallStructure())), ProjectStructure::Ok);
    UsersObject users;
    users.set(1, structure);
    QCOMPARE(users.oid, 1);
    QCOMPARE(users.loginFid, 1);
    QCOMPARE(users.passwordFid, 2);
    // The password, the second field with sub 6, the number and the comment are left out. The link
    // is shown as its own caption plus that of the linked object's main field.
    QCOMPARE(users.captions, (QStringList{"~f0", "Login", "Role", "City.Name", "Code"}));
    // Each path is a table, "||." and a field id. The link City is field 5 of table 1, followed
    // after a comma by field 2 of table 2: "1||.5||,2||.2".
    QCOMPARE(users.paths, (QStringList{"1||.0", "1||.1", "1||.4", "1||.5||,2||.2", "1||.6"}));

    // The same object is used again, so set() has to clear the results of the previous call. The
    // id 3 is kept even though no login field is found.
    users.set(3, structure); // first field is a Number
    QCOMPARE(users.oid, 3);
    QCOMPARE(users.loginFid, -1);
    QCOMPARE(users.passwordFid, -1);
    QVERIFY(users.captions.isEmpty());
    QVERIFY(users.paths.isEmpty());

    // Here the id itself becomes -1, which sets an unknown object apart from one that merely has
    // no login.
    users.set(42, structure); // no such object
    QCOMPARE(users.oid, -1);
    QVERIFY(users.captions.isEmpty());
}

void tst_dbmanager::userFieldPaths()
{
    // A link table (type 2) names its table after its two in-link objects.
    const QJsonArray ol{
        object(7, "Products", {field(1, 20, "Label"), field(2, 23, "Paint")}),
        object(3, "Customers", {field(1, 1, "Name", {{"sub", 1}})}),
        object(20, "Pairs", {field(1, 10, "Product", {{"oid", 7}, {"in_link", 0}}),
                             field(2, 10, "Customer", {{"oid", 3}, {"in_link", true}}), field(3, 2, "Qty"),
                             field(4, 10, "Ghost", {{"oid", 99}})}, QString(), 2),
        object(21, "Broken pair", {field(1, 10, "Only", {{"oid", 7}, {"in_link", 1}}), field(2, 2, "Qty")}, QString(), 2),
    };
    ProjectStructure structure;
    // Neither "seq" nor "VF" is given, and the structure still has to be accepted.
    QCOMPARE(structure.read(json({{"ver", "6.1"}, {"OO", QJsonObject{{"OL", ol}}}})), ProjectStructure::Ok);
    const omObject *pairs = structure.objectById(20);
    // Both in-link fields count, even the one whose in_link is 0. The table is named "3_7", with 3
    // first although the link to object 7 comes first in the field list.
    QCOMPARE(UsersObject::fieldPath(pairs, omObject::fieldById(pairs, 3), structure), QString("3_7||.3"));
    // Products has no main field: a link to it has no path.
    QCOMPARE(UsersObject::fieldPath(pairs, omObject::fieldById(pairs, 1), structure), QString());
    // Starts at field 2 of the link table and goes on to field 1 of Customers, its main field.
    QCOMPARE(UsersObject::fieldPath(pairs, omObject::fieldById(pairs, 2), structure), QString("3_7||.2||,3||.1"));
    // The linked object 99 does not exist, so there is nothing the path could lead to.
    QCOMPARE(UsersObject::fieldPath(pairs, omObject::fieldById(pairs, 4), structure), QString());
    const omObject *broken = structure.objectById(21);
    // With one in-link object the table has no name, so even a plain number field gets no path.
    QCOMPARE(UsersObject::fieldPath(broken, omObject::fieldById(broken, 2), structure), QString());
    QCOMPARE(UsersObject::fieldCaption(omObject::fieldById(pairs, 2), structure), QString("Customer.Name"));
    // The first field of the linked object that is not a Label names it.
    QCOMPARE(UsersObject::fieldCaption(omObject::fieldById(pairs, 1), structure), QString("Product.Paint"));
}


// Loading the projects makes the settings' proxy the program's proxy, read
// again from the file each time.
void tst_dbmanager::loadAppliesProxy()
{
    const QString ini = m_app.filePath("Kivo6_1.ini");
    {
        // The block destroys the QSettings object, which writes the file, before Settings reads
        // it.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue("ProxyType", 3);
        file.setValue("ProxyHost", "proxy.lan");
        file.setValue("ProxyPort", 3128);
        file.setValue("ProxyLogin", "op");
    }
    Settings settings;
    settings.load();
    QString text;
    QTextStream out(&text);
    ProjectHost host(&settings, out);
    host.loadProjects();
    QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), QString("proxy.lan"));
    QCOMPARE(proxy.port(), quint16(3128));
    QCOMPARE(proxy.user(), QString("op"));

    // Only the file changes; settings.load() is not called again. The new type can take effect
    // only if loadProjects() reads the file itself.
    QSettings(ini, QSettings::IniFormat).setValue("ProxyType", 2);
    host.loadProjects();
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    // The host name is still in the file, but must not reach the program's proxy once the type
    // says no proxy.
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString());
    // init() does not clear this file, and the next test loads its settings from the same folder.
    QFile::remove(ini);
}

// A process may end as soon as its parts are stopped: by then each of their
// threads has ended in the system too, its thread-local teardown (OpenSSL's
// per-thread state among it) done, not only its event loop left.
void tst_dbmanager::stopEndsEveryThread()
{
    QDir(m_app.filePath("Project")).removeRecursively();
    QProcess demo;
    demo.start(KIVO_BIN_DIR "/kivo-demo", {m_app.path(), "--records", "20"});
    QVERIFY(ProcessWait::ended(demo, 60000));
    QCOMPARE(demo.exitCode(), 0);

    // The set of threads each round has to return to.
    const QSet<QString> before = systemThreads();
    for (int round = 0; round < 4; ++round) {
        {
            FileThread files(m_app.filePath("Project"));
            QVERIFY(files.port() != 0);
            // Taken with the file thread already running, so the difference after stopAll() shows
            // only threads started since then.
            const QSet<QString> withFiles = systemThreads();
            Settings settings;
            settings.load();
            QString text;
            QTextStream out(&text);
            ProjectHost host(&settings, out);
            host.setFileServerPort(files.port());
            QVERIFY(host.loadProjects());
            QVERIFY2(QTest::qWaitFor([&] { return text.contains("\nserving\n"); }, 120000), qPrintable(text));
            host.stopAll();
            // Compared at once, without a wait: stopAll() itself has to wait until the threads
            // have ended.
            const QSet<QString> left = systemThreads() - withFiles;
            QVERIFY2(left.isEmpty(), qPrintable(QStringList(left.values()).join(' ') + '\n' + text));
        }
        // The host and the file thread are gone by now. The sets must be equal, so a leftover
        // thread fails the test, and the message names its id.
        QVERIFY2(systemThreads() == before, qPrintable(QStringList((systemThreads() - before).values()).join(' ')));
        {
            // Created and destroyed at once, so its destructor must cope with a sender that has
            // barely started and leave no thread behind.
            MailSender mail;
        }
        QVERIFY2(systemThreads() == before, qPrintable(QStringList((systemThreads() - before).values()).join(' ')));
    }
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(tst_dbmanager)
#include "tst_dbmanager.moc"
