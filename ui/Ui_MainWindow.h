/*
 * Holds the pointers through which other code reaches the widgets of the main window. All are null
 * until setupUi has run, and they do not own what they point to: once the window is deleted they
 * dangle and must not be used.
 */
#pragma once

class QAction;
class QDateEdit;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

// The main window's widget tree, written by hand in the manner of a generated
// form: one pointer per widget, layout or action, named after its object name.
// The window owns the widgets through Qt parentage and deletes this structure.
struct Ui_MainWindow
{
    // The actions are children of the window itself and are placed in the two menus at the end of
    // setupUi.
    QAction *actionSettings = nullptr;
    QAction *actionAbout = nullptr;
    QAction *actionLaunchAll = nullptr;
    QAction *actionStopAll = nullptr;
    QAction *actionExit = nullptr;
    QAction *actionStorage = nullptr;
    QAction *actionEmailAccounts = nullptr;
    QWidget *centralWidgetMain = nullptr;
    QVBoxLayout *verticalLayout_5 = nullptr;
    QSplitter *splitter = nullptr;
    QTabWidget *tabWidget_Projects = nullptr;
    QWidget *tabBases = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *hl_ProjectControl = nullptr;
    QToolButton *btn_Refresh = nullptr;
    QTableWidget *tbl_Projects = nullptr;
    // The right side of the splitter, holding the details above the lists.
    QWidget *verticalLayoutWidget = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QTabWidget *tabWidget_Detail = nullptr;
    // The single page of tabWidget_Detail, with the form of read-only lines.
    QWidget *tab = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *labelHost = nullptr;
    QHBoxLayout *horizontalLayout_9 = nullptr;
    QLineEdit *lineHost = nullptr;
    QLabel *labelBase = nullptr;
    QLineEdit *lineBase = nullptr;
    QLineEdit *lineName = nullptr;
    QLabel *labelName = nullptr;
    QHBoxLayout *hl_Detail = nullptr;
    QToolButton *btn_Edit = nullptr;
    QToolButton *btn_Explorer = nullptr;
    QLineEdit *lineUsersObject = nullptr;
    QLabel *labelStorage = nullptr;
    QHBoxLayout *hl_StorageTimeout = nullptr;
    QLabel *labelIdleTimeout = nullptr;
    QLineEdit *lineIdleTimeout = nullptr;
    QLabel *labelIdleMin = nullptr;
    QLabel *labelUsersObject = nullptr;
    // Stays without text; it fills a grid row of its own between the host and the users object.
    QLabel *sep = nullptr;
    QTabWidget *tabWidget_Lists = nullptr;
    QWidget *tabMonitor = nullptr;
    QHBoxLayout *horizontalLayout_5 = nullptr;
    QTableWidget *tbl_Monitor = nullptr;
    // The Users page of tabWidget_Lists, in spite of its name; the details form is on tab.
    QWidget *tabDetail = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QHBoxLayout *hl_Users = nullptr;
    QToolButton *btn_MessageToAll = nullptr;
    QToolButton *btn_DisconnectAll = nullptr;
    QTableWidget *tbl_Users = nullptr;
    QWidget *tabLog = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QHBoxLayout *hl_Log = nullptr;
    QToolButton *btn_LogRefresh = nullptr;
    QToolButton *btn_LogExport = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *labelStart = nullptr;
    QDateEdit *filterDate1 = nullptr;
    QPushButton *btnToday1 = nullptr;
    // A blank spacer of fixed width between the two date groups.
    QLabel *label3px = nullptr;
    QLabel *labelFinish = nullptr;
    QDateEdit *filterDate2 = nullptr;
    QPushButton *btnToday2 = nullptr;
    QTableWidget *tbl_Log = nullptr;
    QMenuBar *menuBar = nullptr;
    QMenu *menuTools = nullptr;
    QMenu *menuControl = nullptr;

    // Sets every pointer above and ends by connecting the window's slots by name, so the window's
    // children should be complete by then.
    void setupUi(QMainWindow *window);
    // Only after setupUi, since it writes through the pointers. The window argument is not used.
    void retranslateUi(QMainWindow *window);
};
