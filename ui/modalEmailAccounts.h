#pragma once

#include "emailAccount.h"

#include "sizeSavingDialog.h"
#include <QList>
#include <QPoint>
#include <QStringList>

class Settings;
class QMenu;
class QTableWidget;

// The list of sender accounts. Every add, edit and delete is written at once
// under "EA" of the manager's settings file and read back into the main
// window's settings, whose list the rest of the program uses.
class modalEmailAccounts : public sizeSavingDialog
{
    Q_OBJECT
public:
    // settings: the window's own, read back after every write.
    modalEmailAccounts(Settings &settings, QWidget *parent);
    ~modalEmailAccounts() override;

    QList<emailAccount> accountList() const { return accounts; }

public slots:
    void accountSelectionChanged();
    void accountContextMenu(QPoint pos);
    void addAccount();
    void editAccount();
    void deleteAccount();
    void saveAccount(emailAccount account, bool edit);

private:
    void fillTable();
    void writeAccounts();
    // The account editor over this list; account null adds a new one.
    void openEditor(const emailAccount *account);
    QStringList accountEmails() const;
    void translateTexts();

    struct Form;
    Form *form;
    Settings &settings;
    QWidget *mainWindow;
    QList<emailAccount> accounts;
    quint8 designColumnCount = 0;
    QMenu *contextMenu = nullptr;
};
