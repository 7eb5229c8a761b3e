/*
 * Builds the widgets that list and editor dialogs have in common and carries out the small steps
 * around them. A list dialog starts with buildListForm(), which puts frame(), listTable() and
 * bottomBar() together; its texts are then translated in place and its signals tied to the owner's
 * slots by name. Filling the table is bracketed by beginRows() and endRows(), and selectedRow()
 * turns the selection back into an index of the caller's list. Widgets belong to their Qt parents,
 * which delete them; the Frame and ListForm structures only point at them.
 */
#include "DialogForm.h"

#include <QEvent>

#include "MsgBox.h"
#include "Settings.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace DialogForm {

namespace {

// Two stretches with the buttons, moved into the bar, between them.
void centre(QWidget *bar, QHBoxLayout *layout, const QList<QToolButton *> &buttons)
{
    // The two expanding spacers share the spare width equally: a bar of 300 pixels with 100 pixels
    // of buttons leaves about 100 on either side, less the layout's spacing.
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (QToolButton *button : buttons) {
        // The buttons arrive with the parent they were made with, such as workWidget in
        // saveCancelBar(); a layout can only manage children of its own widget.
        button->setParent(bar);
        layout->addWidget(button);
    }
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

} // namespace

// Leaves dialogLayout and tab null in the result. frame() fills them in; a direct caller must not
// follow them.
Frame workArea(QDialog *dialog, const QString &layoutName)
{
    Frame f;
    f.workWidget = new QWidget(dialog);
    f.workWidget->setObjectName(QStringLiteral("workWidget"));
    f.workLayout = new QVBoxLayout(f.workWidget);
    f.workLayout->setObjectName(layoutName);
    f.workLayout->setSpacing(9);
    f.workLayout->setContentsMargins(9, 9, 9, 9);
    f.tabWidget = new QTabWidget(f.workWidget);
    f.tabWidget->setObjectName(QStringLiteral("tabWidget"));
    f.tabWidget->setFocusPolicy(Qt::NoFocus);
    f.workLayout->addWidget(f.tabWidget);
    return f;
}

Frame frame(QDialog *dialog, const QString &tabTitle, const QString &tabIcon)
{
    // The dialog must not have a layout yet: Qt does not install a second one on the same widget.
    auto *dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    dialogLayout->setSpacing(0);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    Frame f = workArea(dialog, QStringLiteral("verticalLayout_3"));
    f.dialogLayout = dialogLayout;
    // Needs no parent here, since addTab() reparents the page into the tab widget.
    f.tab = new QWidget();
    f.tab->setObjectName(QStringLiteral("tab"));
    f.tabWidget->addTab(f.tab, QIcon(tabIcon), tabTitle);
    f.tabWidget->setCurrentIndex(0);
    f.dialogLayout->addWidget(f.workWidget);
    return f;
}

QToolButton *toolButton(QWidget *parent, const QString &name, const QString &text, const QString &icon,
                        bool menuName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setText(text);
    // The path is kept as a property because a QIcon cannot tell which file it came from. With an
    // empty path the button has neither icon nor property.
    if (!icon.isEmpty()) {
        button->setIcon(QIcon(icon));
        button->setProperty("iconSource", icon);
    }
    if (menuName)
        button->setAccessibleName(QStringLiteral("menu"));
    return button;
}

QWidget *bottomBar(QWidget *parent, const QList<QToolButton *> &buttons)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("modalBottom"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(bar);
    layout->setObjectName(QStringLiteral("horizontalLayout_5"));
    layout->setSpacing(2);
    // Only the top and bottom margins go; left and right keep what the style gave the new layout.
    // centredBar() clears all four.
    layout->setContentsMargins(layout->contentsMargins().left(), 0, layout->contentsMargins().right(), 0);
    centre(bar, layout, buttons);
    return bar;
}

QWidget *centredBar(QWidget *parent, const QString &name, const QString &layoutName, int spacing,
                    const QList<QToolButton *> &buttons)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(bar);
    layout->setObjectName(layoutName);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    centre(bar, layout, buttons);
    return bar;
}

QTableWidget *listTable(QWidget *parent, const QString &name, const QStringList &headers)
{
    auto *table = new QTableWidget(parent);
    table->setObjectName(name);
    table->setColumnCount(headers.size());
    for (int i = 0; i < headers.size(); ++i)
        table->setHorizontalHeaderItem(i, new QTableWidgetItem(headers.at(i)));
    // Without this policy the table would not emit customContextMenuRequested, on which
    // connectListForm() relies to open the menu.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setFrameShape(QFrame::NoFrame);
    // With editing off, a double click is free to mean "Edit" for the whole row, as
    // connectListForm() wires it.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Single selection of whole rows is what lets selectedRow() look at the first selected item
    // alone.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setShowGrid(false);
    // Allows the one-pixel filler column of endRows(); the header would otherwise widen it to its
    // minimum section size.
    table->horizontalHeader()->setMinimumSectionSize(1);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setHighlightSections(false);
    return table;
}

// Both strings are read as Latin-1, so they have to stay within it: a letter stored as two UTF-8
// bytes would show as two characters.
QLabel *label(QWidget *parent, const char *name, const char *text)
{
    auto *l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLineEdit *line(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QGridLayout *editorGrid(QWidget *tab, QVBoxLayout **page)
{
    auto *layout = new QVBoxLayout(tab);
    layout->setSpacing(2);
    layout->setContentsMargins(9, 9, 9, 7);
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(2);
    // The page layout takes ownership of the grid. A caller that asks for page can add further
    // rows of widgets below the grid.
    layout->addLayout(grid);
    if (page)
        *page = layout;
    return grid;
}

namespace {

// Event filter that gives a set of labels one common minimum width whenever the watched widget is
// shown. It is a child of the dialog, so it goes away with it.
class LabelColumn : public QObject
{
public:
    LabelColumn(QWidget *dialog, const QList<QLabel *> &labels) : QObject(dialog), labels(labels) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Two passes are needed, as the width is known only after the last label: hints of 40, 72
        // and 55 pixels give all three a minimum of 72. An empty list changes nothing.
        if (event->type() == QEvent::Show) {
            int widest = 0;
            for (QLabel *label : qAsConst(labels)) {
                // Applies the style sheet's font first; a hint taken before that could be measured
                // with another font.
                label->ensurePolished();
                widest = qMax(widest, label->sizeHint().width());
            }
            for (QLabel *label : qAsConst(labels))
                label->setMinimumWidth(widest);
        }
        // The base filter returns false, so the show event still reaches the dialog.
        return QObject::eventFilter(watched, event);
    }

private:
    // Plain pointers: the labels must stay alive for as long as the dialog can be shown.
    QList<QLabel *> labels;
};

} // namespace

void alignLabelColumn(QWidget *dialog, const QList<QLabel *> &labels)
{
    dialog->installEventFilter(new LabelColumn(dialog, labels));
}

bool markIfEmpty(QLineEdit *field, const QString &value)
{
    // The value comes separately from the field, so the caller decides what counts as empty. A
    // value that is not empty leaves any earlier mark on the field untouched.
    if (!value.isEmpty())
        return false;
    usefulFunctions::markInvalid(field, false);
    usefulFunctions::markInvalid(field, true);
    return true;
}

// Both out pointers are written unconditionally and must not be null. The texts are set in English
// and are not translated here.
void saveCancelBar(const Frame &frame, QToolButton **save, QToolButton **cancel)
{
    *save = toolButton(frame.workWidget, QStringLiteral("ctrl_Save"), QStringLiteral("Save"), QString(), true);
    *cancel = toolButton(frame.workWidget, QStringLiteral("ctrl_Cancel"), QStringLiteral("Cancel"), QString(), true);
    // bottomBar() moves the buttons from workWidget into the bar, so afterwards their parent is
    // the bar.
    frame.workLayout->addWidget(bottomBar(frame.workWidget, {*save, *cancel}));
}

void okCancelIcons(QToolButton *ok, QToolButton *cancel)
{
    // Sets the icons directly, without the "iconSource" property that toolButton() records for a
    // path.
    ok->setIcon(QIcon(QStringLiteral(":/ctrl/img/ctrl/ok.png")));
    cancel->setIcon(QIcon(QStringLiteral(":/tool/img/tool/cancel.png")));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons({ok, cancel}, true);
}

// The layout comes back empty for pairButton() to fill. Unlike page in editorGrid(), the out
// pointer is required.
QWidget *pairWidget(QWidget *parent, const char *name, const char *layoutName, QHBoxLayout **layout)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    *layout = new QHBoxLayout(widget);
    (*layout)->setObjectName(QLatin1String(layoutName));
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return widget;
}

// The text now shown serves as the lookup text and is then overwritten, so a second call would
// hand the translator its own output. Of the tabs, only the first is touched.
void translateFrame(QDialog *dialog, QTabWidget *tabWidget)
{
    dialog->setWindowTitle(Translator::translate(dialog->windowTitle()));
    tabWidget->setTabText(0, Translator::translate(tabWidget->tabText(0)));
}

// Sets every member of form, so the translate and connect steps may follow only after this call.
// The dialog must not have a layout yet, as frame() installs one.
void buildListForm(ListForm &form, QDialog *dialog, const QString &tabTitle, const QString &tabIcon,
                   const QString &tableName, const QStringList &headers)
{
    form.frame = frame(dialog, tabTitle, tabIcon);
    auto *page = new QVBoxLayout(form.frame.tab);
    page->setSpacing(9);
    page->setContentsMargins(9, 9, 9, 9);

    form.modalTop = new QWidget(form.frame.tab);
    form.modalTop->setObjectName(QStringLiteral("modalTop"));
    form.modalTop->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *top = new QHBoxLayout(form.modalTop);
    top->setObjectName(QStringLiteral("hl_TopButtons"));
    top->setSpacing(2);
    top->setContentsMargins(0, 0, 0, 0);
    form.btn_Add = toolButton(form.modalTop, QStringLiteral("btn_Add"), QStringLiteral("Add"),
                              QStringLiteral(":/img/img/add.png"), true);
    form.btn_Edit = toolButton(form.modalTop, QStringLiteral("btn_Edit"), QStringLiteral("Edit"),
                               QStringLiteral(":/img/img/edit.png"), true);
    top->addWidget(form.btn_Add);
    top->addWidget(form.btn_Edit);
    // A single stretch after the buttons keeps "Add" and "Edit" at the leading edge, whereas the
    // bottom bar centres its button.
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    page->addWidget(form.modalTop);

    form.table = listTable(form.frame.tab, tableName, headers);
    page->addWidget(form.table);

    form.ctrl_Close = toolButton(form.frame.workWidget, QStringLiteral("ctrl_Close"), QStringLiteral("Close"),
                                 QStringLiteral(":/tool/img/tool/cancel.png"), false);
    // Goes into the layout of workWidget, not of the page, so "Close" sits below the tab widget.
    form.frame.workLayout->addWidget(bottomBar(form.frame.workWidget, {form.ctrl_Close}));
}

void translateListForm(QDialog *dialog, const ListForm &form)
{
    translateFrame(dialog, form.frame.tabWidget);
    for (QToolButton *button : form.buttons())
        button->setText(Translator::translate(button->text()));
    // A column that was never given a header item returns null and is skipped.
    for (int i = 0; i < form.table->columnCount(); ++i) {
        if (QTableWidgetItem *header = form.table->horizontalHeaderItem(i))
            header->setText(Translator::translate(header->text()));
    }
}

// The slots are strings made with SLOT(), matched by name at run time: a misspelt one compiles and
// merely fails to connect with a warning. The edit slot must take no arguments, since the
// clicked() signal it is also tied to passes none.
void connectListForm(const ListForm &form, QDialog *owner, const char *selectionSlot, const char *menuSlot,
                     const char *addSlot, const char *editSlot)
{
    QObject::connect(form.table, SIGNAL(itemSelectionChanged()), owner, selectionSlot);
    QObject::connect(form.table, SIGNAL(customContextMenuRequested(QPoint)), owner, menuSlot);
    QObject::connect(form.btn_Add, SIGNAL(clicked()), owner, addSlot);
    QObject::connect(form.btn_Edit, SIGNAL(clicked()), owner, editSlot);
    QObject::connect(form.table, SIGNAL(itemDoubleClicked(QTableWidgetItem *)), owner, editSlot);
    QObject::connect(form.ctrl_Close, SIGNAL(clicked()), owner, SLOT(reject()));
}

bool confirmDelete(const QTableWidget *table, const QString &question, QWidget *parent)
{
    if (table->selectedItems().isEmpty())
        return false;
    // The question is shown as given, so the caller translates it; the title and button texts are
    // translated here. An answer other than Yes counts as a refusal.
    return MsgBox::ask(Translator::translate(QStringLiteral("Confirmation")), question,
                       Translator::translate(QStringLiteral("Delete")), Translator::translate(QStringLiteral("Cancel")),
                       false, parent)
        == QMessageBox::Yes;
}

void writeListValue(const QString &key, const QByteArray &value, bool protectedOk,
                    const std::function<void()> &reread, QWidget *parent)
{
    // A password that cannot be protected is never written in clear: the
    // list stays as the file has it.
    const bool written = protectedOk && Settings::writeValue(key, value);
    // Runs after a skipped or failed write too, so that an entry changed only in memory does not
    // stay in the list, and before the operator is told.
    reread();
    if (!written)
        MsgBox::notify(Translator::translate(QStringLiteral("Error writing to configuration file")), 0, parent);
}

QMenu *deleteMenu(QWidget *owner, const QString &name, const char *slot)
{
    // The owner deletes the menu, so one menu can be kept and reopened through popupOverItem().
    auto *menu = new QMenu(owner);
    menu->setObjectName(name);
    QAction *remove = menu->addAction(QIcon(QStringLiteral(":/tool/img/tool/cancel.png")),
                                      Translator::translate(QStringLiteral("Delete")));
    remove->setObjectName(QStringLiteral("deleteAction"));
    QObject::connect(remove, SIGNAL(triggered()), owner, slot);
    return menu;
}

void popupOverItem(QMenu *menu, QTableWidget *table, const QPoint &pos)
{
    if (!menu || !table->itemAt(pos))
        return;
    // The position is in viewport coordinates, as the table's context menu signal gives it;
    // mapping it through the table itself would be off by the header's height. The call returns
    // once the menu has closed.
    menu->exec(table->viewport()->mapToGlobal(pos));
}

void beginRows(QTableWidget *table)
{
    // Lets the columns follow their contents while rows are put in; endRows() ends this mode.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setMinimumSectionSize(1);
    if (const usefulFunctions *helper = usefulFunctions::instance()) {
        if (helper->rowHeight > 0)
            table->verticalHeader()->setDefaultSectionSize(helper->rowHeight);
    }
    // Removes the items but keeps the row count and the headers, so the caller still has to set
    // the number of rows.
    table->clearContents();
}

void endRows(QTableWidget *table, int columns)
{
    table->resizeRowsToContents();
    // Has to come before the filler's width is set, as a column sized to its contents would not
    // keep one pixel.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The count is set, not raised, so refilling adds no further filler: with 3 columns the table
    // has 4 each time, the filler at index 3.
    table->setColumnCount(columns + 1);
    table->setHorizontalHeaderItem(columns, new QTableWidgetItem(QString()));
    table->setColumnWidth(columns, 1);
}

int selectedRow(const QTableWidget *table, int count)
{
    const QList<QTableWidgetItem *> selected = table->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = selected.first()->row();
    // The table may show more rows than the caller's list has entries: with a count of 3, rows 0
    // to 2 pass and row 3 gives -1. storeEntry() indexes its list on the strength of this check.
    return row >= 0 && row < count ? row : -1;
}

} // namespace DialogForm
