/*
 * Shows the host's projects as table rows and offers a context menu to launch or stop the selected
 * one. fill() rebuilds all rows from the host's snapshots; afterwards the setters patch single
 * cells, finding the row by project name and ignoring names not in the table. Column 0 holds the
 * load icon, 1 the link icon, 2 the user count and 3 the name, whose user data is the key for most
 * lookups. The menu must be created before it can be shown, as showMenu() uses its actions
 * unchecked.
 */
#include "ProjectsPanel.h"

#include "ProjectHost.h"
#include "Str.h"
#include "TableCells.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>

using TableCells::tx;

namespace {

const char kLoadedIcon[] = ":/ctrl/img/ctrl/ok.png";
const char kFailedIcon[] = ":/tool/img/tool/cancel.png";

QTableWidgetItem *iconItem(const QString &path)
{
    auto *item = new QTableWidgetItem;
    if (!path.isEmpty())
        item->setIcon(QIcon(path));
    return item;
}

QString loadIcon(bool loaded)
{
    return QLatin1String(loaded ? kLoadedIcon : kFailedIcon);
}

} // namespace

// The last column is taken from the table once, here, so the table must have its columns before
// the panel is built.
ProjectsPanel::ProjectsPanel(QTableWidget *table, ProjectHost *host, QWidget *window)
    : QObject(window), table(table), host(host), window(window), lastColumn(table->columnCount() - 1)
{
}

void ProjectsPanel::createMenu()
{
    menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("projectMenu"));
    launchAction = TableCells::menuAction(this, QStringLiteral(":/img/img/start.png"), tx(QStringLiteral("Launch")),
                                          "launchAction", SLOT(launchSelected()));
    stopAction = TableCells::menuAction(this, QStringLiteral(":/img/img/stop.png"), tx(QStringLiteral("Stop")),
                                        "stopAction", SLOT(stopSelected()));
    menu->addAction(launchAction);
    menu->addAction(stopAction);
}

QStringList ProjectsPanel::fill()
{
    // Blocks the table's signals until the function returns, so neither the refill nor
    // selectRow(0) reports a selection change. The caller has to update whatever depends on the
    // selection itself.
    QSignalBlocker blocker(table);
    table->clearContents();
    const QStringList names = host->projects();
    table->setRowCount(names.size());
    for (int row = 0; row < names.size(); ++row) {
        const QString &name = names.at(row);
        const bool running = host->hasRuntime(name);
        // The snapshot is taken for stopped projects too, but its fields are used below only if
        // running is true.
        const runtimeInfo info = host->snapshot(name);
        // A project that failed to load keeps its mark until it loads.
        const QString base = running ? loadIcon(info.loaded) : (host->loadFailed(name) ? loadIcon(false) : QString());
        QTableWidgetItem *b = iconItem(base);
        // The path is stored beside the icon because a QIcon cannot be asked for the file it came
        // from.
        if (!base.isEmpty())
            b->setData(Qt::UserRole, base);
        table->setItem(row, 0, b);
        const QString link = running ? Str::stateIcon(int(info.linkState)) : QString();
        QTableWidgetItem *h = iconItem(link);
        if (!link.isEmpty())
            h->setData(Qt::UserRole, link);
        table->setItem(row, 1, h);
        // No clients gives an empty cell rather than a 0.
        auto *users = new QTableWidgetItem(running && info.clientCount() ? QString::number(info.clientCount()) : QString());
        users->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, 2, users);
        auto *item = new QTableWidgetItem(name);
        item->setData(Qt::UserRole, name);
        // The column elides a long name.
        item->setToolTip(name);
        table->setItem(row, 3, item);
        table->setItem(row, lastColumn, new QTableWidgetItem);
    }
    if (!names.isEmpty())
        table->selectRow(0);
    table->verticalHeader()->setDefaultSectionSize(TableCells::rowHeight());
    table->verticalHeader()->setMinimumSectionSize(1);
    // Must come before the fixed widths below, which it would otherwise overwrite.
    table->resizeColumnsToContents();
    table->setColumnWidth(1, 32);
    table->setColumnWidth(0, 32);
    table->setColumnWidth(2, 32);
    table->setColumnWidth(lastColumn, 1);
    return names;
}

// Reads the names back from the rows, so the result follows the order the table shows now.
QStringList ProjectsPanel::order() const
{
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QTableWidgetItem *item = table->item(row, 3))
            names << item->data(Qt::UserRole).toString();
    }
    return names;
}

// Scans the rows by stored name and returns -1 for an unknown one, which the callers must test
// before touching a cell.
int ProjectsPanel::row(const QString &name) const
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 3);
        if (item && item->data(Qt::UserRole).toString() == name)
            return row;
    }
    return -1;
}

// Creates a missing cell, so callers get a non-null item; the table owns it.
QTableWidgetItem *ProjectsPanel::cell(int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    return item;
}

// keepEmpty stores an empty path as an empty text rather than no data.
void ProjectsPanel::setIcon(int row, int column, const QString &path, bool keepEmpty)
{
    QTableWidgetItem *item = cell(row, column);
    item->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
    // With an empty path, keepEmpty false stores an invalid QVariant and true stores an empty
    // string; a reader can tell the two apart by isValid().
    item->setData(Qt::UserRole, path.isEmpty() && !keepEmpty ? QVariant() : QVariant(path));
}

void ProjectsPanel::setStateIcon(const QString &name, int mode)
{
    const int at = row(name);
    if (at < 0)
        return;
    // Stopping clears both icons, while starting touches only the load icon. Any other mode takes
    // the load icon from the host's current snapshot, so a project whose snapshot is not loaded
    // gets the failed mark.
    switch (mode) {
    case ProjectHost::Stopped:
        setIcon(at, 1, QString(), false);
        setIcon(at, 0, QString(), false);
        break;
    case ProjectHost::Starting:
        setIcon(at, 0, QStringLiteral(":/ctrl/img/ctrl/lightning.png"), false);
        break;
    default:
        setIcon(at, 0, loadIcon(host->snapshot(name).loaded), false);
        break;
    }
}

void ProjectsPanel::setThreadInfo(const QString &name, int linkState, bool loaded)
{
    const int at = row(name);
    if (at < 0)
        return;
    // Link state 0 shows no icon; the empty path is still stored as text because keepEmpty is
    // true.
    setIcon(at, 1, linkState != 0 ? Str::stateIcon(linkState) : QString(), true);
    setIcon(at, 0, loadIcon(loaded), true);
}

void ProjectsPanel::setHostIcon(const QString &name, int connecting)
{
    const int at = row(name);
    if (at < 0)
        return;
    // A value of connecting other than 0 or 1 leaves the path empty and so clears the link icon.
    QString path;
    if (connecting == 0)
        path = Str::stateIcon(int(host->snapshot(name).linkState));
    else if (connecting == 1)
        path = QStringLiteral(":/ctrl/img/ctrl/lightning.png");
    setIcon(at, 1, path, false);
}

void ProjectsPanel::setUserCount(const QString &name, int count)
{
    const int at = row(name);
    if (at < 0)
        return;
    QTableWidgetItem *item = table->item(at, 2);
    // A cell created here needs the centring that fill() gives its own cells, which is why cell()
    // is not used.
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(at, 2, item);
    }
    item->setText(count ? QString::number(count) : QString());
}

void ProjectsPanel::showMenu(QPoint pos)
{
    // No menu opens while the host is still loading projects.
    if (host->isLoading())
        return;
    QTableWidgetItem *item = table->itemAt(pos);
    if (!item)
        return;
    const QTableWidgetItem *nameItem = table->item(item->row(), 3);
    const QString name = nameItem ? nameItem->text() : QString();
    const bool running = host->hasRuntime(name);
    const runtimeInfo info = host->snapshot(name);
    const bool linked = running && info.linkState == Enums::TS_Connected;
    const bool loaded = running && info.loaded;
    // Launch is barred only when the project is both linked and loaded, and Stop needs just one of
    // the two. A project that is loaded but not linked therefore offers both actions, and one
    // without a runtime offers only Launch.
    launchAction->setEnabled(!(linked && loaded));
    stopAction->setEnabled(linked || loaded);
    // The position is in viewport coordinates, as itemAt() expects, so it is mapped from the
    // viewport and not from the table, whose origin differs by the headers and frame.
    menu->popup(table->viewport()->mapToGlobal(pos));
}

// On false, name is left untouched. True only means that something is selected: if the row has no
// name cell, name is set to an empty string.
bool ProjectsPanel::selected(QString *name) const
{
    const QList<QTableWidgetItem *> items = table->selectedItems();
    if (items.isEmpty())
        return false;
    const QTableWidgetItem *item = table->item(items.first()->row(), 3);
    *name = item ? item->data(Qt::UserRole).toString() : QString();
    return true;
}

// Null if nothing is selected or the row has no name cell. The table owns the item, and a refill
// deletes it, so it must not be kept.
const QTableWidgetItem *ProjectsPanel::selectedNameItem() const
{
    const QList<QTableWidgetItem *> items = table->selectedItems();
    return items.isEmpty() ? nullptr : table->item(items.first()->row(), 3);
}

void ProjectsPanel::launchSelected()
{
    // The selection is read when the action fires, not when the menu opened; with nothing selected
    // the host is not called.
    if (const QTableWidgetItem *name = selectedNameItem())
        host->launchSelectedDatabase(name->data(Qt::UserRole).toString());
}

void ProjectsPanel::stopSelected()
{
    if (const QTableWidgetItem *name = selectedNameItem())
        host->stopDatabase(name->data(Qt::UserRole).toString());
}
