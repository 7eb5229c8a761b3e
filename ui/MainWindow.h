#pragma once

#include "Settings.h"

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTime>

class FileThread;
class LineEditIcon;
class QMenu;
class QTimer;
struct Ui_MainWindow;

// The manager's one top-level window and the owner of everything in the GUI
// thread: the settings, the generated form, the tray icon and the timers. The
// single-instance poll finds it by its object name "MainWindow".
class ProjectHost;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Run once by the entry point after show(): checks the host's network
    // addresses, creates the projects folder and starts the servers.
    void startUp();

    // A modal message box over parent (this window when none): 0 error,
    // 1 warning, 3 question (Yes 0, No 1, No the default), else information.
    int messageBox(const QString &text, int kind, QWidget *parent = nullptr);

    // The first interval of the daily timer: to the next daily time, one
    // second late, never zero.
    static int firstDailyInterval(const QTime &now, const QTime &dailyTime);

    // The application folder (the one that holds the settings file) and the
    // projects folder in it ("Project").
    static QString applicationFolder();
    QString projectsFolder() const { return projectsPath; }
    // The attachment file server, running once startUp has passed the
    // network check.
    FileThread *fileServerThread() const { return fileServer; }

    const Settings &currentSettings() const { return settings; }

public slots:
    void appQuit();
    void showApplication();
    void trayShowHide();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void timerMidnightTimeout();
    void timerStartWorkTimeout();

private:
    void setupTables();
    void retranslate();
    void createTrayIcon();
    void createMenusAndConnections();
    void applyBackgroundColor();
    void reportWriteFailure();

    QString dateFormat;
    QString dateTimeFormat;
    Settings settings;
    Ui_MainWindow *ui = nullptr;
    QTimer *dailyTimer = nullptr;
    LineEditIcon *storageEdit = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    bool firstHide = true;
    QString projectsPath;
    QTimer *startWorkTimer = nullptr;
    FileThread *fileServer = nullptr;
    ProjectHost *projectHost = nullptr;
    bool settingsWritten = true;
};
