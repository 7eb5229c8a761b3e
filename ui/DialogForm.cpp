#include "DialogForm.h"

#include "Translator.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace DialogForm {

Frame frame(QDialog *dialog, const QString &tabTitle, const QString &tabIcon)
{
    Frame f;
    f.dialogLayout = new QVBoxLayout(dialog);
    f.dialogLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    f.dialogLayout->setSpacing(0);
    f.dialogLayout->setContentsMargins(0, 0, 0, 0);
    f.workWidget = new QWidget(dialog);
    f.workWidget->setObjectName(QStringLiteral("workWidget"));
    f.workLayout = new QVBoxLayout(f.workWidget);
    f.workLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    f.workLayout->setSpacing(9);
    f.workLayout->setContentsMargins(9, 9, 9, 9);
    f.tabWidget = new QTabWidget(f.workWidget);
    f.tabWidget->setObjectName(QStringLiteral("tabWidget"));
    f.tabWidget->setFocusPolicy(Qt::NoFocus);
    f.tab = new QWidget();
    f.tab->setObjectName(QStringLiteral("tab"));
    f.tabWidget->addTab(f.tab, QIcon(tabIcon), tabTitle);
    f.tabWidget->setCurrentIndex(0);
    f.workLayout->addWidget(f.tabWidget);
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
    layout->setContentsMargins(layout->contentsMargins().left(), 0, layout->contentsMargins().right(), 0);
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (QToolButton *button : buttons) {
        button->setParent(bar);
        layout->addWidget(button);
    }
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return bar;
}

QTableWidget *listTable(QWidget *parent, const QString &name, const QStringList &headers)
{
    auto *table = new QTableWidget(parent);
    table->setObjectName(name);
    table->setColumnCount(headers.size());
    for (int i = 0; i < headers.size(); ++i)
        table->setHorizontalHeaderItem(i, new QTableWidgetItem(headers.at(i)));
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setFrameShape(QFrame::NoFrame);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setShowGrid(false);
    table->horizontalHeader()->setMinimumSectionSize(1);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setHighlightSections(false);
    return table;
}

void translateFrame(QDialog *dialog, QTabWidget *tabWidget)
{
    dialog->setWindowTitle(Translator::translate(dialog->windowTitle()));
    tabWidget->setTabText(0, Translator::translate(tabWidget->tabText(0)));
}

void translateButtonsAndHeaders(const QList<QToolButton *> &buttons, QTableWidget *table)
{
    for (QToolButton *button : buttons)
        button->setText(Translator::translate(button->text()));
    for (int i = 0; i < table->columnCount(); ++i) {
        if (QTableWidgetItem *header = table->horizontalHeaderItem(i))
            header->setText(Translator::translate(header->text()));
    }
}

QMenu *deleteMenu(QWidget *owner, const QString &name, const char *slot)
{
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
    menu->exec(table->viewport()->mapToGlobal(pos));
}

void beginRows(QTableWidget *table)
{
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->verticalHeader()->setMinimumSectionSize(1);
    if (const usefulFunctions *helper = usefulFunctions::instance()) {
        if (helper->rowHeight > 0)
            table->verticalHeader()->setDefaultSectionSize(helper->rowHeight);
    }
    table->clearContents();
}

void endRows(QTableWidget *table, int columns)
{
    table->resizeRowsToContents();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
    return row >= 0 && row < count ? row : -1;
}

} // namespace DialogForm
