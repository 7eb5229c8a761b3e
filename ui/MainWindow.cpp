#include "MainWindow.h"

#include "BoxTrace.h"
#include "FileThread.h"
#include "KeepAwake.h"
#include "KivoStyle.h"
#include "LineEditIcon.h"
#include "ProjectHost.h"
#include "RequestEngine.h"
#include "Translator.h"
#include "Ui_MainWindow.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kDayMs = 86400000;
constexpr int kStartWorkInterval = 999;

// Every text of the window goes through the process translator.
QString tx(const QString &text)
{
    return Translator::translate(text);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    setWindowTitle(Util::programTitle());

    settingsWritten = settings.load();
    restoreGeometry(settings.mainGeometry);
    restoreState(settings.mainWindowState, 0);

    setupTables();
    if (Translator *translator = Translator::instance())
        translator->currentLanguage = settings.lang;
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
    QApplication::setStyle(new KivoStyle(QColor(settings.color)));
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);

    usefulFunctions::addFirewallRule();

    dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
    if (!dateFormat.contains(QLatin1String("yyyy")))
        dateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    dateTimeFormat = dateFormat + QLatin1String(" hh:mm");

    createTrayIcon();
    firstHide = true;

    dailyTimer = new QTimer(this);
    connect(dailyTimer, SIGNAL(timeout()), this, SLOT(timerMidnightTimeout()));
    dailyTimer->start(firstDailyInterval(QTime::currentTime(), settings.dailyTime));

    startWorkTimer = new QTimer(this);
    startWorkTimer->setInterval(kStartWorkInterval);
    connect(startWorkTimer, SIGNAL(timeout()), this, SLOT(timerStartWorkTimeout()));

    applyBackgroundColor();
    KeepAwake::setEnabled(settings.preventSleep);
}

MainWindow::~MainWindow()
{
    // Project managers first: they stop before the file server they were given.
    delete projectHost;
    projectHost = nullptr;
    // Ends the file server's event loop and waits for its thread.
    delete fileServer;
    delete ui;
}

int MainWindow::firstDailyInterval(const QTime &now, const QTime &dailyTime)
{
    int s = now.secsTo(dailyTime);
    if (s < 1)
        s += 86400;
    return (s + 1) * 1000;
}

QString MainWindow::applicationFolder()
{
    return Settings::directory();
}

void MainWindow::setupTables()
{
    for (QTableWidget *table : {ui->tbl_Monitor, ui->tbl_Projects, ui->tbl_Users, ui->tbl_Log}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->horizontalHeader()->setMinimumSectionSize(1);
        table->verticalHeader()->setMinimumSectionSize(1);
    }
    const int lastProjectColumn = ui->tbl_Projects->columnCount() - 1;
    ui->tbl_Projects->horizontalHeaderItem(lastProjectColumn)->setText(QString());

    storageEdit = new LineEditIcon(this);
    storageEdit->setObjectName(QStringLiteral("storageEdit"));
    storageEdit->setReadOnly(true);
    ui->hl_StorageTimeout->insertWidget(0, storageEdit, 1);

    for (QDateEdit *edit : {ui->filterDate1, ui->filterDate2}) {
        if (QCalendarWidget *calendar = edit->calendarWidget()) {
            calendar->setFirstDayOfWeek(Qt::Monday);
            calendar->setGridVisible(true);
        }
    }
    ui->tbl_Log->setColumnHidden(8, true);
    ui->tbl_Log->setColumnHidden(9, true);
    ui->tabWidget_Lists->setCurrentIndex(0);
    ui->tbl_Monitor->setColumnHidden(1, true);
    ui->tbl_Users->setColumnHidden(6, true);

    if (const usefulFunctions *helper = usefulFunctions::instance()) {
        for (QTabWidget *tabs : {ui->tabWidget_Projects, ui->tabWidget_Detail, ui->tabWidget_Lists})
            tabs->setIconSize(helper->iconSize);
        const int width = helper->dateColumnWidth(settings.fontFamily, settings.fontSize, true);
        ui->filterDate1->setMinimumWidth(width);
        ui->filterDate2->setMinimumWidth(width);
    }
    ui->filterDate1->setDate(QDate::currentDate());
    ui->filterDate2->setDate(QDate::currentDate());
}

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
    for (const auto &letter : letters) {
        const QString word = tx(QString::fromLatin1(letter.second));
        QTableWidgetItem *item = ui->tbl_Projects->horizontalHeaderItem(letter.first);
        item->setText(word.left(1));
        item->setToolTip(word);
    }
    QTableWidgetItem *internet = ui->tbl_Users->horizontalHeaderItem(0);
    internet->setToolTip(tx(internet->toolTip()));

    auto translateHeaders = [](QTableWidget *table, int from, int to) {
        for (int i = from; i < to; ++i) {
            QTableWidgetItem *item = table->horizontalHeaderItem(i);
            if (item && item->text() != QLatin1String("."))
                item->setText(tx(item->text()));
        }
    };
    translateHeaders(ui->tbl_Projects, 3, ui->tbl_Projects->columnCount() - 1);
    translateHeaders(ui->tbl_Users, 1, ui->tbl_Users->columnCount());
    translateHeaders(ui->tbl_Log, 0, ui->tbl_Log->columnCount());
    translateHeaders(ui->tbl_Monitor, 0, ui->tbl_Monitor->columnCount());
}

void MainWindow::createTrayIcon()
{
    auto *openAction = new QAction(tx(QStringLiteral("Open")), this);
    connect(openAction, SIGNAL(triggered()), this, SLOT(showApplication()));
    auto *stopAllAction =
        new QAction(QIcon(QStringLiteral(":/img/img/stop.png")), tx(QStringLiteral("Stop all")), this);
    auto *launchAllAction = new QAction(QIcon(QStringLiteral(":/img/img/start.png")),
                                        tx(QStringLiteral("Launch all")), this);
    auto *exitAction =
        new QAction(QIcon(QStringLiteral(":/ctrl/img/ctrl/quit.png")), tx(QStringLiteral("Exit")), this);
    connect(exitAction, SIGNAL(triggered()), this, SLOT(appQuit()));

    trayMenu = new QMenu(this);
    trayMenu->addAction(openAction);
    trayMenu->addAction(stopAllAction);
    trayMenu->addAction(launchAllAction);
    trayMenu->addAction(exitAction);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/img/img/man6.ico")), this);
    trayIcon->setToolTip(Util::programTitle() + QLatin1Char('\n')
                         + tx(QStringLiteral("Server projects management")));
    connect(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(trayIconActivated(QSystemTrayIcon::ActivationReason)));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
}

void MainWindow::applyBackgroundColor()
{
    QPalette palette = ui->centralWidgetMain->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(settings.color)));
    ui->centralWidgetMain->setPalette(palette);
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        trayShowHide();
}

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
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a running project nothing needs the tray: closing ends the program.
    const bool projectsRunning = false;
    if (!projectsRunning) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
    setWindowState(windowState() & Qt::WindowMinimized);
    if (firstHide) {
        firstHide = false;
        trayIcon->showMessage(Util::programTitle(),
                              tx(QStringLiteral("Manager is now in your system tray")),
                              QSystemTrayIcon::Information, 2000);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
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
            return false;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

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

void MainWindow::startUp()
{
    if (Settings::fileUnreadable())
        messageBox(Settings::readErrorText() + QLatin1Char('\n') + QDir::toNativeSeparators(Settings::filePath()), 0);
    else if (!settingsWritten)
        reportWriteFailure();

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
    if (folder.cd(QStringLiteral("Project")))
        projectsPath = folder.absolutePath();

    fileServer = new FileThread(projectsPath);
    connect(fileServer, &FileThread::LogData, this,
            [](const QString &text) { qWarning("file server: %s", qPrintable(text)); });

    createMenusAndConnections();

    // Monitor lines also go to standard output, so a headless manager can be followed.
    static QTextStream monitorOut(stdout);
    projectHost = new ProjectHost(&settings, monitorOut, this);
    projectHost->setRuntimeSetup(&RequestEngine::install);
    projectHost->setFileServerPort(fileServer->port());
    projectHost->loadProjects();

    if (const usefulFunctions *helper = usefulFunctions::instance()) {
        helper->setupToolButtons({ui->btn_Refresh, ui->btn_Edit, ui->btn_Explorer,
                                  ui->btn_MessageToAll, ui->btn_DisconnectAll, ui->btn_LogRefresh,
                                  ui->btn_LogExport},
                                 false);
    }
}

void MainWindow::createMenusAndConnections()
{
    connect(ui->actionExit, SIGNAL(triggered()), this, SLOT(appQuit()));
    ui->tbl_Monitor->installEventFilter(this);
    ui->tbl_Users->installEventFilter(this);
    ui->tbl_Log->installEventFilter(this);
}

void MainWindow::timerMidnightTimeout()
{
    dailyTimer->setInterval(kDayMs);
}

void MainWindow::timerStartWorkTimeout()
{
    startWorkTimer->stop();
}

void MainWindow::appQuit()
{
    const bool geometryOk = Settings::writeValue(QStringLiteral("MGeometry"), saveGeometry());
    const bool stateOk = Settings::writeValue(QStringLiteral("MWindowState"), saveState(0));
    if (!geometryOk || !stateOk)
        reportWriteFailure();
    if (projectHost)
        projectHost->stopAll();
    QThread::msleep(10);
    QCoreApplication::quit();
}
