/*
 * Lets the operator type a text and passes it on, together with the client list and the clean flag
 * it was opened with, by one Message signal. Form builds the widgets with English texts, and the
 * constructor then translates them, fits the Ok button to the clean flag and wires the slots.
 * Nothing is sent from here: the receiver of Message does the work, and cancelling closes the
 * dialog without a signal.
 */
#include "modalMessage.h"

#include "DialogForm.h"
#include "Translator.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

struct modalMessage::Form
{
    DialogForm::Frame frame;
    QPlainTextEdit *editMessage = nullptr;
    QToolButton *ctrl_Ok = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalMessage"));
        dialog->resize(258, 237);
        dialog->setWindowTitle(QStringLiteral("Message"));
        frame = DialogForm::frame(dialog, QStringLiteral("Message"), QStringLiteral(":/img/img/letter.png"));
        auto *page = new QVBoxLayout(frame.tab);
        page->setObjectName(QStringLiteral("verticalLayout"));
        editMessage = new QPlainTextEdit(frame.tab);
        editMessage->setObjectName(QStringLiteral("editMessage"));
        page->addWidget(editMessage);

        ctrl_Ok = new QToolButton(frame.workWidget);
        ctrl_Ok->setObjectName(QStringLiteral("ctrl_Ok"));
        ctrl_Ok->setText(QStringLiteral("Send"));
        ctrl_Ok->setAccessibleName(QStringLiteral("menu"));
        ctrl_Cancel = new QToolButton(frame.workWidget);
        ctrl_Cancel->setObjectName(QStringLiteral("ctrl_Cancel"));
        ctrl_Cancel->setText(QStringLiteral("Cancel"));
        ctrl_Cancel->setAccessibleName(QStringLiteral("menu"));
        frame.workLayout->addWidget(DialogForm::centredBar(frame.workWidget, QStringLiteral("modalBottom"),
                                                           QStringLiteral("horizontalLayout_5"), 2,
                                                           {ctrl_Ok, ctrl_Cancel}));
    }
};

modalMessage::modalMessage(QWidget *parent, const QList<QPair<quint8, bool>> &ids, bool cleanClients)
    : QDialog(parent), form(new Form), clientIds(ids), clean(cleanClients)
{
    form->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // The dialog deletes itself after closing, so it has to be created with new and must not be
    // used once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    DialogForm::translateFrame(this, form->frame.tabWidget);
    form->ctrl_Ok->setText(Translator::translate(clean ? QStringLiteral("Disconnect") : QStringLiteral("Send")));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
    // Without clean, Ok starts disabled because the editor starts empty, and messageTextChanged
    // takes over from there. With clean, Ok stays enabled, so clients can be disconnected with an
    // empty text.
    if (!clean) {
        form->ctrl_Ok->setEnabled(false);
        connect(form->editMessage, SIGNAL(textChanged()), this, SLOT(messageTextChanged()));
    }
    DialogForm::okCancelIcons(form->ctrl_Ok, form->ctrl_Cancel);
    connect(form->ctrl_Ok, SIGNAL(clicked()), this, SLOT(sendClicked()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
}

modalMessage::~modalMessage()
{
    delete form;
}

void modalMessage::messageTextChanged()
{
    // Blanks and line breaks alone do not count as a text: " \n" trims to nothing and leaves Ok
    // disabled.
    form->ctrl_Ok->setEnabled(!form->editMessage->toPlainText().trimmed().isEmpty());
}

void modalMessage::sendClicked()
{
    const QString text = form->editMessage->toPlainText().trimmed();
    emit Message(QList<QPair<quint8, bool>>(clientIds), text, clean);
    accept();
}
