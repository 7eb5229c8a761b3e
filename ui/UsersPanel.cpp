/*
 * Fills the table of connected clients for the project on show and turns the operator's choice of
 * clients into messages and disconnections. update rebuilds all rows from a host snapshot, while
 * updateOne changes one cell between rebuilds. The cells also serve as storage: Qt::UserRole holds
 * the client number and an icon in column 0 marks a relayed client, and both are read back when a
 * selection becomes client ids. The dialog's answer leaves through messageWritten; nothing here
 * calls send, so the receiver of that signal has to. A disconnection is a message first and a
 * removal after a delay.
 */
#include "UsersPanel.h"

#include "DBManager.h"
#include "ProjectHost.h"
#include "Str.h"
#include "TableCells.h"
#include "modalMessage.h"

#include <QHeaderView>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using TableCells::tx;

namespace {

// Gap between the message that announces a disconnection and the call that removes the clients.
constexpr int kCleanDelayMs = 1000;

} // namespace

// The window becomes the QObject parent and so deletes the panel. The menu is not built yet: until
// createMenu has run, showMenu does nothing.
UsersPanel::UsersPanel(const Widgets &widgets, ProjectHost *host, const QString &dateTimeFormat, QWidget *window)
    : QObject(window), ui(widgets), host(host), dateTimeFormat(dateTimeFormat), window(window)
{
}

void UsersPanel::createMenu()
{
    menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("clientMenu"));
    QAction *messageAction = TableCells::menuAction(this, QStringLiteral(":/img/img/letter.png"),
                                                    tx(QStringLiteral("Message")), nullptr, SLOT(messageFromMenu()));
    QAction *disconnectAction =
        TableCells::menuAction(this, QStringLiteral(":/tool/img/tool/cancel.png"), tx(QStringLiteral("Disconnect")),
                               nullptr, SLOT(disconnectFromMenu()));
    menu->addAction(messageAction);
    menu->addAction(disconnectAction);
}

void UsersPanel::clear()
{
    ui.table->clearContents();
    ui.table->setRowCount(0);
    // A column without a header item gives null here, hence the test before its title is blanked.
    if (QTableWidgetItem *last = ui.table->horizontalHeaderItem(ui.table->columnCount() - 1))
        last->setText(QString());
}

void UsersPanel::update(const QString &project, const QString &current)
{
    QTableWidget *table = ui.table;
    // With no runtime there is nothing to snapshot. The zero count still goes out for any project,
    // but the widgets change just for the current one, so a background project that stops leaves
    // the visible table alone.
    if (!host->hasRuntime(project)) {
        emit userCount(project, 0);
        if (project == current) {
            ui.messageToAll->setEnabled(false);
            ui.disconnectAll->setEnabled(false);
            table->clearContents();
            table->setRowCount(0);
            table->resizeColumnsToContents();
            ui.lists->setTabText(1, tx(QStringLiteral("Users")));
        }
        return;
    }
    const runtimeInfo info = host->snapshot(project);
    const int count = info.clientCount();
    emit userCount(project, count);
    if (project != current)
        return;
    ui.lists->setTabText(1, count ? tx(QStringLiteral("Users (%1)")).arg(count) : tx(QStringLiteral("Users")));
    ui.messageToAll->setEnabled(count != 0);
    ui.disconnectAll->setEnabled(count != 0);

    // Newest connection first, by the time itself (its text does not sort).
    QList<clientInfo> clients = info.clients;
    // Stable, so clients with equal times keep the snapshot's order from one update to the next.
    // The comparison has to stay strict: with >= the sort would have no valid ordering.
    std::stable_sort(clients.begin(), clients.end(), [](const clientInfo &a, const clientInfo &b) {
        return a.connectionTime > b.connectionTime;
    });
    table->verticalHeader()->setDefaultSectionSize(TableCells::rowHeight());
    table->clearContents();
    table->setRowCount(clients.size());
    for (int row = 0; row < clients.size(); ++row) {
        const clientInfo &client = clients.at(row);
        // Puts the client number into every cell made here, so a row can be identified from more
        // than one column: updateOne reads it from column 2, messageSelected from column 0.
        auto item = [&client](const QString &text) {
            auto *cell = new QTableWidgetItem(text);
            cell->setData(Qt::UserRole, uint(client.number));
            return cell;
        };
        // The icon is data as well as decoration: its presence is later read as the relayed flag.
        // Giving LAN clients an icon in this column would turn them into relayed ones.
        QTableWidgetItem *internet = item(QString());
        if (client.relayed)
            internet->setIcon(QIcon(QStringLiteral(":/img/img/net.png")));
        table->setItem(row, 0, internet);
        QTableWidgetItem *device = item(client.device);
        const QString os = Str::osIcon(client.os);
        if (!os.isEmpty())
            device->setIcon(QIcon(os));
        table->setItem(row, 1, device);
        table->setItem(row, 2, item(client.displayName));
        table->setItem(row, 3, item(client.address));
        table->setItem(row, 4, item(client.connectionTime.toString(dateTimeFormat)));
        QTableWidgetItem *version = item(client.version);
        version->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, 5, version);
        // Other clients get no item in column 6, so readers of that column must expect null.
        if (client.datagram) {
            QTableWidgetItem *ps = item(QStringLiteral("%1/%2").arg(client.pingTime).arg(client.sendInterval));
            ps->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, 6, ps);
        }
    }
    table->resizeColumnsToContents();
    table->setColumnWidth(0, 32);
    table->setColumnWidth(table->columnCount() - 1, 1);
}

void UsersPanel::updateOne(const QString &project, const QString &current, uchar clientId, bool inetClient,
                           uchar sendInterval, uchar pingTime)
{
    if (project != current || !host->hasRuntime(project) || host->snapshot(project).tcpMode)
        return;
    QTableWidget *table = ui.table;
    // A number can stand in two rows, once for a LAN client and once for a relayed one. For a
    // relayed client 5, a LAN row 5 counts as the first find and is passed over because it has no
    // icon; the search goes on to the second and stops there at the latest.
    int found = 0;
    for (int row = 0; row < table->rowCount() && found < 2; ++row) {
        const QTableWidgetItem *name = table->item(row, 2);
        if (!name || name->data(Qt::UserRole).toUInt() != clientId)
            continue;
        ++found;
        const QTableWidgetItem *internet = table->item(row, 0);
        const bool hasIcon = internet && !internet->icon().isNull();
        if (hasIcon != inetClient)
            continue;
        QTableWidgetItem *ps = table->item(row, 6);
        if (!ps) {
            ps = new QTableWidgetItem;
            ps->setData(Qt::UserRole, uint(clientId));
            ps->setTextAlignment(Qt::AlignCenter);
            table->setItem(row, 6, ps);
        }
        ps->setText(QStringLiteral("%1/%2/%3").arg(clientId).arg(pingTime).arg(sendInterval));
        table->resizeColumnToContents(6);
        return;
    }
}

void UsersPanel::showMenu(QPoint pos)
{
    // itemAt takes viewport coordinates, which is why the same position is mapped through the
    // viewport below. A cell without an item opens no menu, just like the space under the last
    // row.
    if (!ui.table->itemAt(pos) || !menu)
        return;
    menu->popup(ui.table->viewport()->mapToGlobal(pos));
}

void UsersPanel::openMessageDialog(const ClientIds &clientIds, bool clean)
{
    auto *dialog = new modalMessage(window, clientIds, clean);
    // The string form is matched by the written type names, so the full type must stand here and
    // not the ClientIds alias.
    connect(dialog, SIGNAL(Message(QList<QPair<quint8,bool>>,QString,bool)), this,
            SIGNAL(messageWritten(QList<QPair<quint8,bool>>,QString,bool)));
    dialog->exec();
}

// Every client of the project, the relayed ones first.
UsersPanel::ClientIds UsersPanel::allClientIds(const QString &project) const
{
    // The ids are fixed at this moment. Clients that connect while the dialog is open are not
    // among the receivers.
    const runtimeInfo info = host->snapshot(project);
    ClientIds ids;
    for (const clientInfo &client : info.clients) {
        if (client.relayed)
            ids << qMakePair(client.number, true);
    }
    for (const clientInfo &client : info.clients) {
        if (!client.relayed)
            ids << qMakePair(client.number, false);
    }
    return ids;
}

void UsersPanel::messageAll(const QString &project, bool clean)
{
    if (!host->hasRuntime(project))
        return;
    openMessageDialog(allClientIds(project), clean);
}

void UsersPanel::messageSelected(bool clean)
{
    ClientIds ids;
    const QList<QTableWidgetItem *> selected = ui.table->selectedItems();
    for (const QTableWidgetItem *item : selected) {
        // selectedItems lists cells, not rows. Counting column 0 alone gives each selected row one
        // id; a row whose first cell is not selected is left out.
        if (item->column() != 0)
            continue;
        ids << qMakePair(quint8(item->data(Qt::UserRole).toUInt()), !item->icon().isNull());
    }
    openMessageDialog(ids, clean);
}

void UsersPanel::messageFromMenu()
{
    messageSelected(false);
}

// Removes nobody by itself: it opens the message dialog with clean set, and the removal starts in
// send.
void UsersPanel::disconnectFromMenu()
{
    messageSelected(true);
}

void UsersPanel::send(const QString &project, const ClientIds &clientIds, const QString &text, bool clean)
{
    DBManager *manager = host->runtime(project);
    if (!manager)
        return;
    // One multi-argument fill: the operator's text is never read for markers.
    const QString message = QStringLiteral("%2%1%3").arg(Str::sepFields(), QString::number(clean ? 16 : 17), text);
    for (const auto &id : clientIds) {
        // Runs directly when the manager lives in this thread and is queued to its thread
        // otherwise. The method is found by name and argument types at run time, so renaming it in
        // the manager breaks this call without a compile error.
        QMetaObject::invokeMethod(manager, "send", Qt::AutoConnection, Q_ARG(quint8, id.first), Q_ARG(bool, id.second),
                                  Q_ARG(quint8, 0), Q_ARG(Enums::RCode, Enums::RC_Message), Q_ARG(QString, message));
    }
    if (!clean)
        return;
    // Kept for cleanPending, which knows just the latest disconnection. The timer works on its own
    // copies, and with this as its context it does not fire once the panel is gone.
    pendingClean = clientIds;
    pendingCleanProject = project;
    // Each disconnection keeps its own clients: a second one within the
    // second does not replace the first.
    QTimer::singleShot(kCleanDelayMs, this, [this, project, clientIds] { cleanClients(project, clientIds); });
}

void UsersPanel::cleanPending()
{
    cleanClients(pendingCleanProject, pendingClean);
}

void UsersPanel::cleanClients(const QString &project, const ClientIds &clientIds)
{
    // Looked up again by project name instead of being kept from send, since the project may have
    // stopped during the delay.
    DBManager *manager = host->runtime(project);
    if (!manager)
        return;
    QList<quint8> lan;
    QList<quint8> relayed;
    // Splits the ids by the relay flag, as the manager has a separate method for each kind. An
    // empty list, such as cleanPending passes before any disconnection, calls neither.
    for (const auto &id : clientIds)
        (id.second ? relayed : lan) << id.first;
    if (!lan.isEmpty()) {
        QMetaObject::invokeMethod(manager, "cleanLANClients", Qt::AutoConnection, Q_ARG(QList<quint8>, lan),
                                  Q_ARG(bool, relayed.isEmpty()));
    }
    if (!relayed.isEmpty()) {
        QMetaObject::invokeMethod(manager, "cleanMidClients", Qt::AutoConnection, Q_ARG(QList<quint8>, relayed),
                                  Q_ARG(bool, lan.isEmpty()));
    }
}
