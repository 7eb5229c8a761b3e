/*
 * Builds the main window: a splitter with the projects table on the left and, on the right, a
 * details form above the monitor, users and log tables, plus the menu bar. The helpers in the
 * unnamed namespace make the repeated kinds of widget with their shared settings and object names.
 * setupUi creates the tree without captions and then calls retranslateUi, which writes the
 * captions and column headers and creates no widgets, so it can run again after a change of
 * language.
 */
#include "Ui_MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looks the text up in the MainWindow context of the installed Qt translators. Without a match Qt
// returns the source text, so the captions then appear in English.
QString text(const char *source)
{
    return QCoreApplication::translate("MainWindow", source);
}

// The caption beside the icon is set by retranslateUi. With NoFocus neither a click nor the Tab
// key moves the keyboard focus to the button, so the current line or table keeps it.
QToolButton *toolButton(QWidget *parent, const char *name, const char *iconPath)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAccessibleName(QStringLiteral("menu"));
    button->setIcon(QIcon(QString::fromLatin1(iconPath)));
    // The tool-button set-up rescales from here when the icon is too small.
    button->setProperty("iconSource", QString::fromLatin1(iconPath));
    return button;
}

// Makes a list without in-place editing, where a click selects one whole row. The column count
// must agree with the label array that retranslateUi walks for the same table, since it sets a
// text on the header item of each index.
QTableWidget *table(QWidget *parent, const char *name, int columns, bool pixelHorizontal)
{
    auto *view = new QTableWidget(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setColumnCount(columns);
    // A new QTableWidget has no header items and horizontalHeaderItem would return null, so each
    // column gets an empty item for retranslateUi to fill.
    for (int i = 0; i < columns; ++i)
        view->setHorizontalHeaderItem(i, new QTableWidgetItem);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDropIndicatorShown(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The projects table passes false and keeps Qt's default horizontal mode; the other three
    // tables pass true.
    if (pixelHorizontal)
        view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->verticalHeader()->setVisible(false);
    return view;
}

// Read-only rather than disabled, so the user can still select and copy the text.
QLineEdit *readOnlyLine(QWidget *parent, const char *name)
{
    auto *line = new QLineEdit(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setReadOnly(true);
    return line;
}

// The label starts empty. retranslateUi captions the labels made here except sep and label3px,
// which it leaves blank.
QLabel *label(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Takes up spare width, so widgets added before it stay at the left and those added after it go to
// the right. The layout that receives it owns it, hence a new item for each call.
QSpacerItem *stretch()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The window is the parent and so deletes the action. The text comes later from retranslateUi.
QAction *action(QMainWindow *window, const char *name, const char *iconPath)
{
    auto *a = new QAction(window);
    a->setObjectName(QString::fromLatin1(name));
    a->setIcon(QIcon(QString::fromLatin1(iconPath)));
    return a;
}

} // namespace

// Call it once per window: a second call would build a second tree and point the members at that
// one. The order matters towards the end, where the menus need the actions, and the tab order, the
// texts and the connections by name need the finished tree.
void Ui_MainWindow::setupUi(QMainWindow *window)
{
    // A name that the caller has already given to the window is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(651, 552);

    actionSettings = action(window, "actionSettings", ":/img/img/tools.png");
    actionAbout = action(window, "actionAbout", ":/img/img/about.png");
    actionLaunchAll = action(window, "actionLaunchAll", ":/img/img/start.png");
    actionStopAll = action(window, "actionStopAll", ":/img/img/stop.png");
    actionExit = action(window, "actionExit", ":/ctrl/img/ctrl/quit.png");
    actionStorage = action(window, "actionStorage", ":/img/img/storage/storage.png");
    actionEmailAccounts = action(window, "actionEmailAccounts", ":/img/img/letter.png");

    centralWidgetMain = new QWidget(window);
    centralWidgetMain->setObjectName(QStringLiteral("centralWidgetMain"));
    // A plain child widget would let the background of its parent show through.
    centralWidgetMain->setAutoFillBackground(true);
    verticalLayout_5 = new QVBoxLayout(centralWidgetMain);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    verticalLayout_5->setSpacing(6);
    verticalLayout_5->setContentsMargins(9, 9, 9, 9);

    splitter = new QSplitter(centralWidgetMain);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setOrientation(Qt::Horizontal);
    splitter->setHandleWidth(9);
    // A drag of the handle cannot shrink a side to nothing; the left one stops at its minimum
    // width of 200 set below.
    splitter->setChildrenCollapsible(false);

    // Left: the projects.
    tabWidget_Projects = new QTabWidget(splitter);
    tabWidget_Projects->setObjectName(QStringLiteral("tabWidget_Projects"));
    tabWidget_Projects->setMinimumWidth(200);
    tabWidget_Projects->setFocusPolicy(Qt::NoFocus);
    // Made without a parent; addTab below moves the page into the tab widget, which owns it from
    // then on. The other pages are made the same way.
    tabBases = new QWidget();
    tabBases->setObjectName(QStringLiteral("tabBases"));
    verticalLayout = new QVBoxLayout(tabBases);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(9);
    verticalLayout->setContentsMargins(9, 9, 9, 9);
    // A nested layout has no parent until addLayout hands it to the outer one, so its widgets are
    // given the page as their parent directly.
    hl_ProjectControl = new QHBoxLayout();
    hl_ProjectControl->setObjectName(QStringLiteral("hl_ProjectControl"));
    hl_ProjectControl->setSpacing(0);
    btn_Refresh = toolButton(tabBases, "btn_Refresh", ":/img/img/refresh.png");
    hl_ProjectControl->addWidget(btn_Refresh);
    hl_ProjectControl->addItem(stretch());
    verticalLayout->addLayout(hl_ProjectControl);
    tbl_Projects = table(tabBases, "tbl_Projects", 5, false);
    // A right click now emits customContextMenuRequested instead of opening a menu by itself, so a
    // menu appears only if some code connects to that signal. tbl_Users is set the same way.
    tbl_Projects->setContextMenuPolicy(Qt::CustomContextMenu);
    verticalLayout->addWidget(tbl_Projects);
    tabWidget_Projects->addTab(tabBases, QIcon(QStringLiteral(":/img/img/projects.png")), QString());
    // The order of the addWidget calls decides the sides: the projects come first and so stand on
    // the left.
    splitter->addWidget(tabWidget_Projects);

    // Right: the details above the lists.
    verticalLayoutWidget = new QWidget(splitter);
    verticalLayoutWidget->setObjectName(QStringLiteral("verticalLayoutWidget"));
    verticalLayout_4 = new QVBoxLayout(verticalLayoutWidget);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(9);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);

    tabWidget_Detail = new QTabWidget(verticalLayoutWidget);
    tabWidget_Detail->setObjectName(QStringLiteral("tabWidget_Detail"));
    tabWidget_Detail->setFocusPolicy(Qt::NoFocus);
    tab = new QWidget();
    tab->setObjectName(QStringLiteral("tab"));
    gridLayout = new QGridLayout(tab);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // setSpacing sets both directions, so the next two calls must stay after it. The result is 3
    // pixels across and 2 down, not 6.
    gridLayout->setSpacing(6);
    gridLayout->setHorizontalSpacing(3);
    gridLayout->setVerticalSpacing(2);
    gridLayout->setContentsMargins(9, 9, 9, 4);

    labelHost = label(tab, "labelHost");
    // Host and database share one grid cell: this row holds the host line, the database label and
    // the database line.
    horizontalLayout_9 = new QHBoxLayout();
    horizontalLayout_9->setObjectName(QStringLiteral("horizontalLayout_9"));
    horizontalLayout_9->setSpacing(3);
    lineHost = readOnlyLine(tab, "lineHost");
    labelBase = label(tab, "labelBase");
    labelBase->setIndent(6);
    lineBase = readOnlyLine(tab, "lineBase");
    horizontalLayout_9->addWidget(lineHost);
    horizontalLayout_9->addWidget(labelBase);
    horizontalLayout_9->addWidget(lineBase);
    lineName = readOnlyLine(tab, "lineName");
    labelName = label(tab, "labelName");

    hl_Detail = new QHBoxLayout();
    hl_Detail->setObjectName(QStringLiteral("hl_Detail"));
    hl_Detail->setSpacing(0);
    btn_Edit = toolButton(tab, "btn_Edit", ":/img/img/edit.png");
    btn_Explorer = toolButton(tab, "btn_Explorer", ":/img/img/folder.png");
    hl_Detail->addWidget(btn_Edit);
    // Between the two buttons, the stretch keeps Edit at the left edge and moves Explorer to the
    // right one.
    hl_Detail->addItem(stretch());
    hl_Detail->addWidget(btn_Explorer);

    lineUsersObject = readOnlyLine(tab, "lineUsersObject");
    labelStorage = label(tab, "labelStorage");
    hl_StorageTimeout = new QHBoxLayout();
    hl_StorageTimeout->setObjectName(QStringLiteral("hl_StorageTimeout"));
    hl_StorageTimeout->setSpacing(3);
    labelIdleTimeout = label(tab, "labelIdleTimeout");
    lineIdleTimeout = readOnlyLine(tab, "lineIdleTimeout");
    // Caps the short number, so that the line does not spread over the rest of the row.
    lineIdleTimeout->setMaximumWidth(90);
    lineIdleTimeout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelIdleMin = label(tab, "labelIdleMin");
    hl_StorageTimeout->addWidget(labelIdleTimeout);
    hl_StorageTimeout->addWidget(lineIdleTimeout);
    hl_StorageTimeout->addWidget(labelIdleMin);
    labelUsersObject = label(tab, "labelUsersObject");
    sep = label(tab, "sep");

    // Column 0 holds the captions and column 1 the values. The last two arguments, where given,
    // are the row and column spans, so the button row 0 and the separator in row 4 cover both
    // columns. A new row in the middle means renumbering the ones below it.
    gridLayout->addLayout(hl_Detail, 0, 0, 1, 2);
    gridLayout->addWidget(labelName, 1, 0);
    gridLayout->addWidget(lineName, 1, 1);
    gridLayout->addWidget(labelStorage, 2, 0);
    gridLayout->addLayout(hl_StorageTimeout, 2, 1);
    gridLayout->addWidget(labelHost, 3, 0);
    gridLayout->addLayout(horizontalLayout_9, 3, 1);
    gridLayout->addWidget(sep, 4, 0, 1, 2);
    gridLayout->addWidget(labelUsersObject, 5, 0);
    gridLayout->addWidget(lineUsersObject, 5, 1);
    // The one vertically expanding item of the grid: row 6 takes the spare height and rows 0 to 5
    // stay together at the top.
    gridLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0,
                        1, 2);
    tabWidget_Detail->addTab(tab, QIcon(QStringLiteral(":/img/img/detail.png")), QString());
    verticalLayout_4->addWidget(tabWidget_Detail);

    tabWidget_Lists = new QTabWidget(verticalLayoutWidget);
    tabWidget_Lists->setObjectName(QStringLiteral("tabWidget_Lists"));
    tabWidget_Lists->setFocusPolicy(Qt::NoFocus);

    tabMonitor = new QWidget();
    tabMonitor->setObjectName(QStringLiteral("tabMonitor"));
    horizontalLayout_5 = new QHBoxLayout(tabMonitor);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setSpacing(6);
    horizontalLayout_5->setContentsMargins(9, 9, 9, 9);
    tbl_Monitor = table(tabMonitor, "tbl_Monitor", 4, true);
    horizontalLayout_5->addWidget(tbl_Monitor);
    tabWidget_Lists->addTab(tabMonitor, QIcon(QStringLiteral(":/img/img/monitor.png")), QString());

    tabDetail = new QWidget();
    tabDetail->setObjectName(QStringLiteral("tabDetail"));
    verticalLayout_3 = new QVBoxLayout(tabDetail);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(9);
    verticalLayout_3->setContentsMargins(9, 9, 9, 9);
    hl_Users = new QHBoxLayout();
    hl_Users->setObjectName(QStringLiteral("hl_Users"));
    hl_Users->setSpacing(2);
    btn_MessageToAll = toolButton(tabDetail, "btn_MessageToAll", ":/img/img/letter.png");
    // This button and the next start disabled and setupUi does not enable them later; that is left
    // to the code using the form.
    btn_MessageToAll->setEnabled(false);
    btn_DisconnectAll = toolButton(tabDetail, "btn_DisconnectAll", ":/tool/img/tool/cancel.png");
    btn_DisconnectAll->setEnabled(false);
    hl_Users->addWidget(btn_MessageToAll);
    hl_Users->addWidget(btn_DisconnectAll);
    hl_Users->addItem(stretch());
    verticalLayout_3->addLayout(hl_Users);
    tbl_Users = table(tabDetail, "tbl_Users", 8, true);
    tbl_Users->setContextMenuPolicy(Qt::CustomContextMenu);
    verticalLayout_3->addWidget(tbl_Users);
    tabWidget_Lists->addTab(tabDetail, QIcon(QStringLiteral(":/img/img/user.png")), QString());

    tabLog = new QWidget();
    tabLog->setObjectName(QStringLiteral("tabLog"));
    verticalLayout_2 = new QVBoxLayout(tabLog);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(9);
    verticalLayout_2->setContentsMargins(9, 9, 9, 9);
    hl_Log = new QHBoxLayout();
    hl_Log->setObjectName(QStringLiteral("hl_Log"));
    hl_Log->setSpacing(2);
    btn_LogRefresh = toolButton(tabLog, "btn_LogRefresh", ":/img/img/refresh.png");
    btn_LogExport = toolButton(tabLog, "btn_LogExport", ":/img/img/export.png");
    hl_Log->addWidget(btn_LogRefresh);
    hl_Log->addWidget(btn_LogExport);
    hl_Log->addItem(stretch());
    verticalLayout_2->addLayout(hl_Log);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    labelStart = label(tabLog, "labelStart");
    filterDate1 = new QDateEdit(tabLog);
    filterDate1->setObjectName(QStringLiteral("filterDate1"));
    // Replaces the step arrows of the date field with a drop-down calendar.
    filterDate1->setCalendarPopup(true);
    btnToday1 = new QPushButton(tabLog);
    btnToday1->setObjectName(QStringLiteral("btnToday1"));
    btnToday1->setAccessibleName(QStringLiteral("last"));
    btnToday1->setAccessibleDescription(QStringLiteral("date"));
    // An empty label as a gap between the start and finish groups, needed because the spacing of
    // this row is 0.
    label3px = label(tabLog, "label3px");
    label3px->setFixedWidth(3);
    labelFinish = label(tabLog, "labelFinish");
    filterDate2 = new QDateEdit(tabLog);
    filterDate2->setObjectName(QStringLiteral("filterDate2"));
    filterDate2->setCalendarPopup(true);
    btnToday2 = new QPushButton(tabLog);
    btnToday2->setObjectName(QStringLiteral("btnToday2"));
    btnToday2->setAccessibleName(QStringLiteral("last"));
    btnToday2->setAccessibleDescription(QStringLiteral("date"));
    horizontalLayout->addWidget(labelStart);
    horizontalLayout->addWidget(filterDate1);
    horizontalLayout->addWidget(btnToday1);
    horizontalLayout->addWidget(label3px);
    horizontalLayout->addWidget(labelFinish);
    horizontalLayout->addWidget(filterDate2);
    horizontalLayout->addWidget(btnToday2);
    horizontalLayout->addItem(stretch());
    verticalLayout_2->addLayout(horizontalLayout);
    tbl_Log = table(tabLog, "tbl_Log", 11, true);
    // Lets sections shrink to one pixel, below the minimum that the style would set, for columns
    // and rows alike.
    tbl_Log->horizontalHeader()->setMinimumSectionSize(1);
    tbl_Log->verticalHeader()->setMinimumSectionSize(1);
    verticalLayout_2->addWidget(tbl_Log);
    tabWidget_Lists->addTab(tabLog, QIcon(QStringLiteral(":/img/img/journal.png")), QString());

    // The stretch of 1 stands against 0 for the details above, so when the window grows taller the
    // lists take the extra height.
    verticalLayout_4->addWidget(tabWidget_Lists, 1);
    splitter->addWidget(verticalLayoutWidget);
    verticalLayout_5->addWidget(splitter);
    // The window takes ownership of the central widget and from here on sizes the whole tree with
    // itself.
    window->setCentralWidget(centralWidgetMain);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuTools = new QMenu(menuBar);
    menuTools->setObjectName(QStringLiteral("menuTools"));
    menuControl = new QMenu(menuBar);
    menuControl->setObjectName(QStringLiteral("menuControl"));
    window->setMenuBar(menuBar);
    // The order on the bar follows these calls and not the creation of the menus: Control comes
    // before Tools.
    menuBar->addAction(menuControl->menuAction());
    menuBar->addAction(menuTools->menuAction());
    menuControl->addAction(actionLaunchAll);
    menuControl->addAction(actionStopAll);
    menuControl->addAction(actionExit);
    menuTools->addAction(actionSettings);
    menuTools->addAction(actionStorage);
    menuTools->addAction(actionEmailAccounts);
    menuTools->addAction(actionAbout);

    // Each call places its second widget right after its first, so the pairs form a chain in which
    // the second of one is the first of the next. The widgets must already share one window, which
    // is why this follows the addTab and setCentralWidget calls.
    QWidget::setTabOrder(lineName, lineIdleTimeout);
    QWidget::setTabOrder(lineIdleTimeout, lineHost);
    QWidget::setTabOrder(lineHost, lineBase);
    QWidget::setTabOrder(lineBase, lineUsersObject);
    QWidget::setTabOrder(lineUsersObject, filterDate1);
    QWidget::setTabOrder(filterDate1, filterDate2);
    QWidget::setTabOrder(filterDate2, tbl_Users);
    QWidget::setTabOrder(tbl_Users, tbl_Log);

    // Needs the tabs, the header items and the actions made above, as it writes to them without
    // creating any.
    retranslateUi(window);
    tabWidget_Detail->setCurrentIndex(0);
    // Pages count from 0 in the order they were added: Monitor 0, Users 1, Log 2. The window
    // therefore opens on the log, and a page inserted earlier would shift this number.
    tabWidget_Lists->setCurrentIndex(2);
    // Connects slots of the window named after a child and its signal, such as
    // on_btn_Refresh_clicked. It finds only children that exist and are named by now, so it runs
    // last. Changing an object name silently drops such a connection, as the compiler does not
    // check it.
    QMetaObject::connectSlotsByName(window);
}

// Requires a finished setupUi. A repeated call also empties lineIdleTimeout and restores all
// column headers, the dot of the last columns included, so values shown there have to be set again
// afterwards.
void Ui_MainWindow::retranslateUi(QMainWindow *window)
{
    Q_UNUSED(window)
    actionSettings->setText(text("Settings"));
    actionAbout->setText(text("About"));
    actionLaunchAll->setText(text("Launch all"));
    actionStopAll->setText(text("Stop all"));
    actionExit->setText(text("Exit"));
    actionStorage->setText(text("File storage"));
    actionEmailAccounts->setText(text("Email accounts"));

    // The index is looked up from the page, so the tabs can be reordered in setupUi without a
    // change here.
    tabWidget_Projects->setTabText(tabWidget_Projects->indexOf(tabBases), text("Projects"));
    tabWidget_Detail->setTabText(tabWidget_Detail->indexOf(tab), text("Detail"));
    tabWidget_Lists->setTabText(tabWidget_Lists->indexOf(tabMonitor), text("Monitor"));
    tabWidget_Lists->setTabText(tabWidget_Lists->indexOf(tabDetail), text("Users"));
    tabWidget_Lists->setTabText(tabWidget_Lists->indexOf(tabLog), text("Log"));

    btn_Refresh->setText(text("Refresh"));
    btn_Edit->setText(text("Edit"));
    btn_Explorer->setText(text("Explorer"));
    btn_MessageToAll->setText(text("Message to all"));
    btn_DisconnectAll->setText(text("Disconnect all"));
    btn_LogRefresh->setText(text("Refresh"));
    btn_LogExport->setText(text("Export"));

    labelHost->setText(text("Host server"));
    labelBase->setText(text("Database"));
    labelName->setText(text("Name"));
    labelStorage->setText(text("Storage"));
    labelIdleTimeout->setText(text("Inactivity timeout"));
    labelIdleMin->setText(text("min."));
    labelUsersObject->setText(text("Users object"));
    lineIdleTimeout->setText(QString());
    labelStart->setText(text("Start"));
    labelFinish->setText(text("Finish"));

    menuTools->setTitle(text("Tools"));
    menuControl->setTitle(text("Control"));

    // The loop bound, the array length and the column count given to table() in setupUi must be
    // changed together: 5 here, then 4, 8 and 11 for the tables below. The last entry is a dot in
    // all four arrays.
    const char *projects[] = {"B", "H", "U", "Name", "."};
    for (int i = 0; i < 5; ++i)
        tbl_Projects->horizontalHeaderItem(i)->setText(text(projects[i]));
    const char *monitor[] = {"Time", "Info", "Event", "."};
    for (int i = 0; i < 4; ++i)
        tbl_Monitor->horizontalHeaderItem(i)->setText(text(monitor[i]));
    const char *users[] = {"I", "Device", "Name", "Address", "Connection time", "Version", "P/S", "."};
    for (int i = 0; i < 8; ++i)
        tbl_Users->horizontalHeaderItem(i)->setText(text(users[i]));
    tbl_Users->horizontalHeaderItem(0)->setToolTip(text("Internet client"));
    tbl_Users->horizontalHeaderItem(5)->setTextAlignment(Qt::AlignCenter);
    // Time occurs twice, at index 1 and at index 9. Both get the same translation, so code can
    // tell the two columns apart only by index.
    const char *log[] = {"Date", "Time", "Action", "Device", "User", "Object", "Record",
                         "Document", "Address", "Time", "."};
    for (int i = 0; i < 11; ++i)
        tbl_Log->horizontalHeaderItem(i)->setText(text(log[i]));
    // The first Time column is centred and the second, at index 9, is aligned to the right.
    tbl_Log->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignCenter);
    tbl_Log->horizontalHeaderItem(9)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}
