/*
 * Builds the account editor's widgets in code and moves values between them and an emailAccount.
 * Form creates and lays out the fields; the constructor then translates them, connects the slots
 * and reads the size. setAccount has to be called before the dialog is shown to edit a stored
 * account, otherwise the result counts as a new one. The widgets themselves hold the values while
 * the dialog is open, and saveAndExit reads them back and emits SaveEmail.
 */
#include "modalEmailAcc.h"

#include "DialogForm.h"
#include "Settings.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace {

using DialogForm::label;
using DialogForm::line;

// Makes one button of the encryption row. There is no QButtonGroup: autoExclusive works among
// buttons with the same parent, so all three must be given the same one, or two could be checked
// at once.
QPushButton *choice(QWidget *parent, const char *name, const char *text)
{
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    button->setAutoExclusive(true);
    return button;
}

} // namespace

// Holds plain pointers to the widgets. These belong to their Qt parents, so deleting a Form frees
// none of them.
struct modalEmailAcc::Form
{
    DialogForm::Frame frame;
    QLabel *label_Sender = nullptr;
    QLabel *label_Name = nullptr;
    QLineEdit *edit_SenderName = nullptr;
    QLabel *label_Email = nullptr;
    QLineEdit *edit_Email = nullptr;
    QLabel *label_Pass = nullptr;
    QLineEdit *edit_Pass = nullptr;
    QLabel *label_SMTP = nullptr;
    QLineEdit *edit_SMTP = nullptr;
    QLabel *label_Encryption = nullptr;
    QPushButton *radio_SSL = nullptr;
    QPushButton *radio_TLS = nullptr;
    QPushButton *radio_No = nullptr;
    QLabel *label_Port = nullptr;
    QSpinBox *spin_Port = nullptr;
    QToolButton *ctrl_Save = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalEmailAcc"));
        dialog->resize(550, 374);
        dialog->setWindowTitle(QStringLiteral("Email account"));
        frame = DialogForm::frame(dialog, QStringLiteral("Email account"), QStringLiteral(":/img/img/storage/storage.png"));
        QWidget *tab = frame.tab;
        QGridLayout *grid = DialogForm::editorGrid(tab);

        label_Sender = label(tab, "label_Sender", "Sender");
        grid->addWidget(label_Sender, 0, 0, 1, 2);
        label_Name = label(tab, "label_Name", "Name");
        edit_SenderName = line(tab, "edit_SenderName");
        edit_SenderName->setPlaceholderText(QStringLiteral("User"));
        grid->addWidget(label_Name, 1, 0);
        grid->addWidget(edit_SenderName, 1, 1);
        label_Email = label(tab, "label_Email", "Email");
        edit_Email = line(tab, "edit_Email");
        edit_Email->setPlaceholderText(QStringLiteral("user@example.com"));
        grid->addWidget(label_Email, 2, 0);
        grid->addWidget(edit_Email, 2, 1);
        label_Pass = label(tab, "label_Pass", "Password");
        edit_Pass = line(tab, "edit_Pass");
        edit_Pass->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        grid->addWidget(label_Pass, 3, 0);
        grid->addWidget(edit_Pass, 3, 1);
        label_SMTP = label(tab, "label_SMTP", "SMTP server");
        edit_SMTP = line(tab, "edit_SMTP");
        grid->addWidget(label_SMTP, 4, 0);
        grid->addWidget(edit_SMTP, 4, 1);

        label_Encryption = label(tab, "label_Encryption", "Encryption");
        auto *crypto = new QHBoxLayout();
        crypto->setObjectName(QStringLiteral("hl_CryptoType"));
        crypto->setSpacing(0);
        radio_SSL = choice(tab, "radio_SSL", "SSL");
        radio_SSL->setAccessibleName(QStringLiteral("first"));
        // The preset of a new account, paired with the port 465 set below. Both have to agree with
        // encTypeChanged, which does not run for setChecked.
        radio_SSL->setChecked(true);
        radio_TLS = choice(tab, "radio_TLS", "TLS");
        radio_No = choice(tab, "radio_No", "No");
        radio_No->setAccessibleName(QStringLiteral("last"));
        crypto->addWidget(radio_SSL);
        crypto->addWidget(radio_TLS);
        crypto->addWidget(radio_No);
        crypto->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(label_Encryption, 5, 0);
        grid->addLayout(crypto, 5, 1);

        label_Port = label(tab, "label_Port", "Port");
        auto *portRow = new QHBoxLayout();
        spin_Port = new QSpinBox(tab);
        spin_Port->setObjectName(QStringLiteral("spin_Port"));
        // The range fits the quint16 that saveAndExit casts to, and setValue clamps into it: a
        // stored port 0 would show as 1.
        spin_Port->setRange(1, 65535);
        spin_Port->setValue(465);
        spin_Port->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin_Port->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        portRow->addWidget(spin_Port);
        portRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(label_Port, 6, 0);
        grid->addLayout(portRow, 6, 1);
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 9, 0);

        DialogForm::saveCancelBar(frame, &ctrl_Save, &ctrl_Cancel);

        QWidget::setTabOrder(edit_SenderName, edit_Email);
        QWidget::setTabOrder(edit_Email, edit_Pass);
        QWidget::setTabOrder(edit_Pass, edit_SMTP);
        QWidget::setTabOrder(edit_SMTP, radio_SSL);
        QWidget::setTabOrder(radio_SSL, radio_TLS);
        QWidget::setTabOrder(radio_TLS, spin_Port);
    }
};

modalEmailAcc::modalEmailAcc(QWidget *parent, const QStringList &existingAddresses)
    : sizeSavingDialog(parent), form(new Form), existing(existingAddresses)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    translateTexts();
    DialogForm::okCancelIcons(form->ctrl_Save, form->ctrl_Cancel);
    // textEdited comes from typing only, not from setText, so filling the field in setAccount
    // neither marks the address as a duplicate nor proposes a server.
    connect(form->edit_Email, SIGNAL(textEdited(QString)), this, SLOT(emailEdited(QString)));
    // setChecked does not send clicked, so setAccount can select the encryption without replacing
    // the stored port.
    for (QPushButton *button : {form->radio_SSL, form->radio_TLS, form->radio_No})
        connect(button, SIGNAL(clicked()), this, SLOT(encTypeChanged()));
    connect(form->ctrl_Save, SIGNAL(clicked()), this, SLOT(saveAndExit()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
    usefulFunctions::addShortcut(form->ctrl_Save, QKeySequence::Save);
    // Sized once its texts are translated: mode 1 fits the contents.
    readSize(Settings::filePath(), 1);
}

modalEmailAcc::~modalEmailAcc()
{
    delete form;
}

// Each present text is the key of its own translation, so this is to run once, after setupUi: a
// second call would look up texts already translated.
void modalEmailAcc::translateTexts()
{
    DialogForm::translateFrame(this, form->frame.tabWidget);
    for (QLabel *l : {form->label_Sender, form->label_Name, form->label_SMTP, form->label_Encryption, form->label_Port,
                      form->label_Pass})
        l->setText(Translator::translate(l->text()));
    form->radio_No->setText(Translator::translate(form->radio_No->text()));
    form->ctrl_Save->setText(Translator::translate(form->ctrl_Save->text()));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
}

void modalEmailAcc::emailEdited(QString name)
{
    usefulFunctions::markInvalid(form->edit_Email, false);
    if (name.trimmed().isEmpty() || existing.contains(name))
        usefulFunctions::markInvalid(form->edit_Email, true);
    const int at = name.indexOf(QLatin1Char('@'));
    if (at < 0 || !name.contains(QLatin1Char('.')))
        return;
    if (!form->edit_SMTP->text().isEmpty())
        return;
    // Only a suggestion: never copied into the field or the account.
    form->edit_SMTP->setPlaceholderText(QStringLiteral("smtp.") + name.mid(at + 1));
}

// Replaces even a port typed by hand, also when the button clicked was already checked. The last
// branch stands for TLS, since one of the three buttons is checked at any time.
void modalEmailAcc::encTypeChanged()
{
    if (form->radio_No->isChecked())
        form->spin_Port->setValue(25);
    else if (form->radio_SSL->isChecked())
        form->spin_Port->setValue(465);
    else
        form->spin_Port->setValue(587);
}

// Switches the dialog to editing and fills it. The edit flag travels with SaveEmail, so the
// receiver can tell a changed account from a new one.
void modalEmailAcc::setAccount(const emailAccount &account)
{
    edit = true;
    form->edit_SenderName->setText(account.sender);
    form->edit_Email->setText(account.email);
    form->edit_SMTP->setText(account.smtp);
    // The numbers are those saveAndExit writes: 1 for SSL, 2 for TLS, 0 for none. Any other number
    // leaves the checked button as it is, SSL in a new dialog.
    if (account.enc == 1)
        form->radio_SSL->setChecked(true);
    if (account.enc == 2)
        form->radio_TLS->setChecked(true);
    if (account.enc == 0)
        form->radio_No->setChecked(true);
    form->spin_Port->setValue(account.port);
    form->edit_Pass->setText(account.p);
}

void modalEmailAcc::saveAndExit()
{
    emailAccount account;
    account.email = form->edit_Email->text().trimmed();
    if (DialogForm::markIfEmpty(form->edit_Email, account.email))
        return;
    account.sender = form->edit_SenderName->text().trimmed();
    account.smtp = form->edit_SMTP->text().trimmed();
    // The server proposed from the address is what an operator who leaves
    // the field empty means; an account without server could never send.
    if (account.smtp.isEmpty())
        account.smtp = form->edit_SMTP->placeholderText().trimmed();
    // A password may begin or end with blanks: it is kept as typed.
    account.p = form->edit_Pass->text();
    account.enc = form->radio_SSL->isChecked() ? 1 : form->radio_TLS->isChecked() ? 2 : 0;
    account.port = quint16(form->spin_Port->value());
    // The receiver of SaveEmail runs after accept. The account is a local filled before that, so
    // it no longer depends on the widgets.
    accept();
    emit SaveEmail(account, edit);
}
