/*
 * Builds modal message and question boxes and runs each through BoxTrace::exec, which hands back
 * the result. The notices pick title and icon from a kind number and have one OK button; the
 * questions have two buttons with texts of their own and reduce the result to Yes or No. The
 * shorter variants only supply translated titles or button texts and pass on to the fuller ones.
 */
#include "MsgBox.h"

#include "BoxTrace.h"
#include "Translator.h"
#include "Util.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace MsgBox {

int notify(const QString &text, int kind, QWidget *parent)
{
    QString title;
    // This switch and the one in box() handle the same kinds and must stay in step: a kind such as
    // 2 falls to the default in both and gets the information title and icon.
    switch (kind) {
    case 0: title = Util::programTitle(); break;
    case 1: title = Translator::translate(QStringLiteral("Warning")); break;
    case 4: title = Translator::translate(QStringLiteral("Alert")); break;
    default: title = Translator::translate(QStringLiteral("Information")); break;
    }
    return box(title, text, kind, parent);
}

int box(const QString &title, const QString &text, int kind, QWidget *parent)
{
    QMessageBox message(parent);
    message.setWindowTitle(title);
    message.setText(text);
    switch (kind) {
    case 0: message.setIcon(QMessageBox::Critical); break;
    case 1: message.setIcon(QMessageBox::Warning); break;
    case 4: message.setIconPixmap(QPixmap(QStringLiteral(":/img/img/alert.png"))); break;
    default: message.setIcon(QMessageBox::Information); break;
    }
    message.setStandardButtons(QMessageBox::Ok);
    return BoxTrace::exec(message);
}

int ask(const QString &title, const QString &text, const QString &yesText, const QString &noText,
        bool yesDefault, QWidget *parent)
{
    QMessageBox message(parent);
    message.setWindowTitle(title);
    message.setText(text);
    message.setIcon(QMessageBox::Information);
    message.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The standard buttons must be set before this, since button() returns null for one the box
    // does not have.
    message.button(QMessageBox::Yes)->setText(yesText);
    message.button(QMessageBox::No)->setText(noText);
    message.setDefaultButton(yesDefault ? QMessageBox::Yes : QMessageBox::No);
    // Escape answers No even when Yes is the default button that Enter presses.
    message.setEscapeButton(QMessageBox::No);
    const int result = BoxTrace::exec(message);
    // A box closed without a button (its window closed) answers No.
    return result == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

int askYesNo(const QString &title, const QString &text, bool yesDefault, QWidget *parent)
{
    return ask(title, text, Translator::translate(QStringLiteral("Yes")),
               Translator::translate(QStringLiteral("No")), yesDefault, parent);
}

} // namespace MsgBox
