#include "modalStorageManager.h"

#include "DialogForm.h"
#include "MainWindow.h"
#include "MsgBox.h"
#include "Settings.h"
#include "Translator.h"
#include "modalFileStorage.h"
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

struct modalStorageManager::Form
{
    DialogForm::Frame frame;
    QWidget *modalTop = nullptr;
    QToolButton *btn_Add = nullptr;
    QToolButton *btn_Edit = nullptr;
    QTableWidget *tbl_Storage = nullptr;
    QToolButton *ctrl_Close = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalStorageManager"));
        dialog->resize(364, 263);
        dialog->setWindowTitle(QStringLiteral("File storage"));
        frame = DialogForm::frame(dialog, QStringLiteral("File storage"), QStringLiteral(":/img/img/storage/storage.png"));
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

        tbl_Storage = DialogForm::listTable(frame.tab, QStringLiteral("tbl_Storage"), {QStringLiteral("Name")});
        tbl_Storage->setFocusPolicy(Qt::NoFocus);
        tbl_Storage->setAlternatingRowColors(true);
        page->addWidget(tbl_Storage);

        ctrl_Close = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Close"), QStringLiteral("Close"),
                                            QStringLiteral(":/tool/img/tool/cancel.png"), false);
        frame.workLayout->addWidget(DialogForm::bottomBar(frame.workWidget, {ctrl_Close}));
    }
};

modalStorageManager::modalStorageManager(MainWindow *parent)
    : sizeSavingDialog(parent), form(new Form), mainWindow(parent)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    form->tbl_Storage->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    translateTexts();

    contextMenu = DialogForm::deleteMenu(this, QStringLiteral("storageMenu"), SLOT(deleteStorage()));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons({form->btn_Add, form->btn_Edit, form->ctrl_Close}, true);
    fillTable();

    // Connected after the first fill: its selection does not count as the operator's.
    connect(form->tbl_Storage, SIGNAL(itemSelectionChanged()), this, SLOT(storageSelectionChanged()));
    connect(form->tbl_Storage, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(storageContextMenu(QPoint)));
    connect(form->btn_Add, SIGNAL(clicked()), this, SLOT(addStorage()));
    connect(form->btn_Edit, SIGNAL(clicked()), this, SLOT(editStorage()));
    connect(form->tbl_Storage, SIGNAL(itemDoubleClicked(QTableWidgetItem *)), this, SLOT(editStorage()));
    connect(form->ctrl_Close, SIGNAL(clicked()), this, SLOT(reject()));
    readSize(MainWindow::iniPath(), 1);
}

modalStorageManager::~modalStorageManager()
{
    delete form;
}

void modalStorageManager::translateTexts()
{
    DialogForm::translateFrame(this, form->frame.tabWidget);
    DialogForm::translateButtonsAndHeaders({form->btn_Add, form->btn_Edit, form->ctrl_Close}, form->tbl_Storage);
}

QStringList modalStorageManager::storageNames() const
{
    QStringList names;
    for (const fileStorage &storage : storages)
        names << storage.n;
    return names;
}

void modalStorageManager::fillTable()
{
    QTableWidget *table = form->tbl_Storage;
    storages = mainWindow->currentSettings().storages;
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
    // A password that cannot be protected is never written in clear: the
    // list stays as the file has it.
    const bool written = protectedOk && Settings::writeValue(QStringLiteral("SF"), value);
    mainWindow->currentSettings().readStorages();
    if (!written)
        MsgBox::notify(Translator::translate(QStringLiteral("Error writing to configuration file")), 0, this);
}

void modalStorageManager::storageSelectionChanged()
{
    form->btn_Edit->setEnabled(!form->tbl_Storage->selectedItems().isEmpty());
}

void modalStorageManager::storageContextMenu(QPoint pos)
{
    DialogForm::popupOverItem(contextMenu, form->tbl_Storage, pos);
}

void modalStorageManager::addStorage()
{
    auto *editor = new modalFileStorage(mainWindow, storageNames());
    connect(editor, SIGNAL(SaveStorage(fileStorage, bool)), this, SLOT(saveStorage(fileStorage, bool)),
            Qt::DirectConnection);
    editor->execWithStyle();
}

void modalStorageManager::editStorage()
{
    const int i = DialogForm::selectedRow(form->tbl_Storage, storages.size());
    if (i < 0)
        return;
    const fileStorage storage = storages.at(i);
    auto *editor = new modalFileStorage(mainWindow, storageNames());
    connect(editor, SIGNAL(SaveStorage(fileStorage, bool)), this, SLOT(saveStorage(fileStorage, bool)),
            Qt::DirectConnection);
    editor->setStorage(storage);
    editor->execWithStyle();
}

void modalStorageManager::deleteStorage()
{
    if (form->tbl_Storage->selectedItems().isEmpty())
        return;
    const int answer = MsgBox::ask(Translator::translate(QStringLiteral("Confirmation")),
                                   Translator::translate(QStringLiteral("Delete storage?")),
                                   Translator::translate(QStringLiteral("Delete")),
                                   Translator::translate(QStringLiteral("Cancel")), false, this);
    const int i = DialogForm::selectedRow(form->tbl_Storage, storages.size());
    if (answer != QMessageBox::Yes || i < 0)
        return;
    storages.removeAt(i);
    writeStorages();
    fillTable();
}

void modalStorageManager::saveStorage(fileStorage storage, bool edit)
{
    if (!edit) {
        storages.append(storage);
    } else {
        const int i = DialogForm::selectedRow(form->tbl_Storage, storages.size());
        if (i < 0)
            return;
        storages[i] = storage;
    }
    writeStorages();
    fillTable();
}
