#pragma once

#include <QString>

class QWidget;

// Modal message and question boxes with the program's titles, icons and
// translated button texts.
namespace MsgBox {

// Kind 0 error (program title), 1 warning, 4 alert, else information.
int notify(const QString &text, int kind, QWidget *parent);
int box(const QString &title, const QString &text, int kind, QWidget *parent);
// Returns QMessageBox::Yes (16384) or QMessageBox::No (65536); Escape and
// closing give No.
int ask(const QString &title, const QString &text, const QString &yesText, const QString &noText,
        bool yesDefault, QWidget *parent);
int askYesNo(const QString &title, const QString &text, bool yesDefault, QWidget *parent);

} // namespace MsgBox
