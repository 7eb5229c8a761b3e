#include "modalMessage.h"

#include "DialogForm.h"
#include "Translator.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

struct modalMessage::Form
{
    QVBoxLayout *verticalLayout_2 = nullptr;
    QWidget *workWidget = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QTabWidget *tabWidget = nullptr;
    QWidget *tab = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QPlainTextEdit *editMessage = nullptr;
    QWidget *modalBottom = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QToolButton *ctrl_Ok = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalMessage"));
        dialog->resize(258, 237);
        dialog->setWindowTitle(QStringLiteral("Message"));
        verticalLayout_2 = new QVBoxLayout(dialog);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        workWidget = new QWidget(dialog);
        workWidget->setObjectName(QStringLiteral("workWidget"));
        verticalLayout_3 = new QVBoxLayout(workWidget);
        verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
        verticalLayout_3->setSpacing(9);
        verticalLayout_3->setContentsMargins(9, 9, 9, 9);
        tabWidget = new QTabWidget(workWidget);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        tabWidget->setFocusPolicy(Qt::NoFocus);
        tab = new QWidget();
        tab->setObjectName(QStringLiteral("tab"));
        verticalLayout = new QVBoxLayout(tab);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        editMessage = new QPlainTextEdit(tab);
        editMessage->setObjectName(QStringLiteral("editMessage"));
        verticalLayout->addWidget(editMessage);
        tabWidget->addTab(tab, QIcon(QStringLiteral(":/img/img/letter.png")), QStringLiteral("Message"));
        verticalLayout_3->addWidget(tabWidget);

        modalBottom = new QWidget(workWidget);
        modalBottom->setObjectName(QStringLiteral("modalBottom"));
        modalBottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        horizontalLayout_5 = new QHBoxLayout(modalBottom);
        horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
        horizontalLayout_5->setSpacing(2);
        horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
        horizontalLayout_5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        ctrl_Ok = new QToolButton(modalBottom);
        ctrl_Ok->setObjectName(QStringLiteral("ctrl_Ok"));
        ctrl_Ok->setText(QStringLiteral("Send"));
        ctrl_Ok->setAccessibleName(QStringLiteral("menu"));
        horizontalLayout_5->addWidget(ctrl_Ok);
        ctrl_Cancel = new QToolButton(modalBottom);
        ctrl_Cancel->setObjectName(QStringLiteral("ctrl_Cancel"));
        ctrl_Cancel->setText(QStringLiteral("Cancel"));
        ctrl_Cancel->setAccessibleName(QStringLiteral("menu"));
        horizontalLayout_5->addWidget(ctrl_Cancel);
        horizontalLayout_5->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout_3->addWidget(modalBottom);
        verticalLayout_2->addWidget(workWidget);
    }
};

modalMessage::modalMessage(QWidget *parent, const QList<QPair<quint8, bool>> &ids, bool cleanClients)
    : QDialog(parent), form(new Form), clientIds(ids), clean(cleanClients)
{
    form->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Translator::translate(windowTitle()));
    form->tabWidget->setTabText(0, Translator::translate(form->tabWidget->tabText(0)));
    form->ctrl_Ok->setText(Translator::translate(clean ? QStringLiteral("Disconnect") : QStringLiteral("Send")));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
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
    form->ctrl_Ok->setEnabled(!form->editMessage->toPlainText().trimmed().isEmpty());
}

void modalMessage::sendClicked()
{
    const QString text = form->editMessage->toPlainText().trimmed();
    emit Message(QList<QPair<quint8, bool>>(clientIds), text, clean);
    accept();
}
