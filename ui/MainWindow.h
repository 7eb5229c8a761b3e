#pragma once

#include "Settings.h"
#include "fileStorage.h"
#include "dbOwn.h"
#include "MonitorPanel.h"
#include "monitorRecord.h"

#include <QDir>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QSystemTrayIcon>
#include <QTime>
#include <QUrl>

#include <functional>

class ActionLogPanel;
class DetailsPanel;
class FileThread;
class ProjectHost;
class ProjectsPanel;
class QTimer;
class TrayControl;
class UsersPanel;
class omObject;
struct Ui_MainWindow;

// The manager's one top-level window and the owner of everything in the GUI
// thread: the settings, the generated form, the tray, the daily timer, the
// panels of the projects list and the monitor, users and log tabs, and the
// project host that runs the project runtimes. It keeps the selected
// project and the details tab. The single-instance poll finds it by its
// object name "MainWindow".
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Run once by the entry point after show(): checks the host's network
    // addresses, creates the projects folder, starts the attachment file
    // server, loads and launches the projects and connects the form.
    void startUp();

    // A modal message box over parent (this window when none): 0 error,
    // 1 warning, 3 question (Yes 0, No 1, No the default), else information.
    int messageBox(const QString &text, int kind, QWidget *parent = nullptr);

    // The first interval of the daily timer: to the next daily time, one
    // second late, never zero.
    static int firstDailyInterval(const QTime &now, const QTime &dailyTime);
    // The date format of the window: the short format with a four-digit year.
    static QString windowDateFormat(const QString &shortFormat);

    static QString iniPath();
    static QString applicationFolder();
    QDir projectDir(const QString &name, bool create) const;
    QString readProjectStructure(const QString &name) const;
    fileStorage storageByName(const QString &name) const;
    QList<omObject *> readProjectObjects(const QString &name) const;
    void clearDetail();
    // Gives the read-only detail fields the width of their longest fixed text.
    void fitDetailFields();
    void fitListPages();
    void updateAllowedVersions();

    QString projectsFolder() const { return projectsPath; }
    FileThread *fileServerThread() const { return fileServer; }
    ProjectHost *host() const { return projectHost; }
    const Settings &currentSettings() const { return settings; }
    Settings &currentSettings() { return settings; }
    QString selectedProject() const { return currentProject; }
    QList<monitorRecord> monitorLines(const QString &name) const { return monitor->lines(name); }

    // The CSV text of the shown log: header and rows, ";"-separated; a
    // field with ";", a quote or a line break is quoted.
    QString logCsv() const;
    static QString csvField(const QString &text);
    // The proposed name of the export, "log_<first>-<last>.csv", its dates
    // in the format with any path separator turned into a dot.
    static QString logFileName(const QDate &first, const QDate &last, const QString &format);
    // The save-file chooser of the log export; tests replace it.
    static std::function<QString(QWidget *, const QString &, const QString &, const QString &)> chooseSaveFile;
    // Opens a folder in the desktop's file manager; false when none could be
    // started. Tests replace it.
    static std::function<bool(const QUrl &)> openFolder;
    // Most monitor lines kept per project; older ones are dropped.
    static constexpr int monitorLimit = MonitorPanel::lineLimit;

public slots:
    void openSettings();
    void openStorageSettings();
    void openEmailAccounts();
    void openAbout();
    void btnRefreshClicked();
    void btnEditClicked();
    void saveBaseProperties(dbOwn d);
    void showBaseMenu(QPoint pos);
    void btnExplorerClicked();
    void tabBarLogsClicked(int idx);
    void showClientMenu(QPoint pos);
    void launchSelectedDatabase();
    void stopSelectedDatabase();
    void basesSelectionChanged();
    void fillLog(QString data);
    void addMonitorRecord(QString dbName, monitorRecord record);
    void disconnectAll();
    void messageToAll();
    void userDisconnect();
    void userSendMessage(bool clean = false);
    void sendMessageReally(QList<QPair<quint8, bool>> clientIds, QString text, bool clean);
    void delayedCleanClients();
    void refreshLog();
    void exportLog();
    void logFilterSetToday1();
    void logFilterSetToday2();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void threadStatusChanged(QString name);
    void updateHostIcon(QString name, int connecting);
    void updateClients(QString dbName);
    void updateOneClient(QString dbName, uchar clientId, bool inetClient, uchar sendInterval, uchar pingTime);
    void trayShowHide();
    void showApplication();
    void stopAll();
    void launchAll();
    void appQuit();
    void timerMidnightTimeout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setupTables();
    void retranslate();
    void createPanels();
    void createMenusAndConnections();
    void applyBackgroundColor();
    void reportWriteFailure();
    void setupButtons();
    void connectHost();

    void fillProjectsTable();
    void showProjectDetails();
    bool checkSavedProperties(const dbOwn &d) const;
    // Tells that the project settings at iniPath were not saved, and why,
    // when why is set or the write failed; true when there is nothing to tell.
    bool reportUnwritable(const QString &iniPath, const QString &why, bool failed = false);
    void showMonitor();
    void logArrived(const QString &name, const QString &data);

    QString dateFormat;
    QString dateTimeFormat;
    Settings settings;
    Ui_MainWindow *ui = nullptr;
    QTimer *dailyTimer = nullptr;
    DetailsPanel *details = nullptr;
    TrayControl *tray = nullptr;
    ProjectsPanel *projects = nullptr;
    MonitorPanel *monitor = nullptr;
    UsersPanel *users = nullptr;
    ActionLogPanel *actionLog = nullptr;
    QString projectsPath;
    FileThread *fileServer = nullptr;
    QString currentProject;
    ProjectHost *projectHost = nullptr;
    bool settingsWritten = true;
    bool connected = false;
};
