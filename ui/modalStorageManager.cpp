/*
 * Shows the storage names in a one-column table and opens modalFileStorage to add or edit an
 * entry. Each change takes the same path: storages, a copy of the list in settings, is altered,
 * writeStorages writes it and has the settings read again, and fillTable takes a fresh copy and
 * rebuilds the rows. Row i of the table stands for entry i of storages, which is what lets the
 * slots go from the selected row to the entry.
 */
#include "modalStorageManager.h"

#include "DialogForm.h"
#include "Settings.h"
#include "Translator.h"
#include "modalFileStorage.h"
#include "usefulFunctions.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

struct modalStorageManager::Form : DialogForm::ListForm
{
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalStorageManager"));
        dialog->resize(364, 263);
        dialog->setWindowTitle(QStringLiteral("File storage"));
        DialogForm::buildListForm(*this, dialog, QStringLiteral("File storage"),
                                  QStringLiteral(":/img/img/storage/storage.png"), QStringLiteral("tbl_Storage"),
                                  {QStringLiteral("Name")});
        table->setFocusPolicy(Qt::NoFocus);
        table->setAlternatingRowColors(true);
    }
};

modalStorageManager::modalStorageManager(Settings &settings, QWidget *parent)
    : sizeSavingDialog(parent), form(new Form), settings(settings), mainWindow(parent)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    form->table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    translateTexts();

    contextMenu = DialogForm::deleteMenu(this, QStringLiteral("storageMenu"), SLOT(deleteStorage()));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons(form->buttons(), true);
    fillTable();

    // Connected after the first fill: its selection does not count as the operator's.
    DialogForm::connectListForm(*form, this, SLOT(storageSelectionChanged()), SLOT(storageContextMenu(QPoint)),
                                SLOT(addStorage()), SLOT(editStorage()));
    saveSizeOnEveryClose();
    readSize(Settings::filePath(), 1);
}

modalStorageManager::~modalStorageManager()
{
    delete form;
}

void modalStorageManager::translateTexts()
{
    DialogForm::translateListForm(this, *form);
}

QStringList modalStorageManager::storageNames() const
{
    QStringList names;
    for (const fileStorage &storage : storages)
        names << storage.n;
    return names;
}

// Starts from settings.storages rather than from the local list, so the table shows what the
// settings hold after a write. The first row becomes the current one; with an empty list there is
// none.
void modalStorageManager::fillTable()
{
    QTableWidget *table = form->table;
    storages = settings.storages;
    DialogForm::beginRows(table);
    table->setColumnCount(1);
    table->setRowCount(storages.size());
    for (int i = 0; i < storages.size(); ++i) {
        auto *item = new QTableWidgetItem(storages.at(i).n);
        table->setItem(i, 0, item);
        if (i == 0)
            table->setCurrentItem(item);
    }
    DialogForm::endRows(table, 1);
}

void modalStorageManager::writeStorages()
{
    bool protectedOk = false;
    const QByteArray value = Settings::storagesToValue(storages, &protectedOk);
    // The callback reads the storages back into settings. As fillTable copies from there, callers
    // have to write first and fill afterwards.
    DialogForm::writeListValue(QStringLiteral("SF"), value, protectedOk,
                               [this] { settings.readStorages(); }, this);
}

void modalStorageManager::storageSelectionChanged()
{
    form->btn_Edit->setEnabled(!form->table->selectedItems().isEmpty());
}

void modalStorageManager::storageContextMenu(QPoint pos)
{
    DialogForm::popupOverItem(contextMenu, form->table, pos);
}

void modalStorageManager::openEditor(const fileStorage *storage)
{
    auto *editor = new modalFileStorage(mainWindow, storageNames());
    // Direct, so saveStorage has finished before the editor goes on after its emit.
    connect(editor, SIGNAL(SaveStorage(fileStorage, bool)), this, SLOT(saveStorage(fileStorage, bool)),
            Qt::DirectConnection);
    if (storage)
        editor->setStorage(*storage);
    editor->execWithStyle();
}

void modalStorageManager::addStorage()
{
    openEditor(nullptr);
}

void modalStorageManager::editStorage()
{
    const int i = DialogForm::selectedRow(form->table, storages.size());
    if (i < 0)
        return;
    // A copy on purpose: saving in the open editor runs saveStorage, whose fillTable replaces the
    // list, and a pointer into the list would then dangle.
    const fileStorage storage = storages.at(i);
    openEditor(&storage);
}

void modalStorageManager::deleteStorage()
{
    if (!DialogForm::confirmDelete(form->table, Translator::translate(QStringLiteral("Delete storage?")), this))
        return;
    // The row is looked up after the question has been answered, and a negative result means there
    // is no entry to remove.
    const int i = DialogForm::selectedRow(form->table, storages.size());
    if (i < 0)
        return;
    storages.removeAt(i);
    writeStorages();
    fillTable();
}

void modalStorageManager::saveStorage(fileStorage storage, bool edit)
{
    // When storeEntry refuses the entry, neither the file nor the table is touched.
    if (!DialogForm::storeEntry(storages, form->table, storage, edit))
        return;
    writeStorages();
    fillTable();
}
