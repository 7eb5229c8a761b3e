/*
 * Drives a real MainWindow as a user would, finding widgets by object name and calling its slots
 * by name, then reads the results back from tables, line edits and child processes. Each test
 * works in its own temporary folder, which must be handed to Settings before the window is built;
 * the tests that need projects get them from makeDemo. Work that finishes later, such as loading,
 * docking and client logins, is polled with long timeouts, while slots called directly are checked
 * at once. The translator and helper are shared by the whole run. The file chooser is replaced by
 * a hook, and modal dialogs are answered through onNextModal, which has to be armed before the
 * dialog opens.
 */
#include "RelayDoubleProcess.h"
#include "ProcessWait.h"

#include "KSqlite.h"
#include "Logger.h"
#include "MainWindow.h"
#include "monitorRecord.h"
#include "ProjectHost.h"
#include "Screenshots.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

// The main window over real projects: the listing and its states, the
// details and the context menu, and, docked at the relay double with real
// clients, the monitor, the users table, messages, disconnection and the log.

namespace {

quint16 freeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        const quint16 port = probe.localPort();
        // The probe has to let go first, because the next socket binds the very same address and
        // port.
        probe.close();
        QUdpSocket a, b;
        if (a.bind(QHostAddress(QStringLiteral("127.0.0.1")), port)
            && b.bind(QHostAddress(QStringLiteral("127.0.0.2")), port))
            return port;
    }
    return 0;
}

// Creates the folder with its missing parents and replaces any ini file already there.
void writeProjectIni(const QString &folder, const QByteArray &text)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("Kivo6_1.ini")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

// Gives one text per row, with an empty string where a cell has no item, so that an index in the
// list is also a row number. The log check at the end of the docked test relies on this.
QStringList column(QTableWidget *table, int col)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, col) ? table->item(row, col)->text() : QString());
    return texts;
}

// Finds a project by the exact, case-sensitive text of column 3, which keeps "A" and "a" apart.
// Returns -1 when no row has the name.
int rowOf(QTableWidget *table, const QString &name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 3) && table->item(row, 3)->text() == name)
            return row;
    }
    return -1;
}

// Runs a function once the next modal dialog is up.
void onNextModal(std::function<void(QWidget *)> act)
{
    // The timer fires only when an event loop runs, which is normally the dialog's own loop while
    // the call that opened it is still blocked. So this must be called before that call. After 200
    // rounds without a dialog the function receives null and has to check for it.
    QTimer::singleShot(0, [act] {
        QWidget *modal = nullptr;
        for (int i = 0; i < 200 && !modal; ++i) {
            QCoreApplication::processEvents();
            modal = QApplication::activeModalWidget();
        }
        act(modal);
    });
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before them and
// cleanupTestCase after. A failed check returns from the current slot at once, skipping the rest
// of it.
class tst_mainview : public QObject
{
    Q_OBJECT

private:
    // Both objects are owned here: created in initTestCase and deleted in cleanupTestCase, so they
    // outlive every window the tests build.
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;

    // An application folder with kivo-demo's projects "Demo" and "Open".
    bool makeDemo(QTemporaryDir &app, quint16 udpPort)
    {
        // The demo program must have ended before its ini file is edited below, so that the two do
        // not write it at the same time. A timeout or a non-zero exit code makes the whole set-up
        // fail.
        QProcess demo;
        demo.start(QStringLiteral(KIVO_BIN_DIR "/kivo-demo"), {app.path()});
        if (!ProcessWait::ended(demo, 60000) || demo.exitCode() != 0)
            return false;
        // The values are on disk at the latest when this object is destroyed on return, which is
        // before any caller builds its window.
        QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        file.setValue(QStringLiteral("udp"), udpPort);
        file.setValue(QStringLiteral("wait"), 1);
        file.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
        Settings::setDirectory(app.path());
        return true;
    }

private slots:
    // Runs once before the tests. The English translator is set up ahead of any window, since the
    // tests compare English texts.
    void initTestCase()
    {
        translator = new Translator(QStringLiteral("en"));
        translator->init();
        helper = new usefulFunctions;
        KSqlite::registerDriver();
    }

    // Undoes the state that is global to the process, then deletes the shared objects in the
    // reverse order of their creation.
    void cleanupTestCase()
    {
        qApp->setStyleSheet(QString());
        Settings::setDirectory(QString());
        delete helper;
        delete translator;
    }

    void projectsListedInOrderWithTheirState()
    {
        QTemporaryDir app;
        QVERIFY(makeDemo(app, freeUdpPort()));
        const QString projects = QDir(app.path()).filePath(QStringLiteral("Project"));
        // Listed but without a database: their loads fail.
        for (const char *name : {"b", "A", "a"})
            writeProjectIni(QDir(projects).filePath(QString::fromLatin1(name)), "[Properties]\nType=2\n");
        // Three entries that must stay out of the list: a project of another Type, an ini file
        // with no Type, and a plain file where a folder is expected.
        writeProjectIni(QDir(projects).filePath(QStringLiteral("x")), "[Properties]\nType=1\n");
        writeProjectIni(QDir(projects).filePath(QStringLiteral("none")), "[Properties]\nPageSize=3\n");
        QFile(QDir(projects).filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);

        MainWindow window;
        window.show();
        window.startUp();
        QCOMPARE(window.windowTitle(), QStringLiteral("Kivo manager 6.1.3"));
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        // The order goes by character code, capitals first: A (65), D (68), O (79), a (97), b
        // (98). Sorting without regard to case would put "a" next to "A".
        QCOMPARE(column(table, 3), (QStringList{"A", "Demo", "Open", "a", "b"}));
        // Loading goes on after startUp returns, and the state icons are final only once the host
        // has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!window.host()->isLoading(), 120000);
        // The icon's resource path is kept under UserRole, which can be compared where a QIcon
        // cannot. The row is looked up on each call, so the lambda still holds after a refresh.
        auto baseIcon = [&](const QString &name) { return table->item(rowOf(table, name), 0)->data(Qt::UserRole).toString(); };
        for (const char *failed : {"A", "a", "b"})
            QCOMPARE(baseIcon(QString::fromLatin1(failed)), QStringLiteral(":/tool/img/tool/cancel.png"));
        QCOMPARE(baseIcon("Demo"), QStringLiteral(":/ctrl/img/ctrl/ok.png"));
        QCOMPARE(baseIcon("Open"), QStringLiteral(":/ctrl/img/ctrl/ok.png"));
        QCOMPARE(table->columnWidth(0), 32);
        // Headers sized to their texts.
        QVERIFY(table->columnWidth(3) >= table->horizontalHeader()->sectionSizeHint(3));

        // The first project is selected; another selection shows its details.
        QCOMPARE(window.selectedProject(), QStringLiteral("A"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineName"))->text(), QStringLiteral("A"));
        table->selectRow(rowOf(table, "Demo"));
        QCOMPARE(window.selectedProject(), QStringLiteral("Demo"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineBase"))->text(), QStringLiteral("connected"));
        // No relay double runs in this test, so the project's database is connected while its host
        // is not.
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineHost"))->text(), QStringLiteral("disconnected"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("storageEdit"))->text(), QStringLiteral("local drive"));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineIdleTimeout"))->text(), QStringLiteral("60"));
        // The monitor keeps every project's lines and shows the selected one's, newest first.
        auto *monitor = window.findChild<QTableWidget *>(QStringLiteral("tbl_Monitor"));
        // The table is newest first and monitorLines is oldest first: the bottom row is the start
        // of the project, and row 0 matches the last line of the list.
        QVERIFY(monitor->rowCount() >= 2);
        QCOMPARE(monitor->item(monitor->rowCount() - 1, 2)->text(), QStringLiteral("Project started"));
        QCOMPARE(monitor->item(0, 2)->text(), window.monitorLines("Demo").last().event);
        // A line longer than its column keeps its whole text as a tool tip, both
        // when the monitor is filled and when a line arrives while shown.
        monitorRecord longLine;
        longLine.timeStamp = QDateTime::currentDateTime();
        // The prefix has 22 characters, so the text is 322 long.
        longLine.info = QStringLiteral("Bind UDP port failed: ") + QString(300, QLatin1Char('x'));
        longLine.event = QStringLiteral("the reason at the end");
        window.addMonitorRecord(QStringLiteral("Demo"), longLine);
        QVERIFY(monitor->columnWidth(1) > 0 || monitor->isColumnHidden(1));
        QCOMPARE(monitor->item(0, 1)->toolTip(), longLine.info);
        QCOMPARE(monitor->item(0, 2)->toolTip(), longLine.event);
        // Selecting another project and coming back fills the monitor anew. The checks above
        // covered a line arriving while its project was shown.
        table->selectRow(rowOf(table, "a"));
        table->selectRow(rowOf(table, "Demo"));
        QCOMPARE(monitor->item(0, 1)->toolTip(), longLine.info);
        for (int row = 0; row < monitor->rowCount(); ++row) {
            for (int col = 0; col < 3; ++col) {
                const QTableWidgetItem *cell = monitor->item(row, col);
                QVERIFY(cell);
                QCOMPARE(cell->toolTip(), cell->text());
            }
        }

        // The context menu follows the row under the cursor.
        auto menuFor = [&](const QString &name) {
            const QRect rect = table->visualItemRect(table->item(rowOf(table, name), 3));
            QMetaObject::invokeMethod(table, "customContextMenuRequested", Q_ARG(QPoint, rect.center()));
            auto *menu = window.findChild<QMenu *>(QStringLiteral("projectMenu"));
            const bool shown = menu->isVisible();
            menu->hide();
            return QPair<bool, QPair<bool, bool>>(
                shown, {window.findChild<QAction *>(QStringLiteral("launchAction"))->isEnabled(),
                        window.findChild<QAction *>(QStringLiteral("stopAction"))->isEnabled()});
        };
        const auto loadedNotLinked = menuFor("Open");
        QVERIFY(loadedNotLinked.first);
        // A loaded project that is not linked can be both launched and stopped. Project "a", whose
        // load failed, has nothing to stop, so only launch is offered.
        QCOMPARE(loadedNotLinked.second, qMakePair(true, true));
        QCOMPARE(menuFor("a").second, qMakePair(true, false));

        // A refresh keeps the runtimes and their icons.
        QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("btn_Refresh")), Qt::LeftButton);
        QCOMPARE(column(table, 3), (QStringList{"A", "Demo", "Open", "a", "b"}));
        QVERIFY(window.host()->hasRuntime("Open"));
        QCOMPARE(baseIcon("Open"), QStringLiteral(":/ctrl/img/ctrl/ok.png"));

        // Without a tray, closing with runtimes minimises; it neither quits nor hides.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // close() returns false when the window refuses its close event.
        QVERIFY(!window.close());
        QVERIFY(!window.isHidden());

        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("main-en.png"))));

        // Stopping the selected project clears its icons and says so.
        table->selectRow(rowOf(table, "Demo"));
        // The window lives in this thread, so the slot runs before invokeMethod returns and its
        // effects can be checked straight away.
        QMetaObject::invokeMethod(&window, "stopSelectedDatabase");
        QVERIFY(!window.host()->hasRuntime("Demo"));
        QVERIFY(table->item(rowOf(table, "Demo"), 0)->icon().isNull());
        QCOMPARE(monitor->item(0, 2)->text(), QStringLiteral("Project stopped"));
        // Closing is refused while runtimes remain, so they are stopped first and the same call
        // now succeeds.
        window.host()->stopAll();
        QVERIFY(window.close());
    }

    void logFillColoursAndCsvExport()
    {
        QTemporaryDir app;
        Settings::setDirectory(app.path());
        {
            // The inner block destroys the QSettings object, and so writes the language to disk,
            // before the window is built.
            QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
        }
        MainWindow window;
        // The log text carries dates as Julian day numbers; this one is 2461376. It replaces %1 in
        // all four records.
        const qint64 day = QDate(2026, 12, 1).toJulianDay();
        // Rows: a removal, a record created, an entry of only a date, one with ";" and a quote.
        const QString data = QStringLiteral("4||,%1||,10:00||,1003||,PC||,ivan||,o||,k||,d||,1.2.3.4||,0||:"
                                            "3||,%1||,09:00||,9||,PC||,ivan||,o||,k||,d||,1.2.3.4||,2||:"
                                            "2||,%1||:"
                                            "1||,%1||,08:00||,2||,PC||,a;b \"c\"||,o||,k||,d||,1.2.3.4||,0")
                                 .arg(day);
        // Fields are separated by "||," and records by "||:". The first field is the entry's id,
        // kept under UserRole in column 0, and each later one lands one column to the left of its
        // position: counting from 0, the action code 1003 is field 3 and shows in column 2.
        window.fillLog(data);
        auto *log = window.findChild<QTableWidget *>(QStringLiteral("tbl_Log"));
        QCOMPARE(log->rowCount(), 4);
        QCOMPARE(log->item(0, 2)->text(), Util::actionName(1003));
        // The fill follows the action code: 1003 and 2 each have a colour, while 9 in the second
        // row has none.
        QCOMPARE(log->item(0, 0)->data(Qt::BackgroundRole).toString(), QStringLiteral("#aaBB8FCE"));
        // A last field of 0 is shown as an empty cell; the 2 in the next row is shown as it is.
        QCOMPARE(log->item(0, 9)->text(), QString());
        QVERIFY(!log->item(1, 0)->data(Qt::BackgroundRole).isValid());
        QCOMPARE(log->item(1, 9)->text(), QStringLiteral("2"));
        QCOMPARE(log->item(3, 0)->data(Qt::BackgroundRole).toString(), QStringLiteral("#aa82E0AA"));
        // The record of only an id and a date ends early, and its remaining cells get no item at
        // all, so code reading this table must expect null.
        QCOMPARE(log->item(2, 1), nullptr);
        QCOMPARE(log->item(0, 0)->data(Qt::UserRole).toInt(), 4);
        // Column 10 has no title and is one pixel wide. It is not part of the data: the exported
        // lines below have ten fields, for columns 0 to 9.
        QCOMPARE(log->horizontalHeaderItem(10)->text(), QString());
        QCOMPARE(log->columnWidth(10), 1);
        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("log-en.png"))));

        const QString target = QDir(app.path()).filePath(QStringLiteral("out/log.csv"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QString proposed;
        // Stands in for the file dialog and records the path it was offered. It refers to local
        // variables, so it must not be called once they are gone; the hook is cleared at the end
        // of the test.
        MainWindow::chooseSaveFile = [&](QWidget *, const QString &, const QString &path, const QString &) {
            proposed = path;
            return target;
        };
        window.findChild<QTableWidget *>(QStringLiteral("tbl_Log"));
        QMetaObject::invokeMethod(&window, "exportLog");
        // The proposed name carries today's date as both start and end, not the date of the
        // entries in the table.
        QCOMPARE(QFileInfo(proposed).fileName(),
                 QStringLiteral("log_%1-%1.csv").arg(QDate::currentDate().toString(helper->dateFormat)));
        // The folder remembered is that of the file actually chosen, not of the one proposed.
        QCOMPARE(Settings::readValue(QStringLiteral("LP")), QFileInfo(target).absolutePath());

        // Python's csv module reads ten fields on every line, the quoted user intact.
        QProcess python;
        // The header is rows[0], so rows[4][4] is the user in the fourth entry. The entry with
        // only a date must still give ten fields, or the assertion ends Python with a non-zero
        // exit code and its message appears in the failure.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline=''),delimiter=';'))\n"
                                     "assert all(len(r)==10 for r in rows),rows\nprint(rows[4][4])"),
                      target});
        QVERIFY(ProcessWait::ended(python, 120000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QStringLiteral("a;b \"c\""));

        // A file that cannot be opened is reported, not passed over in silence.
        qputenv("KIVO_TRACE_UI", "1");
        MainWindow::chooseSaveFile = [&](QWidget *, const QString &, const QString &, const QString &) {
            return QDir(app.path()).filePath(QStringLiteral("no/such/folder/log.csv"));
        };
        // Besides hiding the message, this makes the test fail if no warning arrives. The pattern
        // accepts any text, so only the fact of a report is checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        QMetaObject::invokeMethod(&window, "exportLog");
        qunsetenv("KIVO_TRACE_UI");
        MainWindow::chooseSaveFile = nullptr;
    }

    // A login that holds the view's separators stays in its own row and cell.
    void logLoginWithSeparators()
    {
        QTemporaryDir app;
        Settings::setDirectory(app.path());
        Logger logger;
        QVERIFY(logger.open(QStringLiteral("P"), QDir(app.path()).filePath(QStringLiteral("Kivo6_1.log"))));
        // Holds both separators, a single bar and a backslash. Split naively, the "||:" inside it
        // would start a new record and the table would have three rows instead of two. The address
        // below has a lone bar for the same reason.
        const QString login = QStringLiteral("ev||,il||:1||,2|\\x");
        logger.addClientEntry(QStringLiteral("[W] PC"), login, QStringLiteral("10.0.0.2|6"), 2);
        logger.addClientEntry(QStringLiteral("[W] PC"), QStringLiteral("anna"), QStringLiteral("10.0.0.3:7"), 1000);
        const qint64 today = QDate::currentDate().toJulianDay();
        MainWindow window;
        // The logger's text goes straight into the view, so what one side escapes the other must
        // restore. Both ends of the range are today, which means the range includes its end days.
        window.fillLog(logger.loadLog(today, today));
        logger.closeDatabase();
        auto *log = window.findChild<QTableWidget *>(QStringLiteral("tbl_Log"));
        QCOMPARE(log->rowCount(), 2);
        // The newest entry comes first: "anna" was added second and stands in row 0.
        QCOMPARE(log->item(0, 4)->text(), QStringLiteral("anna"));
        QCOMPARE(log->item(1, 4)->text(), login);
        QCOMPARE(log->item(1, 8)->text(), QStringLiteral("10.0.0.2|6"));
        QCOMPARE(log->item(1, 2)->text(), Util::actionName(2));
    }

    // Docked at the relay double: the runtimes start their work a tick apart,
    // clients come and go in the users table, a disconnection sends its text
    // first and drops the client a second later, and the log shows it.
    void dockedUsersMessagesAndLog()
    {
        const quint16 port = freeUdpPort();
        QVERIFY(port);
        QTemporaryDir app;
        QVERIFY(makeDemo(app, port));
        // The key comes from the ini file in the demo folder and is passed on to the clients, so
        // that they and the projects use the same one.
        QString psk = QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
                          .value(QStringLiteral("psk"))
                          .toString();
        RelayDoubleProcess relays(app.path(), {});
        // The relays have to be ready before startUp, since the projects dock at them as soon as
        // their work starts.
        QVERIFY(relays.waitReady());

        MainWindow window;
        QList<QPair<QString, qint64>> starts;
        QElapsedTimer clock;
        clock.start();
        // Connected before startUp, so that neither of the two starts is missed.
        connect(window.host(), &ProjectHost::workStarting, this,
                [&](const QString &name) { starts << qMakePair(name, clock.elapsed()); });
        window.show();
        window.startUp();
        QTRY_COMPARE_WITH_TIMEOUT(starts.size(), 2, 120000);
        // One millisecond is allowed below the full second, as the times are whole milliseconds.
        QVERIFY2(starts.at(1).second - starts.at(0).second >= 999,
                 qPrintable(QString::number(starts.at(1).second - starts.at(0).second)));

        // Waits for the docking of "Open" in particular, as "Demo" may report too. An empty object
        // means that none came in time.
        const QJsonObject dock = relays.waitFor([](const QJsonObject &e) {
            return e.value("event") == "dock" && e.value("payload").toObject().value("N") == "Open";
        }, 30000);
        QVERIFY(!dock.isEmpty());
        // Clients connect to the port the project announced when docking, not to the UDP port
        // written into the ini file.
        const QString lanPort = dock.value("payload").toObject().value("LPT").toString();

        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        // The monitor shows only the selected project, so "Open" must be selected before its
        // connection line can be looked for.
        table->selectRow(rowOf(table, "Open"));
        auto *monitor = window.findChild<QTableWidget *>(QStringLiteral("tbl_Monitor"));
        QTRY_VERIFY_WITH_TIMEOUT(column(monitor, 2).contains(QStringLiteral("Connected to host server (DTLS)")), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(table->item(rowOf(table, "Open"), 1)->data(Qt::UserRole).toString(),
                                  QStringLiteral(":/ctrl/img/ctrl/ok.png"), 10000);
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineHost"))->text(), QStringLiteral("connected"));
        QVERIFY(!window.findChild<QToolButton *>(QStringLiteral("btn_Edit"))->isEnabled());

        // Runs a client as a separate process that listens for listenMs milliseconds. The caller
        // owns the QProcess and must keep it alive until it has waited for the end and read the
        // output, in which both channels are merged.
        auto startClient = [&](QProcess &client, const QString &comp, int listenMs, bool goodbye) {
            QStringList args{QStringLiteral("session"), QStringLiteral("--transport"), QStringLiteral("dtls"),
                             QStringLiteral("--port"), lanPort, QStringLiteral("--psk"), psk,
                             QStringLiteral("--auth-empty"), QStringLiteral("--version"), QStringLiteral("6.1.3"),
                             QStringLiteral("--os"), QStringLiteral("1"), QStringLiteral("--comp"), comp,
                             QStringLiteral("--listen"), QString::number(listenMs)};
            if (goodbye)
                args << QStringLiteral("--goodbye");
            client.setProcessChannelMode(QProcess::MergedChannels);
            client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"), args);
        };
        auto *users = window.findChild<QTableWidget *>(QStringLiteral("tbl_Users"));
        auto *lists = window.findChild<QTabWidget *>(QStringLiteral("tabWidget_Lists"));

        // A login appears and goes again after its goodbye.
        QProcess visitor;
        startClient(visitor, QStringLiteral("HOME\\visitor"), 1500, true);
        QTRY_COMPARE_WITH_TIMEOUT(users->rowCount(), 1, 120000);
        // The computer name is split at the backslash: "HOME\visitor" gives HOME in column 1 and
        // "(visitor)" in column 2.
        QCOMPARE(users->item(0, 2)->text(), QStringLiteral("(visitor)"));
        QCOMPARE(users->item(0, 1)->text(), QStringLiteral("HOME"));
        QCOMPARE(lists->tabText(1), QStringLiteral("Users (1)"));
        QCOMPARE(table->item(rowOf(table, "Open"), 2)->text(), QStringLiteral("1"));
        QVERIFY(window.findChild<QToolButton *>(QStringLiteral("btn_MessageToAll"))->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(users->rowCount(), 0, 120000);
        // The count in the tab title is dropped at zero; it does not read "Users (0)".
        QCOMPARE(lists->tabText(1), QStringLiteral("Users"));
        QVERIFY(ProcessWait::ended(visitor, 120000));

        // Two clients, disconnected one after the other within a second: both go.
        QProcess first, second;
        // Six seconds of listening leave both clients connected while the two dialogs are answered
        // and the delayed removals fall due.
        startClient(first, QStringLiteral("HOME\\first"), 6000, false);
        startClient(second, QStringLiteral("HOME\\second"), 6000, false);
        QTRY_COMPARE_WITH_TIMEOUT(users->rowCount(), 2, 120000);
        lists->setCurrentIndex(1);
        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("users-en.png"))));
        QElapsedTimer sent;
        for (int i = 0; i < 2; ++i) {
            users->clearSelection();
            // Row i is still right on the second pass, because the first client stays in the table
            // for about a second after its dialog closes. Were it removed at once, row 1 would no
            // longer exist.
            users->selectRow(i);
            // Armed first, because the userDisconnect call below does not return until its dialog
            // has been closed.
            onNextModal([](QWidget *dialog) {
                QVERIFY(dialog);
                // The blank space around the text is there to be trimmed: the clients are expected
                // to receive just "Bye".
                dialog->findChild<QPlainTextEdit *>(QStringLiteral("editMessage"))->setPlainText(QStringLiteral("\n Bye \n"));
                auto *ok = dialog->findChild<QToolButton *>(QStringLiteral("ctrl_Ok"));
                QCOMPARE(ok->text(), QStringLiteral("Disconnect"));
                QTest::mouseClick(ok, Qt::LeftButton);
            });
            QMetaObject::invokeMethod(&window, "userDisconnect");
            if (i == 0)
                sent.start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(users->rowCount(), 0, 120000);
        // The clock starts only after the first call has returned, when the delay is already
        // running, hence 900 rather than 1000 milliseconds. An immediate removal would fall well
        // below that.
        QVERIFY2(sent.elapsed() >= 900, qPrintable(QString::number(sent.elapsed())));
        for (QProcess *client : {&first, &second}) {
            QVERIFY(ProcessWait::ended(*client, 120000));
            const QByteArray out = client->readAll();
            // The client's own output proves that it was disconnected with the message, and did
            // not merely reach the end of its listening time.
            QVERIFY2(out.contains("code=3 ") && out.contains("payload=16||;Bye"), out.constData());
        }

        // The log tab shows the removal in its colour.
        lists->setCurrentIndex(2);
        // Changing the current tab from code does not emit the tab bar's click signal, so the slot
        // that a click would reach is called here with the tab's index.
        QMetaObject::invokeMethod(&window, "tabBarLogsClicked", Q_ARG(int, 2));
        auto *log = window.findChild<QTableWidget *>(QStringLiteral("tbl_Log"));
        QTRY_VERIFY_WITH_TIMEOUT(column(log, 2).contains(Util::actionName(1003)), 120000);
        const int removed = column(log, 2).indexOf(Util::actionName(1003));
        QCOMPARE(log->item(removed, 0)->data(Qt::BackgroundRole).toString(), QStringLiteral("#aaBB8FCE"));
        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("log-docked-en.png"))));

        // The runtimes are stopped while the relays are still up, and only then is the double
        // ended.
        window.host()->stopAll();
        relays.stop();
    }
};

// Supplies main() with an application object and runs the slots. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_mainview)
#include "tst_mainview.moc"
