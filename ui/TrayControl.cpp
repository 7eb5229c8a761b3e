/*
 * Puts the manager into the system tray with a menu and a balloon. The menu actions do no work
 * themselves: each sets off a signal of this object, to which the window can connect. The icon's
 * own activation is passed on in the same way.
 */
#include "TrayControl.h"

#include "TableCells.h"
#include "Util.h"

#include <QAction>
#include <QMenu>

using TableCells::tx;

TrayControl::TrayControl(QWidget *window)
    : QObject(window)
{
    using TableCells::menuAction;
    // The slot argument is a signal here, so triggering the action emits openRequested directly.
    QAction *openAction = menuAction(this, QString(), tx(QStringLiteral("Open")), "trayOpen", SIGNAL(openRequested()));
    QAction *stopAllAction = menuAction(this, QStringLiteral(":/img/img/stop.png"), tx(QStringLiteral("Stop all")),
                                        "trayStopAll", SIGNAL(stopAllRequested()));
    QAction *launchAllAction = menuAction(this, QStringLiteral(":/img/img/start.png"), tx(QStringLiteral("Launch all")),
                                          "trayLaunchAll", SIGNAL(launchAllRequested()));
    QAction *exitAction = menuAction(this, QStringLiteral(":/ctrl/img/ctrl/quit.png"), tx(QStringLiteral("Exit")),
                                     "trayExit", SIGNAL(exitRequested()));

    menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("trayMenu"));
    menu->addAction(openAction);
    menu->addAction(stopAllAction);
    menu->addAction(launchAllAction);
    menu->addAction(exitAction);

    icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/img/img/man6.ico")), this);
    icon->setObjectName(QStringLiteral("trayIcon"));
    icon->setToolTip(Util::programTitle() + QLatin1Char('\n') + tx(QStringLiteral("Server projects management")));
    connect(icon, &QSystemTrayIcon::activated, this, &TrayControl::activated);
    // setContextMenu does not take ownership; the menu stays a child of the window.
    icon->setContextMenu(menu);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon->setVisible(true);
}

void TrayControl::tellHidden()
{
    if (!firstHide)
        return;
    // Cleared before the balloon is shown, so later calls return at the test above.
    firstHide = false;
    icon->showMessage(Util::programTitle(), tx(QStringLiteral("Manager is now in your system tray")),
                      QSystemTrayIcon::Information, 2000);
}
