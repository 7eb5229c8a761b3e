#include "modalEmailAccounts.h"

#include "DialogForm.h"
#include "MainWindow.h"
#include "MsgBox.h"
#include "Settings.h"
#include "Translator.h"
#include "modalEmailAcc.h"
#include "usefulFunctions.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

struct modalEmailAccounts::Form
{
    DialogForm::Frame frame;
    QWidget *modalTop = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_Edit = nullptr;
    QTableWidget *tbl_Accounts = nullptr;
    QToolButton *ctrl_Close = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalEmailAccounts"));
        dialog->resize(364, 263);
        dialog->setWindowTitle(QStringLiteral("Email accounts"));
        frame = DialogForm::frame(dialog, QStringLiteral("Email accounts"), QStringLiteral(":/img/img/letter.png"));
        auto *page = new QVBoxLayout(frame.tab);
        page->setSpacing(9);
        page->setContentsMargins(9, 9, 9, 9);

        modalTop = new QWidget(frame.tab);
        modalTop->setObjectName(QStringLiteral("modalTop"));
        modalTop->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *top = new QHBoxLayout(modalTop);
        top->setObjectName(QStringLiteral("hl_TopButtons"));
        top->setSpacing(2);
        top->setContentsMargins(0, 0, 0, 0);
        btn_Add = DialogForm::toolButton(modalTop, QStringLiteral("btn_Add"), QStringLiteral("Add"),
                                         QStringLiteral(":/img/img/add.png"), true);
        btn_Edit = DialogForm::toolButton(modalTop, QStringLiteral("btn_Edit"), QStringLiteral("Edit"),
                                          QStringLiteral(":/img/img/edit.png"), true);
        top->addWidget(btn_Add);
        top->addWidget(btn_Edit);
        top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        page->addWidget(modalTop);

        tbl_Accounts = DialogForm::listTable(frame.tab, QStringLiteral("tbl_Accounts"),
                                             {QStringLiteral("Email"), QStringLiteral("Encryption"), QStringLiteral("Port")});
        tbl_Accounts->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        page->addWidget(tbl_Accounts);

        ctrl_Close = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Close"), QStringLiteral("Close"),
                                            QStringLiteral(":/tool/img/tool/cancel.png"), false);
        frame.workLayout->addWidget(DialogForm::bottomBar(frame.workWidget, {ctrl_Close}));
    }
};

modalEmailAccounts::modalEmailAccounts(MainWindow *parent)
    : sizeSavingDialog(parent), form(new Form), mainWindow(parent)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    designColumnCount = quint8(form->tbl_Accounts->columnCount());
    form->tbl_Accounts->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    translateTexts();

    contextMenu = DialogForm::deleteMenu(this, QStringLiteral("accountMenu"), SLOT(deleteAccount()));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons({form->btn_Add, form->btn_Edit, form->ctrl_Close}, true);
    fillTable();

    // Connected after the first fill: its selection does not count as the operator's.
    connect(form->tbl_Accounts, SIGNAL(itemSelectionChanged()), this, SLOT(accountSelectionChanged()));
    connect(form->tbl_Accounts, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(accountContextMenu(QPoint)));
    connect(form->btn_Add, SIGNAL(clicked()), this, SLOT(addAccount()));
    connect(form->btn_Edit, SIGNAL(clicked()), this, SLOT(editAccount()));
    connect(form->tbl_Accounts, SIGNAL(itemDoubleClicked(QTableWidgetItem *)), this, SLOT(editAccount()));
    connect(form->ctrl_Close, SIGNAL(clicked()), this, SLOT(reject()));
    readSize(MainWindow::iniPath(), 1);
}

modalEmailAccounts::~modalEmailAccounts()
{
    delete form;
}

void modalEmailAccounts::translateTexts()
{
    DialogForm::translateFrame(this, form->frame.tabWidget);
    DialogForm::translateButtonsAndHeaders({form->btn_Add, form->btn_Edit, form->ctrl_Close}, form->tbl_Accounts);
}

QStringList modalEmailAccounts::accountEmails() const
{
    QStringList emails;
    for (const emailAccount &account : accounts)
        emails << account.email;
    return emails;
}

void modalEmailAccounts::fillTable()
{
    QTableWidget *table = form->tbl_Accounts;
    accounts = mainWindow->currentSettings().emailAccounts;
    DialogForm::beginRows(table);
    table->setColumnCount(designColumnCount);
    table->setRowCount(accounts.size());
    for (int i = 0; i < accounts.size(); ++i) {
        const emailAccount &account = accounts.at(i);
        table->setItem(i, 0, new QTableWidgetItem(account.email));
        const QString enc = account.enc == 1   ? QStringLiteral("SSL")
                            : account.enc == 2 ? QStringLiteral("TLS")
                                               : Translator::translate(QStringLiteral("No"));
        table->setItem(i, 1, new QTableWidgetItem(enc));
        auto *port = new QTableWidgetItem(QString::number(account.port));
        port->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(i, 2, port);
        if (i == 0)
            table->selectRow(0);
    }
    DialogForm::endRows(table, designColumnCount);
}

void modalEmailAccounts::writeAccounts()
{
    bool protectedOk = false;
    const QByteArray value = Settings::emailAccountsToValue(accounts, &protectedOk);
    // A password that cannot be protected is never written in clear: the
    // list stays as the file has it.
    const bool written = protectedOk && Settings::writeValue(QStringLiteral("EA"), value);
    mainWindow->currentSettings().readEmailAccounts();
    if (!written)
        MsgBox::notify(Translator::translate(QStringLiteral("Error writing to configuration file")), 0, this);
}

void modalEmailAccounts::accountSelectionChanged()
{
    form->btn_Edit->setEnabled(!form->tbl_Accounts->selectedItems().isEmpty());
}

void modalEmailAccounts::accountContextMenu(QPoint pos)
{
    DialogForm::popupOverItem(contextMenu, form->tbl_Accounts, pos);
}

void modalEmailAccounts::addAccount()
{
    auto *editor = new modalEmailAcc(mainWindow, accountEmails());
    connect(editor, SIGNAL(SaveEmail(emailAccount, bool)), this, SLOT(saveAccount(emailAccount, bool)),
            Qt::DirectConnection);
    editor->execWithStyle();
}

void modalEmailAccounts::editAccount()
{
    const int i = DialogForm::selectedRow(form->tbl_Accounts, accounts.size());
    if (i < 0)
        return;
    const emailAccount account = accounts.at(i);
    auto *editor = new modalEmailAcc(mainWindow, accountEmails());
    connect(editor, SIGNAL(SaveEmail(emailAccount, bool)), this, SLOT(saveAccount(emailAccount, bool)),
            Qt::DirectConnection);
    editor->setAccount(account);
    editor->execWithStyle();
}

void modalEmailAccounts::deleteAccount()
{
    if (form->tbl_Accounts->selectedItems().isEmpty())
        return;
    const int answer = MsgBox::ask(Translator::translate(QStringLiteral("Confirmation")),
                                   Translator::translate(QStringLiteral("Delete account?")),
                                   Translator::translate(QStringLiteral("Delete")),
                                   Translator::translate(QStringLiteral("Cancel")), false, this);
    const int i = DialogForm::selectedRow(form->tbl_Accounts, accounts.size());
    if (answer != QMessageBox::Yes || i < 0)
        return;
    accounts.removeAt(i);
    writeAccounts();
    fillTable();
}

void modalEmailAccounts::saveAccount(emailAccount account, bool edit)
{
    if (!edit) {
        accounts.append(account);
    } else {
        const int i = DialogForm::selectedRow(form->tbl_Accounts, accounts.size());
        if (i < 0)
            return;
        accounts[i] = account;
    }
    writeAccounts();
    fillTable();
}
