/*
 * Edits one file storage, with Yandex.Disk as the kind on offer. The constructor builds the Form,
 * fills the storage box and connects the slots; setStorage then loads an existing entry before the
 * dialog is shown. Typed input goes through slots that mark blank fields and switch the directory
 * button, while the directory comes from modalYandexDirsList through yandexSetDir. saveAndExit
 * checks the fields again, since a field never touched has run no slot and carries no mark.
 */
#include "modalFileStorage.h"

#include "DialogForm.h"
#include "Settings.h"
#include "Translator.h"
#include "modalYandexDirsList.h"
#include "usefulFunctions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The kind number, held as item data in the box and written to t of the storage. Another number
// here would no longer match entries that carry 2.
constexpr int kCloudDisk = 2;

using DialogForm::label;
using DialogForm::line;
using DialogForm::markIfEmpty;

} // namespace

struct modalFileStorage::Form
{
    DialogForm::Frame frame;
    QLabel *label_Name = nullptr;
    QLineEdit *edit_Name = nullptr;
    QLabel *labelYandex_Storage = nullptr;
    QComboBox *boxStorage = nullptr;
    QStackedWidget *stackedWidget = nullptr;
    QWidget *pageYandex = nullptr;
    QLabel *labelYandex_Login = nullptr;
    QLineEdit *editYandex_Login = nullptr;
    QLabel *labelYandex_Pass = nullptr;
    QLineEdit *editYandex_Pass = nullptr;
    QLabel *labelYandex_Dir = nullptr;
    QLineEdit *editYandex_Dir = nullptr;
    QPushButton *goto_Tree = nullptr;
    QToolButton *ctrl_Save = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalFileStorage"));
        dialog->resize(373, 244);
        dialog->setWindowTitle(QStringLiteral("Storage"));
        frame = DialogForm::frame(dialog, QStringLiteral("Storage"), QStringLiteral(":/img/img/storage/storage.png"));
        QWidget *tab = frame.tab;
        QVBoxLayout *page = nullptr;
        QGridLayout *grid = DialogForm::editorGrid(tab, &page);
        label_Name = label(tab, "label_Name", "Name");
        edit_Name = line(tab, "edit_Name");
        grid->addWidget(label_Name, 0, 0);
        grid->addWidget(edit_Name, 0, 1);
        labelYandex_Storage = label(tab, "labelYandex_Storage", "Storage");
        boxStorage = new QComboBox(tab);
        boxStorage->setObjectName(QStringLiteral("boxStorage"));
        boxStorage->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(labelYandex_Storage, 1, 0);
        grid->addWidget(boxStorage, 1, 1);

        stackedWidget = new QStackedWidget(tab);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        stackedWidget->setFrameShape(QFrame::NoFrame);
        // Created without a parent; the stacked widget takes ownership when the page is added to
        // it below.
        pageYandex = new QWidget();
        pageYandex->setObjectName(QStringLiteral("pageYandex"));
        auto *yandex = new QGridLayout(pageYandex);
        yandex->setContentsMargins(0, 0, 0, 0);
        yandex->setHorizontalSpacing(3);
        yandex->setVerticalSpacing(2);
        labelYandex_Login = label(pageYandex, "labelYandex_Login", "Login");
        editYandex_Login = line(pageYandex, "editYandex_Login");
        yandex->addWidget(labelYandex_Login, 0, 0);
        yandex->addWidget(editYandex_Login, 0, 1);
        labelYandex_Pass = label(pageYandex, "labelYandex_Pass", "Password");
        editYandex_Pass = line(pageYandex, "editYandex_Pass");
        editYandex_Pass->setEchoMode(QLineEdit::Password);
        yandex->addWidget(labelYandex_Pass, 1, 0);
        yandex->addWidget(editYandex_Pass, 1, 1);
        labelYandex_Dir = label(pageYandex, "labelYandex_Dir", "Directory");
        auto *dir = new QHBoxLayout();
        dir->setObjectName(QStringLiteral("hl_Dir"));
        dir->setSpacing(0);
        editYandex_Dir = line(pageYandex, "editYandex_Dir");
        // Read-only, as the path is set by code alone: / at first, later the stored or chosen
        // directory. A new storage thus has a directory even if none is picked.
        editYandex_Dir->setReadOnly(true);
        editYandex_Dir->setText(QStringLiteral("/"));
        editYandex_Dir->setAccessibleName(QStringLiteral("first"));
        goto_Tree = new QPushButton(pageYandex);
        goto_Tree->setObjectName(QStringLiteral("goto_Tree"));
        goto_Tree->setIcon(QIcon(QStringLiteral(":/img/img/folder.png")));
        goto_Tree->setFocusPolicy(Qt::NoFocus);
        goto_Tree->setEnabled(false);
        goto_Tree->setAccessibleName(QStringLiteral("last"));
        dir->addWidget(editYandex_Dir);
        dir->addWidget(goto_Tree);
        yandex->addWidget(labelYandex_Dir, 2, 0);
        yandex->addLayout(dir, 2, 1);
        yandex->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 1);
        stackedWidget->addWidget(pageYandex);
        page->addWidget(stackedWidget);

        DialogForm::saveCancelBar(frame, &ctrl_Save, &ctrl_Cancel);

        QWidget::setTabOrder(edit_Name, boxStorage);
        QWidget::setTabOrder(boxStorage, editYandex_Login);
        QWidget::setTabOrder(editYandex_Login, editYandex_Pass);
        QWidget::setTabOrder(editYandex_Pass, editYandex_Dir);
        QWidget::setTabOrder(editYandex_Dir, goto_Tree);
    }
};

modalFileStorage::modalFileStorage(QWidget *parent, const QStringList &existingNames)
    : sizeSavingDialog(parent), form(new Form), mainWindow(parent), existing(existingNames)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    translateTexts();
    // Comes after the translation, because the label widths follow from the final texts. The
    // labels lie in two grids, the outer one and that of the page, which do not share their column
    // widths.
    DialogForm::alignLabelColumn(this, {form->label_Name, form->labelYandex_Storage, form->labelYandex_Login,
                                        form->labelYandex_Pass, form->labelYandex_Dir});
    form->boxStorage->addItem(QIcon(QStringLiteral(":/img/img/storage/yandexDisk.png")),
                              Translator::translate(QStringLiteral("Yandex.Disk (Basic)")), kCloudDisk);
    // Selected by hand: adding the first item has already changed the index, before storageChanged
    // is connected.
    form->stackedWidget->setCurrentWidget(form->pageYandex);
    DialogForm::okCancelIcons(form->ctrl_Save, form->ctrl_Cancel);

    connect(form->edit_Name, SIGNAL(textEdited(QString)), this, SLOT(nameEdited(QString)));
    connect(form->editYandex_Login, SIGNAL(textEdited(QString)), this, SLOT(yandexLoginEdited(QString)));
    connect(form->editYandex_Pass, SIGNAL(textEdited(QString)), this, SLOT(yandexPassEdited(QString)));
    // textChanged instead of textEdited, because this path is changed by setText, which does not
    // send textEdited.
    connect(form->editYandex_Dir, SIGNAL(textChanged(QString)), this, SLOT(yandexDirChanged(QString)));
    connect(form->goto_Tree, SIGNAL(clicked()), this, SLOT(yandexChooseTreeClicked()));
    connect(form->boxStorage, SIGNAL(currentIndexChanged(int)), this, SLOT(storageChanged(int)));
    connect(form->ctrl_Save, SIGNAL(clicked()), this, SLOT(saveAndExit()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
    usefulFunctions::addShortcut(form->ctrl_Save, QKeySequence::Save);
    readSize(Settings::filePath(), 1);
}

modalFileStorage::~modalFileStorage()
{
    delete form;
}

void modalFileStorage::translateTexts()
{
    DialogForm::translateFrame(this, form->frame.tabWidget);
    for (QLabel *l : {form->label_Name, form->labelYandex_Storage, form->labelYandex_Login, form->labelYandex_Pass,
                      form->labelYandex_Dir})
        l->setText(Translator::translate(l->text()));
    form->ctrl_Save->setText(Translator::translate(form->ctrl_Save->text()));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
}

// An empty box gives an invalid value, which toInt turns into 0; saveAndExit then stops, as 0 is
// not kCloudDisk.
int modalFileStorage::currentKind() const
{
    return form->boxStorage->currentData().toInt();
}

void modalFileStorage::storageChanged(int idx)
{
    if (form->boxStorage->itemData(idx).toInt() == kCloudDisk)
        form->stackedWidget->setCurrentWidget(form->pageYandex);
}

// The mark is cleared first and set again if needed, so it follows each key typed. The name counts
// as taken only on an exact match, case included.
void modalFileStorage::nameEdited(QString name)
{
    usefulFunctions::markInvalid(form->edit_Name, false);
    if (name.trimmed().isEmpty() || existing.contains(name))
        usefulFunctions::markInvalid(form->edit_Name, true);
}

void modalFileStorage::yandexLoginEdited(QString text)
{
    usefulFunctions::markInvalid(form->editYandex_Login, false);
    if (text.trimmed().isEmpty())
        usefulFunctions::markInvalid(form->editYandex_Login, true);
    updateChooseButton();
}

void modalFileStorage::yandexPassEdited(QString text)
{
    usefulFunctions::markInvalid(form->editYandex_Pass, false);
    // Not trimmed, unlike the login: blanks may be part of a password, so only a text without any
    // character is marked.
    if (text.isEmpty())
        usefulFunctions::markInvalid(form->editYandex_Pass, true);
    updateChooseButton();
}

// The directory chooser is given both values, so the button follows them. This must be called
// after a change of either field, also one made by setText, which skips the two slots above.
void modalFileStorage::updateChooseButton()
{
    form->goto_Tree->setEnabled(!form->editYandex_Login->text().trimmed().isEmpty()
                                && !form->editYandex_Pass->text().isEmpty());
}

// Also runs for the setText in setStorage, so a stored entry with a blank directory is marked as
// soon as it is loaded.
void modalFileStorage::yandexDirChanged(QString path)
{
    usefulFunctions::markInvalid(form->editYandex_Dir, false);
    if (path.trimmed().isEmpty())
        usefulFunctions::markInvalid(form->editYandex_Dir, true);
}

void modalFileStorage::yandexChooseTreeClicked()
{
    // The button already requires login and password, so the name is what this check adds. The ||
    // stops at the first empty field, so one field is marked per click.
    if (markIfEmpty(form->edit_Name, form->edit_Name->text().trimmed())
        || markIfEmpty(form->editYandex_Login, form->editYandex_Login->text().trimmed())
        || markIfEmpty(form->editYandex_Pass, form->editYandex_Pass->text()))
        return;
    auto *chooser = new modalYandexDirsList(mainWindow, form->editYandex_Login->text().trimmed(),
                                            form->editYandex_Pass->text());
    connect(chooser, SIGNAL(SelectDir(QString)), this, SLOT(yandexSetDir(QString)));
    chooser->execWithStyle();
}

void modalFileStorage::yandexSetDir(QString path)
{
    form->editYandex_Dir->setText(path);
    // Puts the cursor back to the start, so a path longer than the field shows its beginning and
    // not its end.
    form->editYandex_Dir->setCursorPosition(0);
}

// Switches the dialog to editing and loads the entry. The name field is locked, so the name cannot
// be retyped, and edit tells the receiver of SaveStorage that this is a change.
void modalFileStorage::setStorage(const fileStorage &storage)
{
    edit = true;
    form->edit_Name->setText(storage.n);
    form->edit_Name->setEnabled(false);
    const int index = form->boxStorage->findData(storage.t);
    if (index >= 0)
        form->boxStorage->setCurrentIndex(index);
    if (storage.t == kCloudDisk) {
        form->editYandex_Login->setText(storage.l);
        form->editYandex_Pass->setText(storage.p);
        form->editYandex_Dir->setText(storage.d);
        // Needed because setText does not send textEdited, so the login and password slots have
        // not run.
        updateChooseButton();
    }
    // The entry's own name must not count as a duplicate of itself.
    existing.removeOne(storage.n);
}

void modalFileStorage::saveAndExit()
{
    if (currentKind() != kCloudDisk)
        return;
    fileStorage storage;
    storage.n = form->edit_Name->text().trimmed();
    storage.t = kCloudDisk;
    storage.l = form->editYandex_Login->text().trimmed();
    // A password may begin or end with blanks: it is kept as typed.
    storage.p = form->editYandex_Pass->text();
    storage.d = form->editYandex_Dir->text();
    // These two are not edited here: they go out empty, after an edit too, since setStorage does
    // not take them over.
    storage.fh.clear();
    storage.fp = 0;
    // Checked from the top of the form down, stopping at the first empty field; the dialog then
    // stays open and nothing is sent.
    if (markIfEmpty(form->edit_Name, storage.n) || markIfEmpty(form->editYandex_Login, storage.l)
        || markIfEmpty(form->editYandex_Pass, storage.p) || markIfEmpty(form->editYandex_Dir, storage.d))
        return;
    // The storage is complete before accept, and the receiver of SaveStorage runs after it.
    accept();
    emit SaveStorage(storage, edit);
}
