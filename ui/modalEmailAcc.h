#pragma once

#include "emailAccount.h"
#include "sizeSavingDialog.h"

#include <QStringList>

// The editor of one sender account. It proposes an SMTP server from the
// address, picks the usual port of the chosen encryption, and hands the
// finished account to the account list by SaveEmail. The password is kept
// exactly as typed.
class modalEmailAcc : public sizeSavingDialog
{
    Q_OBJECT
public:
    // existing: the addresses of every account of the list (duplicate mark).
    modalEmailAcc(QWidget *parent, const QStringList &existing);
    ~modalEmailAcc() override;

    void setAccount(const emailAccount &account);
    bool isEdit() const { return edit; }

signals:
    void SaveEmail(emailAccount acc, bool edit);

public slots:
    void emailEdited(QString name);
    void encTypeChanged();
    void saveAndExit();

private:
    void translateTexts();

    struct Form;
    Form *form;
    bool edit = false;
    QStringList existing;
};
