/*
 * Shows the sender accounts in a table and applies each add, edit and delete at once. A change
 * alters the local list accounts, writeAccounts passes it on for storing, and fillTable then
 * copies the list back from settings and rebuilds the rows. The table therefore shows what
 * settings holds, and row i stands for entry i of accounts, which editing and deleting rely on.
 */
#include "modalEmailAccounts.h"

#include "DialogForm.h"
#include "Settings.h"
#include "Translator.h"
#include "modalEmailAcc.h"
#include "usefulFunctions.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

struct modalEmailAccounts::Form : DialogForm::ListForm
{
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalEmailAccounts"));
        dialog->resize(364, 263);
        dialog->setWindowTitle(QStringLiteral("Email accounts"));
        DialogForm::buildListForm(*this, dialog, QStringLiteral("Email accounts"), QStringLiteral(":/img/img/letter.png"),
                                  QStringLiteral("tbl_Accounts"),
                                  {QStringLiteral("Email"), QStringLiteral("Encryption"), QStringLiteral("Port")});
        table->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
};

modalEmailAccounts::modalEmailAccounts(Settings &settings, QWidget *parent)
    : sizeSavingDialog(parent), form(new Form), settings(settings), mainWindow(parent)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    // Taken before the first fill, while the table has just the 3 columns of setupUi; each
    // fillTable goes back to this count.
    designColumnCount = quint8(form->table->columnCount());
    form->table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    translateTexts();

    contextMenu = DialogForm::deleteMenu(this, QStringLiteral("accountMenu"), SLOT(deleteAccount()));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons(form->buttons(), true);
    fillTable();

    // Connected after the first fill: its selection does not count as the operator's.
    DialogForm::connectListForm(*form, this, SLOT(accountSelectionChanged()), SLOT(accountContextMenu(QPoint)),
                                SLOT(addAccount()), SLOT(editAccount()));
    saveSizeOnEveryClose();
    readSize(Settings::filePath(), 1);
}

modalEmailAccounts::~modalEmailAccounts()
{
    delete form;
}

void modalEmailAccounts::translateTexts()
{
    DialogForm::translateListForm(this, *form);
}

QStringList modalEmailAccounts::accountEmails() const
{
    QStringList emails;
    for (const emailAccount &account : accounts)
        emails << account.email;
    return emails;
}

// Replaces accounts by the list in settings, so a change not yet passed through writeAccounts
// would be lost here.
void modalEmailAccounts::fillTable()
{
    QTableWidget *table = form->table;
    accounts = settings.emailAccounts;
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
        // Row 0 is selected once its cells are there, so a filled list gets a selection; with no
        // accounts the loop does not run.
        if (i == 0)
            table->selectRow(0);
    }
    DialogForm::endRows(table, designColumnCount);
}

// protectedOk starts as false and is left to emailAccountsToValue to set; writeListValue gets it
// along with the value. The lambda rereads the list into settings, from which the following
// fillTable takes its rows.
void modalEmailAccounts::writeAccounts()
{
    bool protectedOk = false;
    const QByteArray value = Settings::emailAccountsToValue(accounts, &protectedOk);
    DialogForm::writeListValue(QStringLiteral("EA"), value, protectedOk,
                               [this] { settings.readEmailAccounts(); }, this);
}

void modalEmailAccounts::accountSelectionChanged()
{
    form->btn_Edit->setEnabled(!form->table->selectedItems().isEmpty());
}

void modalEmailAccounts::accountContextMenu(QPoint pos)
{
    DialogForm::popupOverItem(contextMenu, form->table, pos);
}

void modalEmailAccounts::openEditor(const emailAccount *account)
{
    auto *editor = new modalEmailAcc(mainWindow, accountEmails());
    // Runs saveAccount inside the emit, so the list has been handled and refilled before the
    // editor's saveAndExit returns.
    connect(editor, SIGNAL(SaveEmail(emailAccount, bool)), this, SLOT(saveAccount(emailAccount, bool)),
            Qt::DirectConnection);
    if (account)
        editor->setAccount(*account);
    editor->execWithStyle();
}

void modalEmailAccounts::addAccount()
{
    openEditor(nullptr);
}

void modalEmailAccounts::editAccount()
{
    const int i = DialogForm::selectedRow(form->table, accounts.size());
    if (i < 0)
        return;
    // A copy, since saving from the editor makes fillTable replace the whole list while this call
    // is still open.
    const emailAccount account = accounts.at(i);
    openEditor(&account);
}

void modalEmailAccounts::deleteAccount()
{
    if (!DialogForm::confirmDelete(form->table, Translator::translate(QStringLiteral("Delete account?")), this))
        return;
    // The row is read after the question has been answered. A negative one means there is nothing
    // to remove, and removeAt needs a valid index.
    const int i = DialogForm::selectedRow(form->table, accounts.size());
    if (i < 0)
        return;
    accounts.removeAt(i);
    writeAccounts();
    fillTable();
}

// Called by the editor's signal, with edit telling a changed account from a new one. When
// storeEntry returns false, nothing is written and no refill follows.
void modalEmailAccounts::saveAccount(emailAccount account, bool edit)
{
    if (!DialogForm::storeEntry(accounts, form->table, account, edit))
        return;
    writeAccounts();
    fillTable();
}
