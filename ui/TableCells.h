#pragma once

#include <QString>

class QAction;
class QObject;
class QTableWidget;

// What the main window's tables and menus share: the row height and date
// formats of the helper singleton, the end of a fill, menu actions.
namespace TableCells {

// Every text of the window goes through the process translator.
QString tx(const QString &text);
int rowHeight();
QString dateTimeFormat();
QString dateFormat();
// After a fill with the table hidden: columns fitted, the table shown again,
// its last column a blank one pixel wide.
void showFilled(QTableWidget *table);
// An action of the window's menus triggering the owner's slot; without an
// icon when iconPath is empty, unnamed when name is null.
QAction *menuAction(QObject *owner, const QString &iconPath, const QString &text, const char *name, const char *slot);

} // namespace TableCells
