/*
 * Starts a MainWindow on a temporary application folder for each run, waits until its ProjectHost
 * has stopped loading, and then works it through tray signals, menu actions and clicks. makeDemo()
 * prepares the folder and points the process-wide Settings at it, so it has to run before a window
 * is created. The translator, helper and database driver are set up once for the whole run. The
 * first test follows the life of the runtimes through hiding, stopping, launching and exit. The
 * second runs once per interface language and leaves pictures in the screenshot folder.
 */
#include "KSqlite.h"
#include "MainWindow.h"
#include "ProjectHost.h"
#include "Screenshots.h"
#include "ServingHarness.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "panelProgress.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

// The main window on a real X display with a system tray: the tray icon and
// its menu, hiding to the tray and coming back, and screenshots of the
// window, the tray menu, the progress panel and the log's calendar in both
// interface languages.

namespace {

// Port 0 lets the system pick an unused port. The probe closes on return, which frees the number
// for the program to bind.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.localPort();
}

// The whole screen, so that pop-ups (menus, calendars) are in the picture.
bool saveScreen(const QString &name)
{
    // The wait runs the event loop, so that pending painting reaches the screen before the grab.
    QTest::qWait(150);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    // A failed grab or save gives false, which the callers turn into a test failure.
    return !shot.isNull() && shot.save(QDir(screenshotDir()).filePath(name));
}

// Keeps the menu's order, since the tests address the actions by position.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

} // namespace

class tst_tray : public QObject
{
    Q_OBJECT

private:
    // Both stay null when initTestCase() skips, and deleting a null pointer in cleanupTestCase()
    // does nothing.
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;

    // An application folder with kivo-demo's projects, in the given language.
    bool makeDemo(QTemporaryDir &app, const QString &language)
    {
        QString error;
        if (!makeDemoFolder(app.path(), &error))
            return false;
        QSettings file(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        // A port chosen at run time keeps this run from clashing with whatever else listens on the
        // machine.
        file.setValue(QStringLiteral("udp"), freeUdpPort());
        file.setValue(QStringLiteral("wait"), 1);
        file.setValue(QStringLiteral("Lg"), language);
        // Writes the values to disk now, not when the object is destroyed at return, so they are
        // in the file before Settings is pointed at the folder.
        file.sync();
        Settings::setDirectory(app.path());
        return true;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test of the class, as nothing here works without a
        // real tray.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X display with a system tray (run through with-tray.sh)");
        translator = new Translator(QStringLiteral("en"));
        translator->init();
        helper = new usefulFunctions;
        KSqlite::registerDriver();
        // trayer docks a moment after the display is up.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 120000);
    }

    void cleanupTestCase()
    {
        // The style sheet and the settings directory outlive the windows. The directory still
        // names a temporary folder that is already gone, so it is cleared too.
        qApp->setStyleSheet(QString());
        Settings::setDirectory(QString());
        delete helper;
        delete translator;
    }

    void trayHidesShowsAndRunsTheProjects()
    {
        // Declared before the window, so the folder is removed only after the window is destroyed.
        QTemporaryDir app;
        QVERIFY(makeDemo(app, QStringLiteral("en")));
        MainWindow window;
        window.show();
        window.startUp();
        QTRY_VERIFY_WITH_TIMEOUT(!window.host()->isLoading(), 120000);
        QVERIFY(window.host()->hasRuntime(QStringLiteral("Demo")));

        auto *tray = window.findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        QCOMPARE(tray->toolTip(), QStringLiteral("Kivo manager 6.1.3\nServer projects management"));
        auto *menu = window.findChild<QMenu *>(QStringLiteral("trayMenu"));
        // The icon must use this very menu object, so triggering its actions below equals choosing
        // them from the tray.
        QCOMPARE(tray->contextMenu(), menu);
        QCOMPARE(actionTexts(menu), (QStringList{"Open", "Stop all", "Launch all", "Exit"}));

        // With runtimes, closing hides to the tray and keeps them running.
        window.showMaximized();
        QTRY_VERIFY(window.isVisible());
        // close() returns false when the window refuses the close event, which is how hiding to
        // the tray shows here.
        QVERIFY(!window.close());
        QVERIFY(window.isHidden());
        QCOMPARE(window.windowState() & Qt::WindowMaximized, Qt::WindowState(0));
        QVERIFY(window.host()->hasRuntime(QStringLiteral("Demo")));
        QVERIFY(!window.close());

        // Only a double click on the icon shows and hides the window.
        tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.isHidden());
        // Calling the signal directly runs the connected slots without a real click on the icon.
        tray->activated(QSystemTrayIcon::Context);
        QVERIFY(window.isHidden());
        tray->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
        tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isHidden());
        // The positions are those compared above: 0 opens, 1 stops, 2 launches and 3 exits.
        menu->actions().at(0)->trigger(); // "Open"
        QTRY_VERIFY(window.isVisible());

        // The menu's "Stop all" and "Launch all" act on every project.
        menu->actions().at(1)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.host()->runtimeNames().isEmpty(), 120000);
        // Nothing runs now: closing would end the program.
        menu->actions().at(2)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window.host()->hasRuntime(QStringLiteral("Demo")), 120000);
        // A runtime can be listed while loading goes on, so both conditions are awaited before the
        // exit.
        QTRY_VERIFY_WITH_TIMEOUT(!window.host()->isLoading(), 120000);

        // "Exit" saves the geometry and stops every runtime.
        window.resize(900, 640);
        menu->actions().at(3)->trigger();
        // Checked without waiting, unlike "Stop all": the runtimes must be gone when trigger()
        // returns.
        QVERIFY(window.host()->runtimeNames().isEmpty());
        QVERIFY(!Settings::readValue(QStringLiteral("MGeometry")).isEmpty());
        // With no runtime left, the same close() that was refused above is accepted.
        QVERIFY(window.close());
    }

    // The expected month is today's, in its standalone form: in March the rows expect "March" and
    // "март", not the "марта" used inside Russian dates.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("menuTexts");
        QTest::addColumn<QString>("monthName");
        QTest::newRow("en") << QStringLiteral("en") << QStringList{"Open", "Stop all", "Launch all", "Exit"}
                            << QLocale(QLocale::English).standaloneMonthName(QDate::currentDate().month());
        QTest::newRow("ru") << QStringLiteral("ru")
                            << QStringList{QStringLiteral("Открыть"), QStringLiteral("Остановить все"),
                                           QStringLiteral("Запустить все"), QStringLiteral("Выход")}
                            << QLocale(QLocale::Russian).standaloneMonthName(QDate::currentDate().month());
    }

    void screenshots()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, menuTexts);
        QFETCH(QString, monthName);
        // The calendar names its months in the locale's language.
        QLocale::setDefault(QLocale(language == QLatin1String("ru") ? QLocale::Russian : QLocale::English));
        QTemporaryDir app;
        QVERIFY(makeDemo(app, language));
        {
            // The inner scope destroys the window before the default locale is put back and the
            // folder is removed.
            MainWindow window;
            window.resize(1000, 700);
            window.show();
            window.startUp();
            QTRY_VERIFY_WITH_TIMEOUT(!window.host()->isLoading(), 120000);
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(saveScreen(QStringLiteral("main-%1.png").arg(language)));

            auto *menu = window.findChild<QMenu *>(QStringLiteral("trayMenu"));
            QCOMPARE(actionTexts(menu), menuTexts);
            // popup() returns at once, unlike exec(), so the test can take its picture while the
            // menu is open.
            menu->popup(window.geometry().center());
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(saveScreen(QStringLiteral("tray-menu-%1.png").arg(language)));
            menu->hide();

            // The log's calendar pop-up shows the month by name.
            auto *edit = window.findChild<QDateEdit *>(QStringLiteral("filterDate1"));
            QVERIFY(edit && edit->calendarPopup());
            // QLocale() is the default set at the top of this test, which ties the calendar to the
            // row's language.
            edit->calendarWidget()->setLocale(QLocale());
            // A click on the drop-down arrow opens it, as the operator does.
            QStyleOptionComboBox arrow;
            // A date edit with a calendar pop-up is drawn as a combo box, so the style can tell
            // where the arrow lies, whatever the theme.
            arrow.initFrom(edit);
            arrow.editable = true;
            arrow.subControls = QStyle::SC_ComboBoxArrow;
            const QRect arrowRect =
                edit->style()->subControlRect(QStyle::CC_ComboBox, &arrow, QStyle::SC_ComboBoxArrow, edit);
            QTest::mouseClick(edit, Qt::LeftButton, {}, arrowRect.center());
            QTRY_VERIFY(edit->calendarWidget()->isVisible());
            // The name is the one Qt gives the month button inside its calendar.
            auto *month = edit->calendarWidget()->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
            QVERIFY(month);
            QVERIFY(month->isVisible());
            QCOMPARE(month->text(), monthName);
            QVERIFY(month->width() >= month->fontMetrics().horizontalAdvance(monthName));
            // ... and paints it: the button is not blank.
            const QImage face = month->grab().toImage();
            // Counts dark pixels, each comparison adding 0 or 1: black text (0) counts, a white
            // background (255) does not.
            int ink = 0;
            for (int y = 0; y < face.height(); ++y)
                for (int x = 0; x < face.width(); ++x)
                    ink += qGray(face.pixel(x, y)) < 100;
            QVERIFY2(ink > 20, qPrintable(QString::number(ink)));
            QVERIFY(saveScreen(QStringLiteral("calendar-%1.png").arg(language)));
            // The calendar sits in a pop-up window of its own, so that window is hidden, not just
            // the widget.
            edit->calendarWidget()->window()->hide();

            panelProgress panel(&window);
            // The panel is a child of the window, so rect(), which starts at 0,0, covers it fully.
            panel.setGeometry(window.rect());
            panel.SetLabelText(Translator::translate(QStringLiteral("Loading")));
            panel.ShowCancel(true);
            panel.start();
            QTRY_VERIFY(panel.opacity() > 0.99);
            QVERIFY(saveScreen(QStringLiteral("progress-%1.png").arg(language)));
            panel.stop();

            window.host()->stopAll();
            QVERIFY(window.close());
        }
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_MAIN(tst_tray)
#include "tst_tray.moc"
