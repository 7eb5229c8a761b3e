#pragma once

#include <QHBoxLayout>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

// Pieces of form shared by the list and editor dialogs: the work area with
// its one-page tab widget, the centred bottom bar and the tool buttons.
namespace DialogForm {

struct Frame {
    QVBoxLayout *dialogLayout = nullptr;
    QWidget *workWidget = nullptr;
    QVBoxLayout *workLayout = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *tab = nullptr;
};

// The dialog's layout (no spacing, no margins) holding "workWidget", whose
// layout (spacing 9, margins 9) holds "tabWidget" with the page "tab".
Frame frame(QDialog *dialog, const QString &tabTitle, const QString &tabIcon);
// Only "workWidget" (its layout named layoutName) holding "tabWidget"
// without keyboard focus; the caller puts it in the dialog's layout.
Frame workArea(QDialog *dialog, const QString &layoutName);

// A tool button with its text beside the icon, without keyboard focus.
QToolButton *toolButton(QWidget *parent, const QString &name, const QString &text, const QString &icon,
                        bool menuName);

// "modalBottom": the buttons centred between two stretches, fixed height.
QWidget *bottomBar(QWidget *parent, const QList<QToolButton *> &buttons);
// The same on a layout without margins, with the given names and spacing.
QWidget *centredBar(QWidget *parent, const QString &name, const QString &layoutName, int spacing,
                    const QList<QToolButton *> &buttons);

// The list table of the list dialogs: no frame, no editing, one row
// selected at a time, pixel scrolling, no grid, hidden vertical header.
QTableWidget *listTable(QWidget *parent, const QString &name, const QStringList &headers);

// A label of the dialogs' forms.
QLabel *label(QWidget *parent, const char *name, const char *text);
// A plain line edit of the editor forms.
QLineEdit *line(QWidget *parent, const char *name);
// The page layout of an editor's tab (spacing 2, margins 9, 9, 9, 7), given
// back in page when asked for, holding the returned grid (3 across, 2 down).
QGridLayout *editorGrid(QWidget *tab, QVBoxLayout **page = nullptr);
// Marks the field once and tells whether its value was empty.
bool markIfEmpty(QLineEdit *field, const QString &value);

// Labels of grids that stack one under the other (an editor's own rows and
// the page of its kind) share one column width, so that their fields line
// up; measured each time the dialog is shown, with the font it then has.
void alignLabelColumn(QWidget *dialog, const QList<QLabel *> &labels);
// "Save" and "Cancel" of an editor in the frame's bottom bar.
void saveCancelBar(const Frame &frame, QToolButton **save, QToolButton **cancel);
// The confirming and the cancelling icon on the two buttons, then the
// helper's tool-button set-up for both.
void okCancelIcons(QToolButton *ok, QToolButton *cancel);

// Passes the window title and the tab's title through the translator.
void translateFrame(QDialog *dialog, QTabWidget *tabWidget);

// The form of a list dialog: "Add" and "Edit" above the list table,
// "Close" in the bottom bar.
struct ListForm {
    Frame frame;
    QWidget *modalTop = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_Edit = nullptr;
    QTableWidget *table = nullptr;
    QToolButton *ctrl_Close = nullptr;

    QList<QToolButton *> buttons() const { return {btn_Add, btn_Edit, ctrl_Close}; }
};
void buildListForm(ListForm &form, QDialog *dialog, const QString &tabTitle, const QString &tabIcon,
                   const QString &tableName, const QStringList &headers);
// The frame's titles, the buttons' texts and the table's headers through the translator.
void translateListForm(QDialog *dialog, const ListForm &form);
// The owner's slots for the table's selection and context menu, for "Add",
// for "Edit" and a double click; "Close" rejects.
void connectListForm(const ListForm &form, QDialog *owner, const char *selectionSlot, const char *menuSlot,
                     const char *addSlot, const char *editSlot);
// Asks before deleting the table's selected row: true once the operator
// agrees; false, asking nothing, when no row is selected.
bool confirmDelete(const QTableWidget *table, const QString &question, QWidget *parent);
// Writes a list's value under key of the settings file, unless a password
// of it could not be protected, then lets reread take the file's list back;
// the operator is told when nothing was written.
void writeListValue(const QString &key, const QByteArray &value, bool protectedOk,
                    const std::function<void()> &reread, QWidget *parent);

// The context menu of a list dialog: one "Delete" item ("deleteAction")
// triggering the owner's slot.
QMenu *deleteMenu(QWidget *owner, const QString &name, const char *slot);
// Opens the menu at pos of the table's viewport when an item is there.
void popupOverItem(QMenu *menu, QTableWidget *table, const QPoint &pos);

// Before a list table is filled: rows sized to their contents at the
// helper's row height, the old rows cleared.
void beginRows(QTableWidget *table);
// After it is filled: rows fitted, column widths fixed, and a last empty
// column one pixel wide after the given columns.
void endRows(QTableWidget *table, int columns);
// The row of the table's first selected item when it is below count; -1 otherwise.
int selectedRow(const QTableWidget *table, int count);

// An entry from the editor: appended, or put in place of the selected
// row's one when edit; false (the list untouched) when no row is selected.
template <class T>
bool storeEntry(QList<T> &list, const QTableWidget *table, const T &entry, bool edit)
{
    if (!edit) {
        list.append(entry);
        return true;
    }
    const int i = selectedRow(table, list.size());
    if (i < 0)
        return false;
    list[i] = entry;
    return true;
}

// The widget of a pair of joined buttons: its row layout (no spacing, no
// margins) is given back in layout.
QWidget *pairWidget(QWidget *parent, const char *name, const char *layoutName, QHBoxLayout **layout);

// One of a pair of joined, mutually exclusive buttons ("first", "last")
// added to the layout, without keyboard focus.
template <class Button>
Button *pairButton(QWidget *parent, QHBoxLayout *layout, const char *name, const char *text,
                   const char *accessibleName, const char *description, bool checked)
{
    auto *button = new Button(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QLatin1String(text));
    button->setAccessibleName(QLatin1String(accessibleName));
    if (description)
        button->setAccessibleDescription(QLatin1String(description));
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setChecked(checked);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    return button;
}

} // namespace DialogForm
