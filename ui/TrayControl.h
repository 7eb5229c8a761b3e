#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

// The manager's tray icon with its menu (Open, Stop all, Launch all, Exit)
// and the balloon told the first time the window goes to the tray. The
// window answers its requests.
class TrayControl : public QObject
{
    Q_OBJECT
public:
    // The menu is a child of window, so that it takes the window's style.
    explicit TrayControl(QWidget *window);

    // Tells, once per run, that the hidden window is in the tray.
    void tellHidden();

signals:
    void openRequested();
    void stopAllRequested();
    void launchAllRequested();
    void exitRequested();
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon *icon = nullptr;
    QMenu *menu = nullptr;
    bool firstHide = true;
};
