#pragma once

#include "fileStorage.h"
#include "sizeSavingDialog.h"

#include <QStringList>

// The editor of one file storage: name, kind, login, password and the work
// folder, which is picked on the cloud disk itself. Hands the finished
// storage to the storage list by SaveStorage. The password is kept exactly
// as typed.
class modalFileStorage : public sizeSavingDialog
{
    Q_OBJECT
public:
    // existing: the names of every storage of the list (duplicate mark).
    modalFileStorage(QWidget *parent, const QStringList &existing);
    ~modalFileStorage() override;

    void setStorage(const fileStorage &storage);
    bool isEdit() const { return edit; }

signals:
    void SaveStorage(fileStorage storage, bool edit);

public slots:
    void storageChanged(int idx);
    void nameEdited(QString name);
    void yandexLoginEdited(QString text);
    void yandexPassEdited(QString text);
    void yandexDirChanged(QString path);
    void yandexChooseTreeClicked();
    void yandexSetDir(QString path);
    void saveAndExit();

private:
    void updateChooseButton();
    void translateTexts();
    int currentKind() const;

    struct Form;
    Form *form;
    QWidget *mainWindow;
    bool edit = false;
    QStringList existing;
};
