/*
 * Gives the tables and menus their common settings, falling back to fixed defaults while the
 * helper singleton is absent or its value is unset.
 */
#include "TableCells.h"

#include "Translator.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QTableWidget>

namespace TableCells {

QString tx(const QString &text)
{
    return Translator::translate(text);
}

int rowHeight()
{
    const usefulFunctions *helper = usefulFunctions::instance();
    // A height of zero or less counts as unset and gives 24.
    return helper && helper->rowHeight > 0 ? helper->rowHeight : 24;
}

QString dateTimeFormat()
{
    const usefulFunctions *helper = usefulFunctions::instance();
    return helper && !helper->dateTimeFormat.isEmpty() ? helper->dateTimeFormat
                                                       : QStringLiteral("dd.MM.yyyy HH:mm:ss");
}

QString dateFormat()
{
    const usefulFunctions *helper = usefulFunctions::instance();
    return helper && !helper->dateFormat.isEmpty() ? helper->dateFormat : QStringLiteral("dd.MM.yyyy");
}

void showFilled(QTableWidget *table)
{
    table->resizeColumnsToContents();
    table->setUpdatesEnabled(true);
    table->show();
    // The last column is narrowed after the fit to contents, which would otherwise widen it again.
    const int last = table->columnCount() - 1;
    if (QTableWidgetItem *header = table->horizontalHeaderItem(last))
        header->setText(QString());
    table->setColumnWidth(last, 1);
}

QAction *menuAction(QObject *owner, const QString &iconPath, const QString &text, const char *name, const char *slot)
{
    auto *action = iconPath.isEmpty() ? new QAction(text, owner) : new QAction(QIcon(iconPath), text, owner);
    if (name)
        action->setObjectName(QLatin1String(name));
    // The string form of connect lets the caller pass SLOT() or SIGNAL() text; with a signal the
    // action simply sets off that signal of the owner.
    QObject::connect(action, SIGNAL(triggered()), owner, slot);
    return action;
}

} // namespace TableCells
