/*
 * Keeps a bounded list of report lines for each project, oldest first, and mirrors one project's
 * list in a three-column table, newest on top. A new line is stored first and then shown either by
 * inserting a single row or by a full refill. The name of the project the table holds decides
 * between the two, so it has to change together with the table's content.
 */
#include "MonitorPanel.h"

#include "TableCells.h"

#include <QHeaderView>
#include <QTableWidget>

namespace {

// A cell of the monitor: a line cut at the column's edge shows its whole
// text as a tool tip.
QTableWidgetItem *monitorItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    if (!text.isEmpty())
        item->setToolTip(text);
    return item;
}

} // namespace

MonitorPanel::MonitorPanel(QTableWidget *table, QObject *parent)
    : QObject(parent), table(table)
{
}

void MonitorPanel::add(const QString &project, const monitorRecord &record, const QString &current)
{
    QList<monitorRecord> &kept = records[project];
    kept.append(record);
    // One line arrives per call, so dropping one is enough: the 2001st append removes the oldest
    // and leaves 2000.
    if (kept.size() > lineLimit)
        kept.removeFirst();
    // A line of a project that is not current is only stored. If the table does not hold the
    // current project yet, show() refills it, and the new line comes along because it is already
    // in the list.
    if (project != current || shown != project) {
        if (project == current)
            show(current);
        return;
    }
    // The newest line goes on top; the table is not rebuilt.
    table->insertRow(0);
    table->setRowHeight(0, TableCells::rowHeight());
    const QString texts[] = {record.timeStamp.toString(TableCells::dateTimeFormat()), record.info, record.event};
    const QFontMetrics metrics(table->font());
    for (int column = 0; column < 3; ++column) {
        table->setItem(0, column, monitorItem(texts[column]));
        // Columns only grow here, so a short line never narrows what a longer one needed.
        const int wanted = metrics.horizontalAdvance(texts[column]) + 16;
        if (wanted > table->columnWidth(column))
            table->setColumnWidth(column, wanted);
    }
    while (table->rowCount() > kept.size())
        table->removeRow(table->rowCount() - 1);
}

void MonitorPanel::show(const QString &project)
{
    shown = project;
    // Tested first because operator[] below would insert an empty list for an unknown project.
    if (!records.contains(project)) {
        table->clearContents();
        table->setRowCount(0);
        return;
    }
    const QList<monitorRecord> &kept = records[project];
    table->clearContents();
    table->verticalHeader()->setDefaultSectionSize(TableCells::rowHeight());
    table->setRowCount(kept.size());
    table->setUpdatesEnabled(false);
    table->hide();
    const QString format = TableCells::dateTimeFormat();
    for (int i = 0; i < kept.size(); ++i) {
        const monitorRecord &record = kept.at(i);
        // The list runs oldest first, so of 3 lines index 0 goes to row 2 and index 2 to row 0.
        const int row = kept.size() - 1 - i;
        const QString texts[] = {record.timeStamp.toString(format), record.info, record.event};
        for (int column = 0; column < 3; ++column)
            table->setItem(row, column, monitorItem(texts[column]));
    }
    TableCells::showFilled(table);
}
