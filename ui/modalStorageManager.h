#pragma once

#include "fileStorage.h"
#include "sizeSavingDialog.h"

#include <QList>
#include <QPoint>
#include <QStringList>

class Settings;
class QMenu;
class QTableWidget;

// The list of file storages. Every add, edit and delete is written at once
// under "SF" of the manager's settings file and read back into the main
// window's settings, where the properties dialog and the runtimes find it.
class modalStorageManager : public sizeSavingDialog
{
    Q_OBJECT
public:
    // settings: the window's own, read back after every write.
    modalStorageManager(Settings &settings, QWidget *parent);
    ~modalStorageManager() override;

    QList<fileStorage> storageList() const { return storages; }

public slots:
    void storageSelectionChanged();
    void storageContextMenu(QPoint pos);
    void addStorage();
    void editStorage();
    void deleteStorage();
    void saveStorage(fileStorage storage, bool edit);

private:
    void fillTable();
    void writeStorages();
    // The storage editor over this list; storage null adds a new one.
    void openEditor(const fileStorage *storage);
    QStringList storageNames() const;
    void translateTexts();

    struct Form;
    Form *form;
    Settings &settings;
    QWidget *mainWindow;
    QList<fileStorage> storages;
    QMenu *contextMenu = nullptr;
};
