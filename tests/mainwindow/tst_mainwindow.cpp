/*
 * Runs the main window and its helpers under Qt Test against a throwaway settings folder. A test
 * that needs a window first writes Kivo6_1.ini, then constructs MainWindow, and from there finds
 * widgets by object name, drives them and compares what they show. The translator, the style
 * helper, the application style sheet and the static hooks MainWindow::chooseSaveFile and
 * MainWindow::openFolder are shared by the whole run, so a test that changes one has to leave it
 * fit for the tests after it. Qt Test calls the slots in the order they are declared, and the
 * quitting test has to stay last.
 */
#include "DBManager.h"
#include "DtlsServer.h"
#include "FileThread.h"
#include "KSqlite.h"
#include "KivoStyle.h"
#include "LanProject.h"
#include "LineEditIcon.h"
#include "MainWindow.h"
#include "ProjectHost.h"
#include "Screenshots.h"
#include "Settings.h"
#include "TcpServer.h"
#include "TestWaits.h"
#include "Translator.h"
#include "UiTexts.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QNetworkProxy>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>
#include <QPainter>
#include <QStyleOption>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// The main window as the entry point builds it: title, object name, the
// settings' language, the application style sheet and style.

namespace {

// Guards messages: Qt calls the handler in whichever thread logs, and failedBindDoesNotDock runs
// project threads of its own.
QMutex messagesMutex;
QStringList messages;
// What qInstallMessageHandler returned in initTestCase. It is null before that, hence the check in
// collectMessages, and cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // The lock covers the append alone and is released before the text is passed on, so the
        // previous handler never runs with the mutex held.
        QMutexLocker lock(&messagesMutex);
        messages << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

// Answers every message box that comes up with its default button and keeps
// its text.
class BoxWatcher : public QObject
{
public:
    BoxWatcher()
    {
        // A modal box blocks the code under test in a nested event loop, but timers still fire
        // there. Polling from a timer is how the watcher reaches the box while the test itself is
        // waiting for the call to return.
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The same box is still active at the next tick if its closing is pending; remembering
            // it keeps texts at one entry per box. As a QPointer, last turns null when the box is
            // destroyed, so a later box at the same address counts as new.
            if (!box || box == last)
                return;
            last = box;
            texts << box->text();
            // Closing is queued so that the box ends after this timer handler has returned. With
            // the box as context object, the call is dropped if the box is gone by then.
            QMetaObject::invokeMethod(box, [box] { box->accept(); }, Qt::QueuedConnection);
        });
        poll.start(10);
    }
    QStringList texts;

private:
    QTimer poll;
    QPointer<QMessageBox> last;
};

// Ten listed projects, one of them with a 60-character name.
void writeProjects(const QString &folder)
{
    // Gives "Project 1" to "Project 9" and the long name, each a folder with its own Kivo6_1.ini.
    // Several tests look for the long name by its exact text or by its 60 characters.
    QStringList names;
    for (int i = 1; i <= 9; ++i)
        names << QStringLiteral("Project %1").arg(i);
    names << QStringLiteral("A project whose name is sixty characters long, to the end !!");
    for (const QString &name : names) {
        QDir().mkpath(QDir(folder).filePath(name));
        QFile ini(QDir(folder).filePath(name + QStringLiteral("/Kivo6_1.ini")));
        // WriteOnly truncates, so calling this again resets each ini to these two lines. A test
        // that wants more keys in a project has to write them after this call.
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Properties]\nType=2\n");
    }
}

// The window shown over the projects of the folder, listed without launching.
bool showListedProjects(MainWindow &window, const QString &folder)
{
    // Failure is returned, not checked here: QVERIFY leaves its function with a plain return and
    // cannot be used in one that returns bool. Callers wrap the call in QVERIFY instead.
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    // The path is set before loading, because loadProjects takes no folder of its own.
    window.host()->setProjectsPath(folder);
    window.host()->loadProjects(false);
    return true;
}

// The same over the ten projects.
bool showTenProjects(MainWindow &window, const QString &folder)
{
    writeProjects(folder);
    return showListedProjects(window, folder);
}

} // namespace

// Each private slot is a test, except initTestCase and cleanupTestCase, which frame the run, and
// the slots ending in _data, which fill the rows for the test of the same name.
class tst_mainwindow : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file for the whole run, and the "Project" folder that startUp makes
    // beside it. It is removed when the test object is destroyed.
    QTemporaryDir dir;
    // Both objects are created once and outlive the windows, which change them: a window sets the
    // translator's language and the helper's style sheet from the settings it reads.
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;

    // Replaces the whole file, so a test starts with just the keys it passes and inherits none
    // from the test before. The file is closed on return, which puts the text on disk before a
    // window reads it. A failed QVERIFY here marks the test as failed but returns only from this
    // helper.
    void writeIni(const QByteArray &text)
    {
        QFile file(dir.filePath(QStringLiteral("Kivo6_1.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    static QStringList styleWarnings()
    {
        // Held for the whole scan, since another thread could append to the list while it is being
        // walked.
        QMutexLocker lock(&messagesMutex);
        QStringList found;
        for (const QString &m : messages) {
            if (m.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive)
                || m.contains(QLatin1String("style sheet"), Qt::CaseInsensitive))
                found << m;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Set before the translator or a window exists, so that settings are read from and written
        // to the temporary folder from the start.
        Settings::setDirectory(dir.path());
        translator = new Translator(QStringLiteral("en"));
        translator->init();
        helper = new usefulFunctions;
        // Installed last, which keeps messages from the set-up above out of the list.
        previousHandler = qInstallMessageHandler(collectMessages);
    }

    void cleanupTestCase()
    {
        // The handler goes first, so nothing is collected during the teardown. The style sheet is
        // cleared before the helper that supplied it is deleted, and the settings directory is
        // reset at the very end.
        qInstallMessageHandler(previousHandler);
        qApp->setStyleSheet(QString());
        delete helper;
        delete translator;
        Settings::setDirectory(QString());
    }

    void constructionAppliesSettingsAndStyle()
    {
        writeIni("[General]\nLg=en\nColor=#c0d0a0\nDensity=2\n");
        {
            // Drops the messages of earlier tests, so that the check for style warnings at the end
            // speaks of this window only.
            QMutexLocker lock(&messagesMutex);
            messages.clear();
        }
        MainWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.windowTitle(), Util::programTitle());
        QCOMPARE(translator->currentLanguage, QStringLiteral("en"));

        QVERIFY(!helper->styleSheet.isEmpty());
        QCOMPARE(qApp->styleSheet(), helper->styleSheet);
        // Follows one setting through to the result: Color=#c0d0a0 in the file has to come out as
        // the background of workWidget in the sheet the application really uses.
        QVERIFY(qApp->styleSheet().contains(QLatin1String("QWidget#workWidget {   background: #c0d0a0;}")));
        // The proxy style answers below the style sheet layer.
        QCOMPARE(qApp->style()->pixelMetric(QStyle::PM_SmallIconSize), 24);
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_FadeMenu));
        QCOMPARE(helper->density, quint8(2));
        QVERIFY(helper->iconSize.isValid());

        auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        QVERIFY(projects);
        // The state columns show just the first letter of their translated name and keep the full
        // word in the tool tip, as column 2 does with "U" and "Users".
        QCOMPARE(projects->horizontalHeaderItem(0)->text(), QStringLiteral("D"));
        QCOMPARE(projects->horizontalHeaderItem(1)->text(), QStringLiteral("H"));
        QCOMPARE(projects->horizontalHeaderItem(2)->text(), QStringLiteral("U"));
        QCOMPARE(projects->horizontalHeaderItem(2)->toolTip(), QStringLiteral("Users"));
        QCOMPARE(projects->horizontalHeaderItem(4)->text(), QString());
        auto *monitor = window.findChild<QTableWidget *>(QStringLiteral("tbl_Monitor"));
        QVERIFY(monitor->isColumnHidden(1));
        QCOMPARE(monitor->horizontalHeaderItem(3)->text(), QStringLiteral("."));
        auto *lists = window.findChild<QTabWidget *>(QStringLiteral("tabWidget_Lists"));
        QCOMPARE(lists->currentIndex(), 0);

        // Show and paint everything once, so that every rule is parsed and used.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Grabbing renders the window with its child widgets into a pixmap, so style rules are
        // applied even where the screen has not been repainted yet.
        const QPixmap shot = window.grab();
        QVERIFY(!shot.isNull());
        QCoreApplication::processEvents();
        QVERIFY2(styleWarnings().isEmpty(), qPrintable(styleWarnings().join('\n')));
    }

    void russianHeadersAndMissingLanguageWritten()
    {
        // An empty file has no language key. The window has to fall back to "ru" and also write
        // that choice into the file, which the QSettings below reads back.
        writeIni("");
        MainWindow window;
        QCOMPARE(translator->currentLanguage, QStringLiteral("ru"));
        QSettings file(dir.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Lg")).toString(), QStringLiteral("ru"));
        auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        const QString database = translator->tr(QStringLiteral("Database"), QStringLiteral("ru"));
        // Makes sure there is a translation at all. If the word came back in English, the header
        // comparisons below would prove nothing about Russian.
        QVERIFY(database != QLatin1String("Database"));
        QCOMPARE(projects->horizontalHeaderItem(0)->text(), database.left(1));
        QCOMPARE(projects->horizontalHeaderItem(0)->toolTip(), database);
        // The translator is shared, and later tests that build no window would otherwise run in
        // Russian.
        translator->currentLanguage = QStringLiteral("en");
    }

    void startUpCreatesProjectsFolder()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        window.show();
        // The folder and the file server belong to startUp, so both are checked after it. A port
        // above 0 shows that the server thread really holds a port.
        window.startUp();
        QCOMPARE(window.projectsFolder(), QDir(dir.filePath(QStringLiteral("Project"))).absolutePath());
        QVERIFY(QFileInfo(window.projectsFolder()).isDir());
        QVERIFY(window.fileServerThread());
        QVERIFY(window.fileServerThread()->port() > 0);

        // Ctrl+Alt+I over the users table shows its hidden column, and hides it again.
        auto *users = window.findChild<QTableWidget *>(QStringLiteral("tbl_Users"));
        QVERIFY(users->isColumnHidden(6));
        // The shortcut is taken on key release, so that is what is sent. The second call adds
        // Shift and must change nothing: the modifiers have to match exactly, not merely contain
        // Ctrl and Alt.
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!users->isColumnHidden(6));
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(!users->isColumnHidden(6));
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(users->isColumnHidden(6));
    }

    void questionBoxDefaultsToNo()
    {
        qputenv("KIVO_TRACE_UI", "1");
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        // No BoxWatcher runs here, so the call has to come back by itself with the No answer, 1.
        // The variable is set just for this test and removed after it.
        QCOMPARE(window.messageBox(QStringLiteral("Delete?"), 3), 1);
        qunsetenv("KIVO_TRACE_UI");
    }

    void dailyInterval_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QTime>("daily");
        QTest::addColumn<int>("interval");
        // The interval runs to one second past the daily time. From 23:58:30 to 23:59 are 30 s,
        // plus 1 gives 31000 ms. At 23:59 itself the time counts as passed, so a whole day plus 1
        // s is due, 86401000. One second later 86399 s remain, plus 1 gives 86400000.
        QTest::newRow("half a minute before") << QTime(23, 58, 30) << QTime(23, 59) << 31000;
        QTest::newRow("exactly at the time") << QTime(23, 59) << QTime(23, 59) << 86401000;
        QTest::newRow("just after") << QTime(23, 59, 1) << QTime(23, 59) << 86400000;
        QTest::newRow("morning") << QTime(8, 0) << QTime(23, 59) << (15 * 3600 + 59 * 60 + 1) * 1000;
    }

    void dailyInterval()
    {
        QFETCH(QTime, now);
        QFETCH(QTime, daily);
        QFETCH(int, interval);
        QCOMPARE(MainWindow::firstDailyInterval(now, daily), interval);
    }

    void storageIconIsFadedGrey()
    {
        // Pure red makes the arithmetic visible. Qt's qGray weighs red by 11/32, and 255 * 11 / 32
        // is 87 in whole numbers, now in all three channels. The alpha falls to a third, from 255
        // to 85.
        QImage red(1, 1, QImage::Format_ARGB32);
        red.fill(qRgba(255, 0, 0, 255));
        const QRgb grey = LineEditIcon::fadedGrey(red).pixel(0, 0);
        QCOMPARE(qRed(grey), 87);
        QCOMPARE(qGreen(grey), 87);
        QCOMPARE(qBlue(grey), 87);
        QCOMPARE(qAlpha(grey), 85);

        LineEditIcon edit;
        edit.setIconPath(QStringLiteral(":/img/img/storage/storage.png"));
        QVERIFY(edit.hasIcon());
        // A path that cannot be loaded has to clear the icon set before it, and the text margins
        // must then be the plain ones, with no room kept for an icon.
        edit.setIconPath(QStringLiteral(":/no/such.png"));
        QVERIFY(!edit.hasIcon());
        QCOMPARE(edit.textMargins(), QMargins(1, 1, 1, 1));
    }

    void dropIndicatorIsThickAccentLine()
    {
        KivoStyle style(QColor(QStringLiteral("#ff0000")));
        QImage image(100, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOption option;
        option.rect = QRect(10, 20, 50, 10);
        // The widget argument is null, so the style has to draw from the option alone.
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, nullptr);
        // The painter is ended before the pixels are read, so that the drawing is complete in the
        // image.
        painter.end();
        // Six pixels thick around the top edge, from x = 0 on.
        QCOMPARE(QColor(image.pixel(2, 20)), QColor(Qt::red));
        // The rectangle starts at x = 10 and y = 20. A red pixel at x = 2 shows that the line
        // starts left of it, y = 22 is still inside the thickness and y = 26 is below it. The
        // white pixel at x = 80 shows that the line does not run on far past the rectangle's right
        // edge.
        QCOMPARE(QColor(image.pixel(30, 22)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(30, 26)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(80, 20)), QColor(Qt::white));
        QCOMPARE(style.pixelMetric(QStyle::PM_SmallIconSize), 24);
    }

    // A tool button with a text and no icon (the calendar's month button)
    // shows its text; one with an icon shows only the icon.
    void iconOnlyButtonWithoutIconShowsItsText()
    {
        // Declared before the buttons on purpose: QWidget::setStyle does not take ownership, so
        // the style has to outlive the widgets that use it.
        KivoStyle style(QColor(QStringLiteral("#b0c4de")));
        // Draws just the label part of a button on white and counts the pixels darker than mid
        // grey. The option is filled by hand because QToolButton keeps its own initStyleOption
        // protected.
        auto inkOf = [&](QToolButton &button) {
            button.setStyle(&style);
            button.resize(120, 30);
            button.setText(QStringLiteral("December"));
            QImage image(button.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionToolButton option;
            option.initFrom(&button);
            option.rect = button.rect();
            option.text = button.text();
            option.icon = button.icon();
            option.toolButtonStyle = button.toolButtonStyle();
            style.drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, &button);
            painter.end();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            return dark;
        };
        QToolButton textOnly;
        // A low bound, because the number of dark pixels depends on the font. It only has to tell
        // drawn text from an empty label.
        QVERIFY(inkOf(textOnly) > 20);
        QToolButton withIcon;
        QPixmap red(16, 16);
        red.fill(Qt::red);
        withIcon.setIcon(QIcon(red));
        withIcon.setIconSize(QSize(16, 16));
        // The red square only (its grey value is below 128): no text beside it.
        QCOMPARE(inkOf(withIcon), 16 * 16);
    }

    // ---- Log export ----

    void exportProposesNameWithoutSeparators_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        // The format decides the order of day, month and year, while "/" and "\" come out as dots.
        // Under MM/dd/yyyy the first of December 2026 therefore reads 12.01.2026.
        QTest::newRow("dots") << "dd.MM.yyyy" << "log_01.12.2026-13.12.2026.csv";
        QTest::newRow("slashes") << "MM/dd/yyyy" << "log_12.01.2026-12.13.2026.csv";
        QTest::newRow("backslashes") << "yyyy\\MM\\dd" << "log_2026.12.01-2026.12.13.csv";
    }

    // A short date with "/" was read as folders; with no saved folder the
    // dialog opened on the root.
    void exportProposesNameWithoutSeparators()
    {
        QFETCH(QString, format);
        QFETCH(QString, name);
        writeIni("[General]\nLg=en\n");
        QCOMPARE(MainWindow::logFileName(QDate(2026, 12, 1), QDate(2026, 12, 13), format), name);

        // The format lives in the shared helper and is put back below, after the window's scope
        // has closed.
        const QString saved = helper->dateFormat;
        helper->dateFormat = format;
        {
            MainWindow window;
            window.findChild<QDateEdit *>(QStringLiteral("filterDate1"))->setDate(QDate(2026, 12, 1));
            window.findChild<QDateEdit *>(QStringLiteral("filterDate2"))->setDate(QDate(2026, 12, 13));
            // One log row with its fields parted by "||,". The date is a Julian day number, here 5
            // December, which lies between the two filter dates, so the export has a row to work
            // on.
            window.fillLog(QStringLiteral("1||,%1||,10:00||,2||,PC||,anna||,||,||,||,||,0").arg(QDate(2026, 12, 5).toJulianDay()));
            QString proposed;
            // Stands in for the save dialog: it notes the path the window proposes and returns an
            // empty string, as a cancelled dialog does. The lambda refers to local variables, so
            // the hook must be reset before they go out of scope.
            MainWindow::chooseSaveFile = [&](QWidget *, const QString &, const QString &path, const QString &) {
                proposed = path;
                return QString();
            };
            window.exportLog();
            MainWindow::chooseSaveFile = nullptr;
            QCOMPARE(QFileInfo(proposed).fileName(), name);
            const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            // A machine may have no Documents folder. The home folder is expected then, and never
            // the root.
            const QString folder = QFileInfo(documents).isDir() ? documents : QDir::homePath();
            QCOMPARE(QFileInfo(proposed).absolutePath(), QDir(folder).absolutePath());
            QVERIFY(QFileInfo(proposed).absolutePath() != QDir::rootPath());
        }
        helper->dateFormat = saved;
    }

    // ---- Projects table and details ----

    void stateColumnsStayInView_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        // An invalid QSize means that the window keeps the size it chooses itself.
        QTest::newRow("en default") << "en" << QSize();
        QTest::newRow("en 1300x800") << "en" << QSize(1300, 800);
        QTest::newRow("ru default") << "ru" << QSize();
        QTest::newRow("ru 1300x800") << "ru" << QSize(1300, 800);
    }

    // One long name made a click scroll the table sideways, out of the
    // D/H/U columns.
    void stateColumnsStayInView()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        QTemporaryDir projects;
        MainWindow window;
        if (size.isValid())
            window.resize(size);
        QVERIFY(showTenProjects(window, projects.path()));
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        QCOMPARE(table->rowCount(), 10);
        // The row is found by the length of the name in column 3, so the test does not depend on
        // how the list is sorted.
        int longRow = -1;
        for (int row = 0; row < 10; ++row) {
            if (table->item(row, 3)->text().size() == 60)
                longRow = row;
        }
        QVERIFY(longRow >= 0);
        const QRect cell = table->visualItemRect(table->item(longRow, 3));
        // Clicks close to the right end of what can be seen of the long name, where a table has
        // most reason to scroll sideways. If the cell ends beyond the viewport, the point is held
        // 4 pixels inside the edge, so that the click still lands in the table.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(qMin(cell.right() - 2, table->viewport()->width() - 4), cell.center().y()));
        QCoreApplication::processEvents();
        QCOMPARE(table->horizontalScrollBar()->value(), 0);
        const int viewport = table->viewport()->width();
        // Columns 0 to 3 must lie wholly inside the viewport. A column at 300 with a width of 120
        // would fail in a viewport of 400, because 420 is more than 400.
        for (int column = 0; column < 4; ++column) {
            const int left = table->columnViewportPosition(column);
            QVERIFY2(left >= 0 && left + table->columnWidth(column) <= viewport,
                     qPrintable(QStringLiteral("column %1 at %2 + %3 of %4").arg(column).arg(left)
                                    .arg(table->columnWidth(column)).arg(viewport)));
        }
        QVERIFY(!table->horizontalHeaderItem(0)->text().isEmpty());
        table->selectRow(1);
        // Called directly after selectRow so that the detail fields are filled before the next
        // line looks at them. Other tests here use the same pair of calls.
        window.basesSelectionChanged();
        if (!size.isValid())
            QVERIFY(window.grab().save(QDir(screenshotDir()).filePath("main-10-projects-" + language + ".png")));
    }

    void detailsNotCut_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("minimum");
        QTest::newRow("en default size") << "en" << false;
        QTest::newRow("en minimum size") << "en" << true;
        QTest::newRow("ru default size") << "ru" << false;
        QTest::newRow("ru minimum size") << "ru" << true;
    }

    // "local drive" showed as "loca", "disconnected" as "disconnecte".
    void detailsNotCut()
    {
        QFETCH(QString, language);
        QFETCH(bool, minimum);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        QTemporaryDir projects;
        MainWindow window;
        QVERIFY(showTenProjects(window, projects.path()));
        // A project of a usual name: a name longer than the pane is the
        // operator's own text and may run past the field.
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        table->selectRow(1);
        window.basesSelectionChanged();
        QCOMPARE(window.selectedProject(), QStringLiteral("Project 1"));
        // The window is shrunk after the fields have their texts, and the events are processed so
        // that the layout has settled before anything is measured.
        if (minimum)
            window.resize(window.minimumSizeHint());
        QCoreApplication::processEvents();
        auto *detail = window.findChild<QWidget *>(QStringLiteral("tab"));
        QVERIFY(detail);
        // These two fields are checked first, so that the search for cut texts is known to cover
        // the two long phrases in the current language.
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineHost"))->text(),
                 Translator::translate(QStringLiteral("disconnected")));
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("storageEdit"))->text(),
                 Translator::translate(QStringLiteral("local drive")));
        const QStringList cut = cutTexts(detail);
        QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1x%2: ").arg(window.width()).arg(window.height())
                                           + cut.join(QStringLiteral("; "))));
    }

    // The window's texts are all translated, its standard buttons too.
    void windowShowsNoKey_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cancel");
        // The expected button text is written out here and not asked of the translator, so a
        // missing translation cannot agree with itself.
        QTest::newRow("en") << "en" << "Cancel";
        QTest::newRow("ru") << "ru" << QString::fromUtf8("Отмена");
    }

    void windowShowsNoKey()
    {
        QFETCH(QString, language);
        QFETCH(QString, cancel);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        MainWindow window;
        window.startUp();
        const QStringList keys = untranslatedTexts(&window, language);
        QVERIFY2(keys.isEmpty(), qPrintable(keys.join(QLatin1Char('\n'))));
        // Created after the window, because constructing the window is what puts the language into
        // force for standard buttons.
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
        // Constructing a window applies the language from the file. A second one built on "en" is
        // thus enough to bring the shared state back after the Russian row.
        writeIni("[General]\nLg=en\n");
        MainWindow english;
        Q_UNUSED(english);
    }

    // Without a file manager to start the click did nothing at all.
    void explorerWithoutFileManagerTells()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        QUrl opened;
        // Answering false plays a desktop that cannot open the folder. The URL is kept so that the
        // text of the box can be compared with the very folder that was asked for.
        MainWindow::openFolder = [&](const QUrl &url) {
            opened = url;
            return false;
        };
        BoxWatcher boxes;
        window.btnExplorerClicked();
        // Replaced before the checks, since the first lambda refers to a local variable. The stub
        // reports success, so the second click below must add no box, and it stays in place for
        // the rest of the run.
        MainWindow::openFolder = [](const QUrl &) { return true; };
        QVERIFY(opened.isLocalFile());
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(QDir::toNativeSeparators(QDir(opened.toLocalFile()).absolutePath())),
                 qPrintable(boxes.texts.first()));
        window.btnExplorerClicked();
        QCOMPARE(boxes.texts.size(), 1);
    }

    // The monitor keeps the newest 2000 lines of a project, not all of them.
    void monitorKeepsItsBound()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        // Writes 2005 records numbered 0 to 2004. The five oldest have to go, which leaves 5 as
        // the first and 2004 as the last.
        for (int i = 0; i < MainWindow::monitorLimit + 5; ++i) {
            monitorRecord record;
            record.timeStamp = QDateTime::currentDateTime();
            record.event = QString::number(i);
            window.addMonitorRecord(QStringLiteral("Busy"), record);
        }
        const QList<monitorRecord> lines = window.monitorLines(QStringLiteral("Busy"));
        // The number is written out so that a change of monitorLimit fails here and has to be made
        // knowingly.
        QCOMPARE(lines.size(), 2000);
        QCOMPARE(lines.first().event, QStringLiteral("5"));
        QCOMPARE(lines.last().event, QString::number(MainWindow::monitorLimit + 4));
    }

    // ---- Proxy ----

    // With an HTTP proxy in the settings the project servers bound no port.
    void listeningServersBypassTheProxy()
    {
        // Set for the whole application before the servers are created: a Qt server that takes
        // over an HTTP proxy cannot listen, because that proxy type has no support for it.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
        DtlsServer dtls(QByteArray::fromHex("0123456789ab"));
        // Port 0 lets the system pick a free one, so the test only asks that the resulting port is
        // not 0.
        const bool dtlsBound = dtls.listen(0);
        TcpServer tcp;
        const bool tcpBound = tcp.listenAny(0);
        FileThread files(dir.path());
        const quint16 filePort = files.port();
        // The results are stored first and checked after the proxy is off again. A failed QVERIFY
        // returns at once, and would otherwise leave the proxy in force for the following tests.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QVERIFY(dtlsBound);
        QVERIFY(dtls.serverPort() != 0);
        QVERIFY(tcpBound);
        QVERIFY(tcp.serverPort() != 0);
        QVERIFY(filePort != 0);
    }

    // A project whose servers bound no port docked all the same and showed
    // itself connected. Sockets are made to fail by the process's file limit.
    void failedBindDoesNotDock()
    {
        writeIni("[General]\nLg=en\npsk=0123456789ab\n");
        KSqlite::registerDriver();
        Settings settings;
        settings.load();
        QVERIFY(!settings.psk.isEmpty());
        // One project with its manager and the thread the manager lives in. The lists and the flag
        // are filled by signals delivered to the test's own thread, so they need no lock. The
        // thread must have finished before a Runtime is destroyed, which stop sees to.
        struct Runtime {
            DBManager *manager = nullptr;
            QThread thread;
            QStringList lines;
            QList<int> icons;
            bool loaded = false;
        };
        // Writes the project, then builds its manager, moves it to the thread and connects it, and
        // starts the thread last, so that no signal can be missed. The manager gets a pointer to
        // settings, which therefore has to outlive it.
        auto start = [&](Runtime &r, const QString &name) {
            LanProject::write(dir.path(), name, LanProject::compact(LanProject::mailStructure()),
                              [](QSqlQuery &q) { LanProject::createTables(q); });
            dbOwn properties;
            properties.number = 1;
            properties.name = name;
            r.manager = new DBManager(properties, fileStorage(), 0, &settings);
            r.manager->moveToThread(&r.thread);
            connect(&r.thread, SIGNAL(started()), r.manager, SLOT(threadStarted()));
            connect(r.manager, &DBManager::DbLoadFinished, this, [&r](const QString &, bool ok) { r.loaded = ok; });
            connect(r.manager, &DBManager::HostConnecting, this, [&r](const QString &, int state) { r.icons << state; });
            connect(r.manager, &DBManager::AddMonitorRecord, this,
                    [&r](const QString &, const monitorRecord &record) { r.lines << record.event; });
            r.thread.start();
            // Waiting this way runs the event loop, and the queued signals from the project's
            // thread need that to arrive.
            QTRY_VERIFY_WITH_TIMEOUT(r.loaded, TestWaits::answerMs);
        };
        // Runs work() in the manager's own thread and waits for it, so the local variable the
        // lambda writes to is still alive. A relay link after work() is what counts as docked.
        // Called from the manager's thread, this blocking call would deadlock.
        auto work = [](Runtime &r) {
            bool linked = false;
            QMetaObject::invokeMethod(r.manager, [&r, &linked] {
                r.manager->work();
                linked = r.manager->relayLink() != nullptr;
            }, Qt::BlockingQueuedConnection);
            return linked;
        };
        // The order matters: the manager winds down in its own thread, the thread leaves its event
        // loop and is waited for, and only then is the manager deleted from here.
        auto stop = [](Runtime &r) {
            QMetaObject::invokeMethod(r.manager, "preparingToDie", Qt::BlockingQueuedConnection);
            r.thread.quit();
            QVERIFY(r.thread.wait(TestWaits::answerMs));
            delete r.manager;
        };

        // A project that binds docks. It also runs every check of the
        // sanitizers once, which need descriptors of their own.
        Runtime bound;
        start(bound, QStringLiteral("Bound"));
        QVERIFY(work(bound));
        stop(bound);

        Runtime unbound;
        start(unbound, QStringLiteral("Unbound"));
        // The old limits are kept for restoring. The hard limit is left as it is, so the soft one
        // can be raised again without special rights.
        rlimit before {};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &before) == 0);
        // The lowest free descriptor becomes the limit: every new socket fails.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // Descriptors must be smaller than the limit. If 0 to 41 are open, dup gives 42 and a
        // limit of 42 leaves no number free for a new socket, while the open ones go on working.
        const rlimit none {static_cast<rlim_t>(lowestFree), before.rlim_max};
        // The monitor speaks the operator's language here too.
        translator->currentLanguage = QStringLiteral("ru");
        QVERIFY(setrlimit(RLIMIT_NOFILE, &none) == 0);
        // Only this call runs under the lowered limit. Its result is stored and the limit restored
        // before the checks, which may need descriptors themselves.
        const bool linked = work(unbound);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &before) == 0);
        translator->currentLanguage = QStringLiteral("en");

        QVERIFY2(!linked, "docked with no server bound");
        // The project's thread tells the window by queued signals.
        QTRY_VERIFY2_WITH_TIMEOUT(!unbound.lines.filter(QString::fromUtf8("Не удалось занять")).isEmpty(),
                                  qPrintable(unbound.lines.join(QLatin1Char('\n'))), TestWaits::answerMs);
        // The Russian message was found above, and no line may carry the English wording beside
        // it.
        QVERIFY(unbound.lines.filter(QStringLiteral("Bind")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(unbound.icons, QList<int>{0}, TestWaits::answerMs);   // the failed link's icon
        QVERIFY(unbound.lines.filter(QStringLiteral("Connected")).isEmpty());
        stop(unbound);
    }

    // Keys removed from the file left the proxy read before in force.
    // ---- Second pass over the window ----

    void languages_data()
    {
        // Rows shared by the tests that run once per language; their own _data slots simply call
        // this one. Its name ends in _data too, so Qt Test does not run it as a test.
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }

    // A settings file that had become a folder: Save wrote nothing, said
    // nothing, and the details showed the unsaved value.
    void failedPropertiesSaveTellsAndKeepsSavedValues_data() { languages_data(); }
    void failedPropertiesSaveTellsAndKeepsSavedValues()
    {
        QFETCH(QString, language);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        // The window saves into its own projects folder: started on an empty
        // one, then listing the projects written there.
        const QString projects = dir.filePath(QStringLiteral("Project"));
        QDir(projects).removeRecursively();
        MainWindow window;
        window.startUp();
        QCOMPARE(window.projectsFolder(), QDir(projects).absolutePath());
        writeProjects(projects);
        {
            // Overwrites the ini that writeProjects has just made, so that the project has a saved
            // value, 45, to compare with.
            QFile ini(QDir(projects).filePath(QStringLiteral("Project 1/Kivo6_1.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write("[Properties]\nType=2\nInactivity=45\n");
        }
        QVERIFY(showListedProjects(window, projects));
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        table->selectRow(1);
        window.basesSelectionChanged();
        QCOMPARE(window.selectedProject(), QStringLiteral("Project 1"));
        auto *idle = window.findChild<QLineEdit *>(QStringLiteral("lineIdleTimeout"));
        QCOMPARE(idle->text(), QStringLiteral("45"));
        const QString iniPath = QDir(projects).filePath(QStringLiteral("Project 1/Kivo6_1.ini"));
        // A folder of the same name takes the file's place, so opening it for writing must fail.
        // This happens after the listing, while the window already holds the values it read.
        QVERIFY(QFile::remove(iniPath));
        QVERIFY(QDir().mkpath(iniPath));

        // A copy is changed and handed to the save, so the host's own record can only change
        // through the save itself.
        dbOwn changed = window.host()->properties(QStringLiteral("Project 1"));
        changed.Inactivity = 77;
        changed.SN = QStringLiteral("Archive");
        BoxWatcher boxes;
        window.saveBaseProperties(changed);
        QCOMPARE(boxes.texts.size(), 1);
        const QString text = boxes.texts.first();
        QVERIFY2(text.startsWith(Translator::translate(QStringLiteral("Error writing to configuration file"))), qPrintable(text));
        QVERIFY2(text.contains(Translator::translate(QStringLiteral("The name is taken by a folder"))), qPrintable(text));
        // After the failure the field, the storage name and the host's record must all still hold
        // the saved values: 45 and not 77, the local drive and not "Archive".
        QCOMPARE(idle->text(), QStringLiteral("45"));
        QCOMPARE(window.findChild<LineEditIcon *>(QStringLiteral("storageEdit"))->wholeText(),
                 Translator::translate(QStringLiteral("local drive")));
        QCOMPARE(window.host()->properties(QStringLiteral("Project 1")).Inactivity, 45);
        // Later tests call startUp on this same folder, so the project with the broken settings
        // must not be left in it.
        QVERIFY(QDir(projects).removeRecursively());
    }

    // "No such file or directory" stood in the Russian message.
    void exportErrorInTheLanguage_data() { languages_data(); }
    void exportErrorInTheLanguage()
    {
        QFETCH(QString, language);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        QTemporaryDir folder;
        MainWindow window;
        window.fillLog(QStringLiteral("1||,%1||,10:00||,2||,PC||,anna||,||,||,||,||,0").arg(QDate::currentDate().toJulianDay()));
        // The parent folders do not exist, so the file cannot be created and the export has to
        // report the cause.
        const QString target = QDir(folder.path()).filePath(QStringLiteral("no/such/folder/log.csv"));
        MainWindow::chooseSaveFile = [&](QWidget *, const QString &, const QString &, const QString &) { return target; };
        BoxWatcher boxes;
        window.exportLog();
        MainWindow::chooseSaveFile = nullptr;
        QCOMPARE(boxes.texts.size(), 1);
        const QString expected = language == QLatin1String("ru") ? QString::fromUtf8("Файл или папка не существует")
                                                                 : QStringLiteral("The file or folder does not exist");
        // The cause has to be the last line of the box, in the language of the window, with the
        // full path elsewhere in the text.
        QVERIFY2(boxes.texts.first().endsWith(QLatin1Char('\n') + expected), qPrintable(boxes.texts.first()));
        QVERIFY(boxes.texts.first().contains(QDir::toNativeSeparators(target)));
    }

    // A long project name: the whole of it in the list's tool tip, its
    // beginning in the Name field; a long storage name elided, whole in the
    // field's tool tip.
    void longNamesShowTheirBeginningAndTip_data() { languages_data(); }
    void longNamesShowTheirBeginningAndTip()
    {
        QFETCH(QString, language);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        QTemporaryDir projects;
        writeProjects(projects.path());
        const QString longName = QStringLiteral("A project whose name is sixty characters long, to the end !!");
        const QString storage = QString::fromUtf8("Архив бухгалтерии за все прошлые годы");
        {
            // The inner scope matters: QSettings writes its changes when it is destroyed, which
            // has to happen before the window reads the projects.
            QSettings ini(QDir(projects.path()).filePath(longName + QStringLiteral("/Kivo6_1.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Properties/SN"), storage);
        }
        MainWindow window;
        QVERIFY(showListedProjects(window, projects.path()));
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        int row = -1;
        for (int i = 0; i < table->rowCount(); ++i) {
            if (table->item(i, 3)->text() == longName)
                row = i;
        }
        QVERIFY(row >= 0);
        QCOMPARE(table->item(row, 3)->toolTip(), longName);
        QCOMPARE(table->item(row, 3)->data(Qt::ToolTipRole).toString(), longName);
        table->selectRow(row);
        window.basesSelectionChanged();
        auto *name = window.findChild<QLineEdit *>(QStringLiteral("lineName"));
        QCOMPARE(name->text(), longName);
        // A line edit scrolls to keep its cursor in view, and setting a text puts the cursor at
        // the end. Only with the cursor at 0 does a name that is too long show its beginning.
        QCOMPARE(name->cursorPosition(), 0);
        auto *field = window.findChild<LineEditIcon *>(QStringLiteral("storageEdit"));
        QCOMPARE(field->wholeText(), storage);
        QCoreApplication::processEvents();
        // The field's text() is the shortened form ending in an ellipsis, and wholeText() keeps
        // the real name. Code that needs the storage name has to ask for the latter.
        QVERIFY2(field->text() != storage, qPrintable(field->text()));
        QVERIFY(field->text().endsWith(QChar(0x2026)));
        QCOMPARE(field->toolTip(), storage);
        QStringList cut = cutTexts(field->parentWidget());
        // Other fields of the pane may run past their room here, the long project name among them,
        // so only the storage field is judged.
        cut = cut.filter(QStringLiteral("storageEdit"));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("main-long-names-%1.png").arg(language))));
        // Wide enough, it shows the whole name and no tip.
        window.resize(2400, window.height());
        // The text is fitted again when the field is resized, which may take a few turns of the
        // event loop, hence the wait.
        QTRY_COMPARE(field->text(), storage);
        QCOMPARE(field->toolTip(), QString());
    }

    // The Log tab before its first fill: "Пользователь" read "Iользовател";
    // and the window grew by itself the first time the tab was shown.
    void logTabHeadersFitAndWindowKeepsItsWidth_data() { languages_data(); }
    void logTabHeadersFitAndWindowKeepsItsWidth()
    {
        QFETCH(QString, language);
        writeIni("[General]\nLg=" + language.toLatin1() + "\n");
        MainWindow window;
        window.show();
        window.startUp();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget_Lists"));
        QWidget *page = tabs->widget(2);
        // What the window is laid out with while the page is hidden must be
        // what the page needs once shown: a window at its least width grew.
        const QSize hidden = page->minimumSizeHint();
        const QSize before = window.size();
        tabs->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QCOMPARE(page->minimumSizeHint(), hidden);
        QCOMPARE(window.size(), before);
        auto *log = window.findChild<QTableWidget *>(QStringLiteral("tbl_Log"));
        QHeaderView *header = log->horizontalHeader();
        QStringList cut;
        // The last column is left out of the check, and so are hidden columns and those without a
        // header item.
        for (int i = 0; i + 1 < log->columnCount(); ++i) {
            if (log->isColumnHidden(i) || !log->horizontalHeaderItem(i))
                continue;
            // The room the style leaves the header's text (its padding off).
            QStyleOptionHeader option;
            option.initFrom(header);
            option.rect = QRect(0, 0, header->sectionSize(i), header->height());
            option.section = i;
            option.text = log->horizontalHeaderItem(i)->text();
            // The style is asked for the label's rectangle, so padding from the style sheet is
            // taken into account. A header that needs 90 pixels and gets 84 is reported as
            // "(90/84)".
            const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
            const int needed = QFontMetrics(header->font()).horizontalAdvance(option.text);
            if (room < needed)
                cut << QStringLiteral("%1 (%2/%3)").arg(option.text).arg(needed).arg(room);
        }
        // The dates are not cut by the drop-down the style sheet gives them.
        for (const char *name : {"filterDate1", "filterDate2"}) {
            auto *edit = window.findChild<QDateEdit *>(QLatin1String(name));
            // The field's own line edit draws the date.
            auto *line = edit->findChild<QLineEdit *>();
            QVERIFY(line);
            // The 4 pixels allow for the small margin a line edit keeps on both sides of its text,
            // beyond the margins that can be queried.
            const int room = line->contentsRect().marginsRemoved(line->textMargins()).width() - 4;
            const int needed = line->fontMetrics().horizontalAdvance(line->text());
            if (room < needed)
                cut << QStringLiteral("%1: %2 (%3/%4)").arg(QLatin1String(name), edit->text()).arg(needed).arg(room);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QVERIFY(window.grab().save(QDir(screenshotDir()).filePath(QStringLiteral("log-empty-%1.png").arg(language))));
    }

    // A launch that stops at unreadable settings does not claim a start.
    void failedLaunchSaysOnlyWhy()
    {
        writeIni("[General]\nLg=en\n");
        QTemporaryDir projects;
        MainWindow window;
        QVERIFY(showTenProjects(window, projects.path()));
        const QString iniPath = QDir(projects.path()).filePath(QStringLiteral("Project 2/Kivo6_1.ini"));
        // The settings become unreadable after the listing, so the project is in the table and the
        // failure comes from the launch itself.
        QVERIFY(QFile::remove(iniPath));
        QVERIFY(QDir().mkpath(iniPath));
        window.host()->launchSelectedDatabase(QStringLiteral("Project 2"));
        QStringList events;
        for (const monitorRecord &record : window.monitorLines(QStringLiteral("Project 2")))
            events << record.event;
        // Exactly one line, the reason. A line announcing a start would make it two.
        QCOMPARE(events.size(), 1);
        // Our wording of the cause, as the save box gives it, not Qt's.
        QCOMPARE(events.first(),
                 QStringLiteral("Cannot read the project settings Kivo6_1.ini: The name is taken by a folder"));

        // Refresh keeps the broken project's mark: it is no stopped project.
        auto *table = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        // Finds a project's row by its text in whichever column holds it, skipping cells without
        // an item, and gives -1 when it is absent. Rows are looked up after the refresh because
        // the refresh may rebuild the table.
        auto rowOf = [&](const QString &name) {
            for (int row = 0; row < table->rowCount(); ++row) {
                for (int column = 0; column < table->columnCount(); ++column) {
                    if (table->item(row, column) && table->item(row, column)->text() == name)
                        return row;
                }
            }
            return -1;
        };
        QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("btn_Refresh")), Qt::LeftButton);
        QCoreApplication::processEvents();
        const int broken = rowOf(QStringLiteral("Project 2"));
        QVERIFY(broken >= 0);
        // The first column keeps the path of its icon under Qt::UserRole. The broken project has
        // the cancel mark there, and an untouched, stopped one has an empty string.
        QCOMPARE(table->item(broken, 0)->data(Qt::UserRole).toString(), QStringLiteral(":/tool/img/tool/cancel.png"));
        const int other = rowOf(QStringLiteral("Project 3"));
        QVERIFY(other >= 0);
        QVERIFY(table->item(other, 0)->data(Qt::UserRole).toString().isEmpty());

    }

    void removedProxyKeysResetTheProxy()
    {
        writeIni("[General]\nLg=en\nProxyType=3\nProxyHost=proxy.example\nProxyPort=3128\nProxyLogin=op\n");
        Settings settings;
        // The same object reads the file twice. The first pass fills all the proxy fields, and the
        // second finds none of the keys and has to overwrite each field, not leave it as it was.
        settings.readProxy();
        QCOMPARE(settings.proxyType, 3);
        QCOMPARE(settings.proxyHost, QStringLiteral("proxy.example"));
        writeIni("[General]\nLg=en\n");
        settings.readProxy();
        // The type falls back to 2, not to 0, while host, port and login become empty or zero.
        QCOMPARE(settings.proxyType, 2);
        QVERIFY(settings.proxyHost.isEmpty());
        QCOMPARE(settings.proxyPort, quint16(0));
        QVERIFY(settings.proxyLogin.isEmpty());
    }

    // Last: the quit request marks the thread's event loops as ended.
    void quitSavesGeometry()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Quitting is what writes the geometry and the window state. The window is shown and
        // exposed first so that it has a real place on the screen to save.
        window.appQuit();
        QSettings file(dir.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        QVERIFY(!file.value(QStringLiteral("MGeometry")).toByteArray().isEmpty());
        QVERIFY(!file.value(QStringLiteral("MWindowState")).toByteArray().isEmpty());
    }
};

// Supplies main with an application object and runs the slots. Q_OBJECT is used in a source file
// here, so the moc output has to be included after the class.
QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
