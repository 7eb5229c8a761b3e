#pragma once

#include <QList>
#include <QString>

class QDialog;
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

// A tool button with its text beside the icon, without keyboard focus.
QToolButton *toolButton(QWidget *parent, const QString &name, const QString &text, const QString &icon,
                        bool menuName);

// "modalBottom": the buttons centred between two stretches, fixed height.
QWidget *bottomBar(QWidget *parent, const QList<QToolButton *> &buttons);

// The list table of the list dialogs: no frame, no editing, one row
// selected at a time, pixel scrolling, no grid, hidden vertical header.
QTableWidget *listTable(QWidget *parent, const QString &name, const QStringList &headers);

// Passes the window title and the tab's title through the translator.
void translateFrame(QDialog *dialog, QTabWidget *tabWidget);

} // namespace DialogForm
