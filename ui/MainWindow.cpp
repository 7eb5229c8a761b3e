/*
 * Runs the main window over a set of projects: it fills the project table, shows details, users,
 * log and monitor lines of the selected project, and passes commands on to the project host. Most
 * slots only hand over to a panel or to the host, with currentProject as the state they share.
 * Signals from the host come back by project name, and that name is compared with currentProject
 * or passed on beside it. The constructor builds the widgets, panels and host connections; startUp
 * has to follow, since it sets the projects folder and file server, loads the projects and
 * connects menus and buttons.
 */
#include "MainWindow.h"

#include "ActionLogPanel.h"
#include "BoxTrace.h"
#include "DBManager.h"
#include "DetailsPanel.h"
#include "FileErrorText.h"
#include "FileThread.h"
#include "KeepAwake.h"
#include "KivoStyle.h"
#include "PaintDelegate.h"
#include "PasswordProtection.h"
#include "ProjectFileAccess.h"
#include "ProjectHost.h"
#include "ProjectsPanel.h"
#include "RequestEngine.h"
#include "TableCells.h"
#include "TrayControl.h"
#include "Translator.h"
#include "Ui_MainWindow.h"
#include "UsersPanel.h"
#include "Util.h"
#include "modalAbout.h"
#include "modalBaseProperties.h"
#include "modalEmailAccounts.h"
#include "modalOptions.h"
#include "modalStorageManager.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

using TableCells::tx;

namespace {

// 24 * 60 * 60 * 1000 milliseconds.
constexpr int kDayMs = 86400000;
const char kDefaultColor[] = "#b0c4de";

// An unknown colour name would paint the window black: the default serves.
QColor accentColor(const QString &name)
{
    const QColor colour(name);
    return colour.isValid() ? colour : QColor(QLatin1String(kDefaultColor));
}

} // namespace

// Held in a static function object, so another chooser can be assigned in place of the dialog;
// exportLog hands it to the log panel. The dialog returns an empty string when the user cancels.
std::function<QString(QWidget *, const QString &, const QString &, const QString &)> MainWindow::chooseSaveFile =
    [](QWidget *parent, const QString &title, const QString &path, const QString &filter) {
        return QFileDialog::getSaveFileName(parent, title, path, filter);
    };

// Replaceable in the same way. A false result makes btnExplorerClicked show a warning.
std::function<bool(const QUrl &)> MainWindow::openFolder = [](const QUrl &url) {
    return QDesktopServices::openUrl(url);
};

// The order matters. The settings are loaded first, because language, colour, daily time and sleep
// setting are read from them. setupTables creates the details panel that fitDetailFields uses
// later, the date formats must be ready before createPanels passes them on, and the panels must
// exist before connectHost connects signals to them.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow)
{
    // Arguments of queued calls and queued signals are copied through Qt's meta-type system, which
    // has to know these types by name. saveBaseProperties, for one, sends a dbOwn to a runtime in
    // this way.
    qRegisterMetaType<QList<quint8>>("QList<quint8>");
    qRegisterMetaType<QList<QPair<quint8, bool>>>("QList<QPair<quint8,bool>>");
    qRegisterMetaType<monitorRecord>("monitorRecord");
    qRegisterMetaType<dbOwn>("dbOwn");

    ui->setupUi(this);
    setWindowTitle(Util::programTitle());

    // Only remembered here; startUp shows the message when the result is false.
    settingsWritten = settings.load();
    restoreGeometry(settings.mainGeometry);
    // The version 0 must equal the one given to saveState in appQuit, as Qt refuses a state saved
    // under another version.
    restoreState(settings.mainWindowState, 0);

    setupTables();
    if (Translator *translator = Translator::instance())
        translator->currentLanguage = settings.lang;
    // Without Qt's own file the standard dialogs stay English; nothing else changes.
    Translator::installQtTranslations(settings.lang);
    retranslate();

    // The year button of the log's first calendar is a plain text button.
    if (QCalendarWidget *calendar = ui->filterDate1->calendarWidget()) {
        const QList<QToolButton *> buttons =
            calendar->findChildren<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
        for (QToolButton *button : buttons) {
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setMouseTracking(false);
            button->setFocusPolicy(Qt::NoFocus);
        }
    }

    if (usefulFunctions *helper = usefulFunctions::instance())
        qApp->setStyleSheet(helper->styleSheet);
    // QApplication takes ownership of the style, so the window keeps no pointer to it and does not
    // delete it.
    QApplication::setStyle(new KivoStyle(accentColor(settings.color)));
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);

    usefulFunctions::addFirewallRule();

    dateFormat = windowDateFormat(QLocale().dateFormat(QLocale::ShortFormat));
    dateTimeFormat = dateFormat + QLatin1String(" hh:mm");

    tray = new TrayControl(this);
    connect(tray, &TrayControl::openRequested, this, &MainWindow::showApplication);
    connect(tray, &TrayControl::stopAllRequested, this, &MainWindow::stopAll);
    connect(tray, &TrayControl::launchAllRequested, this, &MainWindow::launchAll);
    connect(tray, &TrayControl::exitRequested, this, &MainWindow::appQuit);
    connect(tray, &TrayControl::activated, this, &MainWindow::trayIconActivated);

    dailyTimer = new QTimer(this);
    connect(dailyTimer, SIGNAL(timeout()), this, SLOT(timerMidnightTimeout()));
    // This interval only reaches the next daily time; timerMidnightTimeout then sets the timer to
    // whole days.
    dailyTimer->start(firstDailyInterval(QTime::currentTime(), settings.dailyTime));

    // Monitor lines also go to standard output, so a headless manager can be followed.
    static QTextStream monitorOut(stdout);
    // A QTextStream cannot be copied, so the host works on this very object. Being static, it
    // outlives the window and the host.
    projectHost = new ProjectHost(&settings, monitorOut, this);
    projectHost->setRuntimeSetup(&RequestEngine::install);
    projectHost->setDailyTimer(dailyTimer);
    createPanels();
    connectHost();

    applyBackgroundColor();
    fitDetailFields();
    fitListPages();
    ui->tbl_Log->setItemDelegate(new PaintDelegate(ui->tbl_Log));
    KeepAwake::setEnabled(settings.preventSleep);
}

// The projects panel comes before the users panel, whose user counts are connected to it. A
// message written in the users panel comes back through messageWritten to sendMessageReally, which
// adds the current project before sending. Failures of the log panel appear as error boxes.
void MainWindow::createPanels()
{
    projects = new ProjectsPanel(ui->tbl_Projects, projectHost, this);
    monitor = new MonitorPanel(ui->tbl_Monitor, this);
    users = new UsersPanel({ui->tbl_Users, ui->btn_MessageToAll, ui->btn_DisconnectAll, ui->tabWidget_Lists},
                           projectHost, dateTimeFormat, this);
    connect(users, &UsersPanel::userCount, projects, &ProjectsPanel::setUserCount);
    connect(users, &UsersPanel::messageWritten, this, &MainWindow::sendMessageReally);
    actionLog = new ActionLogPanel(ui->tbl_Log, ui->filterDate1, ui->filterDate2, projectHost, dateFormat, this);
    connect(actionLog, &ActionLogPanel::failed, this, [this](const QString &text) { messageBox(text, 0); });
}

MainWindow::~MainWindow()
{
    // Project runtimes first: they stop before the file server they were given.
    delete projectHost;
    // closeEvent tests this pointer, so it must not keep the address of the deleted host.
    projectHost = nullptr;
    // A view does not own its delegate. It is detached before it is deleted, so the table is not
    // left with one that is gone.
    if (QAbstractItemDelegate *delegate = ui->tbl_Log->itemDelegate()) {
        ui->tbl_Log->setItemDelegate(nullptr);
        delete delegate;
    }
    // Ends the file server's event loop and waits for its thread.
    delete fileServer;
    delete ui;
}

// Milliseconds from now to the next occurrence of dailyTime, today or tomorrow. At 23:59:50 with a
// daily time of 00:00:00, secsTo gives -86390, adding a day gives 10, and the result is 11000.
// When both times are equal the 0 also becomes a full day, so the result is 86401000 and not an
// immediate run. The extra second puts the timeout after the daily time, since secsTo counts whole
// seconds only.
int MainWindow::firstDailyInterval(const QTime &now, const QTime &dailyTime)
{
    int s = now.secsTo(dailyTime);
    if (s < 1)
        s += 86400;
    return (s + 1) * 1000;
}

// Widens a two-digit year to four digits: dd.MM.yy becomes dd.MM.yyyy. A format that already has
// yyyy must be left out, because the replacement would match twice in it and give eight letters.
QString MainWindow::windowDateFormat(const QString &shortFormat)
{
    QString format = shortFormat;
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QString MainWindow::applicationFolder()
{
    return Settings::directory();
}

QString MainWindow::iniPath()
{
    return Settings::filePath();
}

QDir MainWindow::projectDir(const QString &name, bool create) const
{
    return ProjectFileAccess(projectsPath).dir(name, create);
}

QString MainWindow::readProjectStructure(const QString &name) const
{
    return ProjectFileAccess(projectsPath).readStructure(name);
}

// Finds the first storage whose n equals the name exactly and returns a copy. An empty or unknown
// name gives an entry with an empty n, t 1 and fp 21, so callers can read t without checking
// whether the storage was found.
fileStorage MainWindow::storageByName(const QString &name) const
{
    if (!name.isEmpty()) {
        for (const fileStorage &storage : settings.storages) {
            if (storage.n == name)
                return storage;
        }
    }
    fileStorage none;
    none.n.clear();
    none.t = 1;
    none.fp = 21;
    return none;
}

QList<omObject *> MainWindow::readProjectObjects(const QString &name) const
{
    return ProjectFileAccess(projectsPath).readObjects(name);
}

void MainWindow::clearDetail()
{
    details->clear();
}

void MainWindow::updateAllowedVersions()
{
    // The calls are queued, so every runtime gets its own copy of the list and takes it in when
    // the event loop of its thread comes round to it; this loop does not wait for them.
    for (const QString &name : projectHost->runtimeNames()) {
        QMetaObject::invokeMethod(projectHost->runtime(name), "updateAllowedVersions", Qt::QueuedConnection,
                                  Q_ARG(QStringList, settings.kivoVersions));
    }
}

void MainWindow::setupTables()
{
    // Fixed sections cannot be dragged by the user, and the minimum of 1 pixel lets code make them
    // narrower than the style's own minimum would allow.
    for (QTableWidget *table : {ui->tbl_Monitor, ui->tbl_Projects, ui->tbl_Users, ui->tbl_Log}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->horizontalHeader()->setMinimumSectionSize(1);
        table->verticalHeader()->setMinimumSectionSize(1);
    }
    ui->tbl_Projects->horizontalHeaderItem(ui->tbl_Projects->columnCount() - 1)->setText(QString());
    // The state columns stay in view whatever the names: the name takes the
    // room left and is elided, so there is nothing to scroll sideways to.
    ui->tbl_Projects->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    ui->tbl_Projects->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->tbl_Projects->setTextElideMode(Qt::ElideRight);

    details = new DetailsPanel({ui->lineName, ui->lineHost, ui->lineBase, ui->lineIdleTimeout, ui->lineUsersObject,
                                ui->btn_Edit, ui->hl_StorageTimeout},
                               this);

    // The calendar pop-up may be absent, hence the test; a date edit without one returns null
    // here.
    for (QDateEdit *edit : {ui->filterDate1, ui->filterDate2}) {
        if (QCalendarWidget *calendar = edit->calendarWidget()) {
            calendar->setFirstDayOfWeek(Qt::Monday);
            calendar->setGridVisible(true);
        }
    }
    // These two columns, column 1 of the monitor and column 6 of the users stay out of sight until
    // eventFilter toggles them with Ctrl+Alt+I. The column numbers there must match the ones here.
    ui->tbl_Log->setColumnHidden(8, true);
    ui->tbl_Log->setColumnHidden(9, true);
    ui->tabWidget_Lists->setCurrentIndex(0);
    ui->tbl_Monitor->setColumnHidden(1, true);
    ui->tbl_Users->setColumnHidden(6, true);

    if (const usefulFunctions *helper = usefulFunctions::instance()) {
        for (QTabWidget *tabs : {ui->tabWidget_Projects, ui->tabWidget_Detail, ui->tabWidget_Lists})
            tabs->setIconSize(helper->iconSize);
        const int width = helper->dateColumnWidth(settings.fontFamily, settings.fontSize, true);
        for (QDateEdit *edit : {ui->filterDate1, ui->filterDate2}) {
            // The shared date format, whatever the locale's: its width is known.
            edit->setDisplayFormat(TableCells::dateFormat());
            // The computed width is a lower bound only; a larger size hint wins. fitListPages may
            // widen the field once more when the style sheet is in force.
            edit->setMinimumWidth(qMax(width, edit->sizeHint().width()));
        }
    }
    ui->filterDate1->setDate(QDate::currentDate());
    ui->filterDate2->setDate(QDate::currentDate());
}

// Every text is looked up by what the widget shows at the moment, so this has to run on the source
// texts that setupUi put there. A second run would look up texts that are already translated. The
// constructor calls it once, after the language has been set in the Translator.
void MainWindow::retranslate()
{
    ui->menuControl->setTitle(tx(ui->menuControl->title()));
    ui->menuTools->setTitle(tx(ui->menuTools->title()));
    for (QAction *action : {ui->actionLaunchAll, ui->actionStopAll, ui->actionExit,
                            ui->actionSettings, ui->actionStorage, ui->actionEmailAccounts,
                            ui->actionAbout})
        action->setText(tx(action->text()));
    for (QLabel *label : {ui->labelName, ui->labelHost, ui->labelBase, ui->labelStorage,
                          ui->labelIdleTimeout, ui->labelIdleMin, ui->labelUsersObject})
        label->setText(tx(label->text()));
    for (QToolButton *button : {ui->btn_Refresh, ui->btn_Edit, ui->btn_Explorer,
                                ui->btn_DisconnectAll, ui->btn_MessageToAll})
        button->setText(tx(button->text()));
    ui->tabWidget_Projects->setTabText(0, tx(ui->tabWidget_Projects->tabText(0)));
    ui->tabWidget_Detail->setTabText(0, tx(ui->tabWidget_Detail->tabText(0)));
    for (int i = 0; i < 3; ++i)
        ui->tabWidget_Lists->setTabText(i, tx(ui->tabWidget_Lists->tabText(i)));
    ui->btn_LogRefresh->setText(tx(ui->btn_LogRefresh->text()));
    ui->btn_LogExport->setText(tx(ui->btn_LogExport->text()));
    ui->labelStart->setText(tx(ui->labelStart->text()));
    ui->labelFinish->setText(tx(ui->labelFinish->text()));

    // The first three project columns show one letter; the tool tip holds the word.
    const QPair<int, const char *> letters[] = {
        {1, "Host server"}, {0, "Database"}, {2, "UsersG"}};
    // The first number of a pair is the column. Untranslated, column 0 shows D, column 1 H and
    // column 2 U.
    for (const auto &letter : letters) {
        const QString word = tx(QString::fromLatin1(letter.second));
        QTableWidgetItem *item = ui->tbl_Projects->horizontalHeaderItem(letter.first);
        item->setText(word.left(1));
        item->setToolTip(word);
    }
    QTableWidgetItem *internet = ui->tbl_Users->horizontalHeaderItem(0);
    internet->setToolTip(tx(internet->toolTip()));

    // Translates the headers from column from up to, but not including, column to. Columns without
    // a header item are passed over, and a header that is just a dot is left as it is.
    auto translateHeaders = [](QTableWidget *table, int from, int to) {
        for (int i = from; i < to; ++i) {
            QTableWidgetItem *item = table->horizontalHeaderItem(i);
            if (item && item->text() != QLatin1String("."))
                item->setText(tx(item->text()));
        }
    };
    // The first three columns were set above and the last one has an empty header, so both ends
    // are left out. In the users table column 0 has only its tool tip translated.
    translateHeaders(ui->tbl_Projects, 3, ui->tbl_Projects->columnCount() - 1);
    translateHeaders(ui->tbl_Users, 1, ui->tbl_Users->columnCount());
    translateHeaders(ui->tbl_Log, 0, ui->tbl_Log->columnCount());
    translateHeaders(ui->tbl_Monitor, 0, ui->tbl_Monitor->columnCount());
}

void MainWindow::fitDetailFields()
{
    details->fitFields();
}

// Brings the pages of the lists tab to their final sizes, including those not shown yet. It runs
// in the constructor and again from setupButtons, since new icon sizes and button widths change
// what the layouts need. Repeated calls do no harm to the widths: fields and columns are widened
// when too narrow and otherwise kept.
void MainWindow::fitListPages()
{
    // Polishing applies the style sheet now, so the measurements below see the final fonts and
    // frames and not those of an unstyled widget.
    for (int i = 0; i < ui->tabWidget_Lists->count(); ++i)
        ui->tabWidget_Lists->widget(i)->ensurePolished();
    // The date fields were sized before the style sheet gave them its
    // drop-down: the date ran under it. With its calendar a date field is
    // laid out as an editable combo box.
    for (QDateEdit *edit : {ui->filterDate1, ui->filterDate2}) {
        QStyleOptionComboBox option;
        option.initFrom(edit);
        option.rect = QRect(QPoint(), QSize(edit->minimumWidth(), edit->sizeHint().height()));
        option.editable = true;
        option.frame = true;
        option.subControls = QStyle::SC_All;
        const int room =
            edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, edit).width();
        // QLineEdit keeps 2 pixels on either side, and a cursor's width.
        const int text = edit->fontMetrics().horizontalAdvance(edit->text()) + 6;
        // Adds just the missing pixels: with a minimum width of 100, room for 70 and a text of 86,
        // the new minimum is 116.
        if (room < text)
            edit->setMinimumWidth(edit->minimumWidth() + text - room);
    }
    // A hidden page's layout keeps the minimum it had before its widgets got
    // their sizes (date fields, button widths); it was brought up to date only
    // when the page was first shown, and the window then grew by itself.
    for (int i = 0; i < ui->tabWidget_Lists->count(); ++i) {
        if (QLayout *layout = ui->tabWidget_Lists->widget(i)->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    ui->tabWidget_Lists->updateGeometry();
    // Before the first fill the log's columns are as wide as their headers.
    QHeaderView *header = ui->tbl_Log->horizontalHeader();
    // The loop stops before the last column and passes over hidden ones. Sections only grow here,
    // up to the width their header asks for.
    for (int i = 0; i + 1 < ui->tbl_Log->columnCount(); ++i) {
        if (!ui->tbl_Log->isColumnHidden(i))
            header->resizeSection(i, qMax(header->sectionSize(i), header->sectionSizeHint(i)));
    }
}

void MainWindow::applyBackgroundColor()
{
    QPalette palette = ui->centralWidgetMain->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(accentColor(settings.color)));
    ui->centralWidgetMain->setPalette(palette);
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        trayShowHide();
}

// Switches between three states: a hidden window is shown, one that is open on the screen is
// hidden, and a minimised one is restored, because it counts as visible to Qt although the user
// cannot see it.
void MainWindow::trayShowHide()
{
    if (isHidden())
        showApplication();
    else if (!isMinimized())
        hide();
    else
        showApplication();
}

void MainWindow::showApplication()
{
    // Only the minimised flag is taken away, so a window that was maximised comes back maximised.
    // show alone would leave a minimised window in the task bar.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    activateWindow();
}

// While the host has runtimes, closing the window must not end the program, or the running
// projects would stop with it. The event is then refused and the window hidden or minimised;
// appQuit is the way to leave.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a project runtime nothing needs the tray: closing ends the program.
    if (!projectHost || projectHost->runtimeNames().isEmpty()) {
        event->accept();
        return;
    }
    event->ignore();
    // Hidden without a tray there would be no way back: minimise instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    hide();
    setWindowState(windowState() & Qt::WindowMinimized);
    tray->tellHidden();
}

// Shows or hides the technical columns of the monitor, users and log tables on Ctrl+Alt+I. It sees
// only the tables on which createMenusAndConnections installed it as a filter, and each key press
// toggles the table that has the focus.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The modifiers are compared for equality, so the same keys with Shift held as well do not
        // match.
        if (key->modifiers() == (Qt::ControlModifier | Qt::AltModifier) && key->key() == Qt::Key_I) {
            auto toggle = [](QTableWidget *table, int column, bool resize) {
                table->setColumnHidden(column, !table->isColumnHidden(column));
                if (resize)
                    table->resizeColumnToContents(column);
            };
            if (watched == ui->tbl_Monitor) {
                toggle(ui->tbl_Monitor, 1, false);
            } else if (watched == ui->tbl_Users) {
                toggle(ui->tbl_Users, 6, true);
            } else if (watched == ui->tbl_Log) {
                toggle(ui->tbl_Log, 8, true);
                toggle(ui->tbl_Log, 9, true);
            }
            // False lets the table handle the key release too.
            return false;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The kind selects icon, title and buttons: 0 is an error, 1 a warning, 3 a question with Yes and
// No, and other values give plain information. Without a parent the box belongs to this window.
// The call blocks until the box is closed and returns what BoxTrace::exec gives.
int MainWindow::messageBox(const QString &text, int kind, QWidget *parent)
{
    QMessageBox box(parent ? parent : this);
    box.setText(text);
    switch (kind) {
    case 0:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(tx(QStringLiteral("Error")));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case 1:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(tx(QStringLiteral("Warning")));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case 3: {
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(tx(QStringLiteral("Question")));
        box.addButton(tx(QStringLiteral("Yes")), QMessageBox::YesRole);
        QPushButton *no = box.addButton(tx(QStringLiteral("No")), QMessageBox::NoRole);
        // Enter pressed without thinking answers No.
        box.setDefaultButton(no);
        box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
        break;
    }
    default:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(tx(QStringLiteral("Information")));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    return BoxTrace::exec(box);
}

void MainWindow::reportWriteFailure()
{
    messageBox(Settings::writeErrorText() + QLatin1Char('\n')
                   + QDir::toNativeSeparators(Settings::filePath()),
               0);
}

// Second half of the start, kept out of the constructor because it can show message boxes. An
// unreadable settings file is reported in place of a failed write, so at most one message about
// the settings appears.
void MainWindow::startUp()
{
    if (Settings::fileUnreadable())
        messageBox(Settings::readErrorText() + QLatin1Char('\n') + QDir::toNativeSeparators(Settings::filePath()), 0);
    else if (!settingsWritten)
        reportWriteFailure();

    // The lookup blocks until the resolver answers. When the computer's own name gives no address,
    // the method ends here: no projects are loaded, and the menus and buttons are not connected.
    if (QHostInfo::fromName(QHostInfo::localHostName()).addresses().isEmpty()) {
        messageBox(tx(QStringLiteral("Cannot retrieve network configuration data.")) + QLatin1Char('\n')
                       + tx(QStringLiteral("Probably computer name contains inconsistent symbols.")),
                   0);
        return;
    }

    projectsPath.clear();
    QDir folder(applicationFolder());
    if (!folder.exists(QStringLiteral("Project")))
        folder.mkdir(QStringLiteral("Project"));
    // cd succeeds only for a folder that exists, so projectsPath stays empty when the folder was
    // missing and could not be created.
    if (folder.cd(QStringLiteral("Project")))
        projectsPath = folder.absolutePath();

    fileServer = new FileThread(projectsPath);
    connect(fileServer, &FileThread::LogData, this,
            [](const QString &text) { qWarning("file server: %s", qPrintable(text)); });

    // The host gets the path and the file server before it loads the projects, which depend on
    // them.
    projectHost->setProjectsPath(projectsPath);
    projectHost->setFileServer(fileServer);
    projectHost->loadProjects(true);

    createMenusAndConnections();
    setupButtons();
}

// Gives the tool buttons the shared icon size and style, then makes six of them at least as wide
// as Refresh asks to be. The width has to be taken after icon size, style and setupToolButtons, as
// each of them can change the size hint. The Explorer button takes part in the setup but not in
// the common width.
void MainWindow::setupButtons()
{
    const usefulFunctions *helper = usefulFunctions::instance();
    if (!helper)
        return;
    const QList<QToolButton *> six = {ui->btn_Refresh, ui->btn_Edit, ui->btn_MessageToAll,
                                      ui->btn_DisconnectAll, ui->btn_LogExport, ui->btn_LogRefresh};
    for (QToolButton *button : six) {
        if (helper->iconSize.isValid())
            button->setIconSize(helper->iconSize);
        button->setToolButtonStyle(Qt::ToolButtonStyle(helper->toolButtonStyle));
    }
    QList<QToolButton *> seven = six;
    seven << ui->btn_Explorer;
    helper->setupToolButtons(seven, false);
    const int width = ui->btn_Refresh->sizeHint().width();
    for (QToolButton *button : six)
        button->setMinimumWidth(width);
    // The new button widths have made the earlier fit of the list pages out of date.
    fitListPages();
}

void MainWindow::createMenusAndConnections()
{
    // A second pass would connect each signal again, and one click would then run its slot twice.
    if (connected)
        return;
    connected = true;
    projects->createMenu();
    users->createMenu();

    connect(ui->tbl_Projects, SIGNAL(itemSelectionChanged()), this, SLOT(basesSelectionChanged()));
    connect(ui->tbl_Projects, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(showBaseMenu(QPoint)));
    connect(ui->tabWidget_Lists, SIGNAL(tabBarClicked(int)), this, SLOT(tabBarLogsClicked(int)));
    connect(ui->tbl_Users, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(showClientMenu(QPoint)));
    connect(ui->actionLaunchAll, SIGNAL(triggered()), this, SLOT(launchAll()));
    connect(ui->actionStopAll, SIGNAL(triggered()), this, SLOT(stopAll()));
    connect(ui->actionAbout, SIGNAL(triggered()), this, SLOT(openAbout()));
    connect(ui->actionExit, SIGNAL(triggered()), this, SLOT(appQuit()));
    connect(ui->actionSettings, SIGNAL(triggered()), this, SLOT(openSettings()));
    connect(ui->actionStorage, SIGNAL(triggered()), this, SLOT(openStorageSettings()));
    connect(ui->actionEmailAccounts, SIGNAL(triggered()), this, SLOT(openEmailAccounts()));
    connect(ui->btn_Refresh, SIGNAL(clicked()), this, SLOT(btnRefreshClicked()));
    connect(ui->btn_Edit, SIGNAL(clicked()), this, SLOT(btnEditClicked()));
    connect(ui->btn_Explorer, SIGNAL(clicked()), this, SLOT(btnExplorerClicked()));
    connect(ui->btn_DisconnectAll, SIGNAL(clicked()), this, SLOT(disconnectAll()));
    connect(ui->btn_MessageToAll, SIGNAL(clicked()), this, SLOT(messageToAll()));
    connect(ui->btn_LogRefresh, SIGNAL(clicked()), this, SLOT(refreshLog()));
    connect(ui->btn_LogExport, SIGNAL(clicked()), this, SLOT(exportLog()));
    connect(ui->btnToday1, SIGNAL(clicked()), this, SLOT(logFilterSetToday1()));
    connect(ui->btnToday2, SIGNAL(clicked()), this, SLOT(logFilterSetToday2()));

    // These three tables are the ones eventFilter knows; the filter is needed because the key
    // events go to the table and not to the window.
    ui->tbl_Monitor->installEventFilter(this);
    ui->tbl_Users->installEventFilter(this);
    ui->tbl_Log->installEventFilter(this);
}

void MainWindow::connectHost()
{
    // After the table has been filled, the host's first project becomes the current one and its
    // details are shown. This also covers the first load, when fillProjectsTable does not yet act
    // on the selection.
    connect(projectHost, &ProjectHost::projectsListed, this, [this] {
        fillProjectsTable();
        if (!projectHost->projects().isEmpty()) {
            currentProject = projectHost->projects().first();
            showProjectDetails();
        }
    });
    connect(projectHost, &ProjectHost::projectIcon, projects, &ProjectsPanel::setStateIcon);
    connect(projectHost, &ProjectHost::threadInfo, projects, &ProjectsPanel::setThreadInfo);
    connect(projectHost, &ProjectHost::hostIcon, this, &MainWindow::updateHostIcon);
    // A runtime that finishes loading changes the details only if its project is the one on view.
    connect(projectHost, &ProjectHost::runtimeLoaded, this, [this](const QString &name) {
        if (name == currentProject)
            showProjectDetails();
    });
    connect(projectHost, &ProjectHost::runtimeStatus, this, &MainWindow::threadStatusChanged);
    // The name is not needed: both calls redraw the current project, and for a project that is not
    // shown they just repeat what is there.
    connect(projectHost, &ProjectHost::runtimeStopped, this, [this](const QString &name) {
        Q_UNUSED(name);
        showMonitor();
        showProjectDetails();
    });
    connect(projectHost, &ProjectHost::clientsChanged, this, &MainWindow::updateClients);
    connect(projectHost, &ProjectHost::clientParams, this, &MainWindow::updateOneClient);
    connect(projectHost, &ProjectHost::logData, this, &MainWindow::logArrived);
    connect(projectHost, &ProjectHost::monitorLine, this, &MainWindow::addMonitorRecord);
}

// ---- Projects table and details ----

void MainWindow::fillProjectsTable()
{
    // Users and log entries belong to the selection before the refill, so they are emptied first.
    // If the new list is not empty, its first project becomes the current one.
    users->clear();
    actionLog->clear();
    const QStringList names = projects->fill();
    if (!names.isEmpty())
        currentProject = names.first();
    // Until createMenusAndConnections has run, the selection is not acted on, so no log is
    // requested during the first load.
    if (connected)
        basesSelectionChanged();
}

void MainWindow::updateHostIcon(QString name, int connecting)
{
    projects->setHostIcon(name, connecting);
}

void MainWindow::threadStatusChanged(QString name)
{
    if (name == currentProject) {
        showProjectDetails();
        showMonitor();
    }
}

void MainWindow::basesSelectionChanged()
{
    // The panel writes the selected name into currentProject. With nothing selected only the
    // details are cleared and the lists are not refreshed.
    if (!projects->selected(&currentProject)) {
        clearDetail();
        return;
    }
    showProjectDetails();
    updateClients(currentProject);
    refreshLog();
    showMonitor();
}

void MainWindow::showProjectDetails()
{
    // The link state and the loaded flag of the snapshot count only while a runtime exists;
    // without one the project shows as neither connected nor loaded. A project whose SN matches no
    // storage is shown with the type 1 that storageByName falls back to.
    const bool running = projectHost->hasRuntime(currentProject);
    const runtimeInfo info = projectHost->snapshot(currentProject);
    const dbOwn record = projectHost->properties(currentProject);
    details->show(currentProject, running && info.linkState == Enums::TS_Connected, running && info.loaded, record,
                  storageByName(record.SN).t);
}

void MainWindow::showBaseMenu(QPoint pos)
{
    projects->showMenu(pos);
}

void MainWindow::launchSelectedDatabase()
{
    projects->launchSelected();
}

void MainWindow::stopSelectedDatabase()
{
    projects->stopSelected();
}

void MainWindow::launchAll()
{
    projectHost->launchAll();
}

void MainWindow::stopAll()
{
    projectHost->stopAll();
}

void MainWindow::btnRefreshClicked()
{
    // The false sets this reload apart from the first load in startUp, which passes true.
    projectHost->loadProjects(false);
}

// Opens the properties dialog for the current project. Saving does not happen here: the dialog
// emits SaveProperties, and saveBaseProperties does the work while the dialog is still being
// executed.
void MainWindow::btnEditClicked()
{
    if (currentProject.isEmpty())
        return;
    const QList<omObject *> objects = readProjectObjects(currentProject);
    auto *dialog = new modalBaseProperties(this, objects, settings.storages);
    dialog->setProperties(projectHost->readProjectProperties(currentProject));
    connect(dialog, SIGNAL(SaveProperties(dbOwn)), this, SLOT(saveBaseProperties(dbOwn)));
    dialog->execWithStyle();
    // The objects were read for this dialog alone and are owned here. They may go only after
    // execWithStyle has returned, because the dialog was given their pointers.
    qDeleteAll(objects);
}

// Stores the edited properties in the project's file and then passes them on. The password is
// protected and the file tested before anything is written, and host, runtime and details get the
// new values only after the write succeeded. If an earlier step fails, they keep what they had.
// The folder test covers a project that has been removed from disk in the meantime.
void MainWindow::saveBaseProperties(dbOwn d)
{
    if (currentProject.isEmpty() || !QDir(projectsPath).exists(currentProject))
        return;
    // A password that cannot be protected is never written, nor in clear:
    // the file keeps what it has.
    const QString storedPassword = d.Dw.isEmpty() ? QString() : PasswordProtection::protect(d.Dw);
    if (!d.Dw.isEmpty() && storedPassword.isEmpty()) {
        messageBox(tx(QStringLiteral("Error writing to configuration file")), 0);
        return;
    }
    const QString iniPath = ProjectFileAccess(projectsPath).iniPath(currentProject);
    // Asked first: values QSettings could not write would stay in its cache
    // of the file, and later reads in this run would show them.
    if (!reportUnwritable(iniPath, FileErrorText::whyNotWritable(iniPath)))
        return;
    if (!ProjectFileAccess::writeProperties(iniPath, d, storedPassword)) {
        // The reason is asked for again, since the file may have become unwritable after the first
        // test. The true forces a message even when no reason can be found.
        reportUnwritable(iniPath, FileErrorText::whyNotWritable(iniPath), true);
        return;
    }
    // The dialog gives only what it edits; a running project takes the new
    // limit and users object at once (queued, so it runs in its thread).
    dbOwn merged = projectHost->hasProperties(currentProject) ? projectHost->properties(currentProject)
                                                              : projectHost->readProjectProperties(currentProject);
    // Only these fields come from the dialog; the rest of merged keeps the host's values, or those
    // read from the file when the host has none. Dw is passed on as entered, while the file
    // received its protected form.
    merged.Chat = d.Chat;
    merged.Inactivity = d.Inactivity;
    merged.SN = d.SN;
    merged.UsersObj = d.UsersObj;
    merged.UsersObjName = d.UsersObjName;
    merged.Login = d.Login;
    merged.Dw = d.Dw;
    merged.PortM = d.PortM;
    projectHost->setProperties(currentProject, merged);
    if (DBManager *runtime = projectHost->runtime(currentProject))
        QMetaObject::invokeMethod(runtime, "updateProperties", Qt::QueuedConnection, Q_ARG(dbOwn, merged));
    // Reads the file back and compares it with what was to be saved. By now the host and a running
    // project already have the new values, so a mismatch only leads to a message.
    if (!checkSavedProperties(d))
        messageBox(tx(QStringLiteral("Error writing to configuration file")), 0);
    details->showSaved(d, storageByName(d.SN).t);
}

// Returns true, without a message, when there is no reason and the caller reports no failure; the
// caller may then go on to write. In the other cases it shows the error, with path and reason if
// one is known, puts the saved values back into the details and returns false.
bool MainWindow::reportUnwritable(const QString &iniPath, const QString &why, bool failed)
{
    if (why.isEmpty() && !failed)
        return true;
    // Nothing was written: the project and the details keep the saved values.
    QString text = tx(QStringLiteral("Error writing to configuration file"));
    if (!why.isEmpty())
        text += QLatin1Char('\n') + tx(QStringLiteral("%1: %2")).arg(QDir::toNativeSeparators(iniPath), why);
    messageBox(text, 0);
    showProjectDetails();
    return false;
}

bool MainWindow::checkSavedProperties(const dbOwn &d) const
{
    return ProjectFileAccess::holdsProperties(ProjectFileAccess(projectsPath).iniPath(currentProject), d);
}

void MainWindow::btnExplorerClicked()
{
    QDir dir(projectsPath);
    // Opens the folder that contains the projects folder: for /data/Project that is /data.
    dir.cdUp();
    // Without a desktop file manager the click would do nothing at all.
    if (!openFolder(QUrl::fromLocalFile(dir.absolutePath())))
        messageBox(tx(QStringLiteral("No file manager could be started to show the folder %1"))
                       .arg(QDir::toNativeSeparators(dir.absolutePath())),
                   1);
}

void MainWindow::openSettings()
{
    // The dialog gets a pointer to the window's own settings, so both work on the same object. A
    // change of the allowed versions is sent to the runtimes through updateAllowedVersions.
    auto *dialog = new modalOptions(this, &settings);
    connect(dialog, &modalOptions::allowedVersionsChanged, this, &MainWindow::updateAllowedVersions);
    dialog->execWithStyle();
}

void MainWindow::openStorageSettings()
{
    // Running projects keep the storage they were started with.
    (new modalStorageManager(settings, this))->execWithStyle();
}

void MainWindow::openEmailAccounts()
{
    (new modalEmailAccounts(settings, this))->execWithStyle();
    // Runs after the dialog has closed, whether or not an account was changed, so that the host
    // has the same list as the settings.
    projectHost->updateEmailAccounts(settings.emailAccounts);
}

void MainWindow::openAbout()
{
    (new modalAbout(this))->execWithStyle();
}

// ---- Monitor and users ----

void MainWindow::addMonitorRecord(QString dbName, monitorRecord record)
{
    // The panel gets the record's project and the selected one, as records arrive from every
    // running project and not just from the one on view.
    monitor->add(dbName, record, currentProject);
}

void MainWindow::showMonitor()
{
    monitor->show(currentProject);
}

void MainWindow::updateClients(QString dbName)
{
    // Called for the host's clientsChanged signal with any project's name, and from
    // basesSelectionChanged with the current one, hence the two names.
    users->update(dbName, currentProject);
}

void MainWindow::updateOneClient(QString dbName, uchar clientId, bool inetClient, uchar sendInterval, uchar pingTime)
{
    users->updateOne(dbName, currentProject, clientId, inetClient, sendInterval, pingTime);
}

void MainWindow::showClientMenu(QPoint pos)
{
    users->showMenu(pos);
}

// ---- Messages and disconnection ----

void MainWindow::messageToAll()
{
    // The flag is the only difference from disconnectAll: false sends a message and leaves the
    // clients connected, true disconnects them as well.
    users->messageAll(currentProject, false);
}

void MainWindow::disconnectAll()
{
    users->messageAll(currentProject, true);
}

void MainWindow::userSendMessage(bool clean)
{
    users->messageSelected(clean);
}

void MainWindow::userDisconnect()
{
    // Disconnecting selected users goes the same way as sending them a message, with the clean
    // flag set.
    userSendMessage(true);
}

void MainWindow::sendMessageReally(QList<QPair<quint8, bool>> clientIds, QString text, bool clean)
{
    // Last step of a message: the users panel has collected the clients and the text and emitted
    // messageWritten. The project is taken from currentProject at this moment.
    users->send(currentProject, clientIds, text, clean);
}

void MainWindow::delayedCleanClients()
{
    users->cleanPending();
}

// ---- Action log ----

void MainWindow::refreshLog()
{
    // This only asks for the entries. They come back through the host's logData signal to
    // logArrived, which drops them if another project has been selected in the meantime.
    actionLog->refresh(currentProject);
}

void MainWindow::logArrived(const QString &name, const QString &data)
{
    // An answer of another project than the selected one is not shown.
    if (name == currentProject)
        fillLog(data);
}

void MainWindow::fillLog(QString data)
{
    actionLog->fill(data);
}

void MainWindow::logFilterSetToday1()
{
    actionLog->setFirstToday();
}

void MainWindow::logFilterSetToday2()
{
    actionLog->setLastToday();
}

void MainWindow::tabBarLogsClicked(int idx)
{
    // Index 2 is the log tab. Each click on it asks for the log again, also when the tab is
    // already open.
    if (idx == 2)
        refreshLog();
}

QString MainWindow::csvField(const QString &text)
{
    return ActionLogPanel::csvField(text);
}

QString MainWindow::logCsv() const
{
    return actionLog->csv();
}

QString MainWindow::logFileName(const QDate &first, const QDate &last, const QString &format)
{
    return ActionLogPanel::fileName(first, last, format);
}

void MainWindow::exportLog()
{
    // Starts in the folder of the last export, or in the default folder if there has been none.
    // The chooser is passed along, so a replacement assigned to chooseSaveFile is used here.
    actionLog->exportTo(this, settings.lastExportPath.isEmpty() ? Settings::defaultExportFolder()
                                                                : settings.lastExportPath,
                        chooseSaveFile);
}

// ---- Daily job and quitting ----

void MainWindow::timerMidnightTimeout()
{
    // The first timeout came after the shorter interval from firstDailyInterval; from now on the
    // timer fires every 24 hours. The interval is set before the job starts, so the job's own
    // running time is not added to it.
    dailyTimer->setInterval(kDayMs);
    projectHost->dailyJob(projects->order());
}

void MainWindow::appQuit()
{
    // Both values are written before either result is tested, so a failure of the first does not
    // keep the second from being saved. One message covers both.
    const bool geometryOk = Settings::writeValue(QStringLiteral("MGeometry"), saveGeometry());
    const bool stateOk = Settings::writeValue(QStringLiteral("MWindowState"), saveState(0));
    if (!geometryOk || !stateOk)
        reportWriteFailure();
    // The projects are told to stop before the event loop is asked to end; the host and the file
    // server themselves are deleted in the destructor.
    projectHost->stopAll();
    QThread::msleep(10);
    QCoreApplication::quit();
}
