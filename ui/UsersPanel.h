#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QString>

class ProjectHost;
class QMenu;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QWidget;

// The users tab: the selected project's clients, newest connection first,
// their menu (Message, Disconnect), the message to all and the
// disconnection of all. A client id is its number and whether it came
// through the relay.
class UsersPanel : public QObject
{
    Q_OBJECT
public:
    using ClientIds = QList<QPair<quint8, bool>>;

    struct Widgets
    {
        QTableWidget *table;
        QToolButton *messageToAll;
        QToolButton *disconnectAll;
        QTabWidget *lists; // its second tab is this one
    };

    // window is the parent of the menu and the message dialog.
    UsersPanel(const Widgets &widgets, ProjectHost *host, const QString &dateTimeFormat, QWidget *window);

    void createMenu();
    void clear();
    // Shows the clients of project when it is the current one; the count
    // goes out by userCount either way.
    void update(const QString &project, const QString &current);
    void updateOne(const QString &project, const QString &current, uchar clientId, bool inetClient,
                   uchar sendInterval, uchar pingTime);
    void showMenu(QPoint pos);
    // The message dialog for every client of project; clean disconnects them.
    void messageAll(const QString &project, bool clean);
    void messageSelected(bool clean);
    // Sends text to the clients of project; with clean they are disconnected
    // a second later.
    void send(const QString &project, const ClientIds &clientIds, const QString &text, bool clean);
    // Disconnects the clients of the last disconnection now.
    void cleanPending();

signals:
    void userCount(const QString &project, int count);
    // The operator wrote a message in the dialog.
    void messageWritten(QList<QPair<quint8, bool>> clientIds, QString text, bool clean);

private slots:
    void messageFromMenu();
    void disconnectFromMenu();

private:
    void openMessageDialog(const ClientIds &clientIds, bool clean);
    ClientIds allClientIds(const QString &project) const;
    void cleanClients(const QString &project, const ClientIds &clientIds);

    Widgets ui;
    ProjectHost *host;
    QString dateTimeFormat;
    QWidget *window;
    QMenu *menu = nullptr;
    ClientIds pendingClean;
    QString pendingCleanProject;
};
