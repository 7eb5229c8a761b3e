/*
 * Lets the user walk through the folders of a Yandex disk and hands the chosen path on by
 * SelectDir. Every listing starts in list, which marks it pending, covers the dialog with the
 * progress panel and asks the client; it ends in foldersListed, listFailed or cancelListing, each
 * of which clears pending and unlocks the dialog. pendingStack is the folder asked for and
 * pathStack the one shown. The first replaces the second only when a listing succeeds, so a failed
 * or cancelled step leaves the user where they were.
 */
#include "modalYandexDirsList.h"

#include "DialogForm.h"
#include "ListDelegate.h"
#include "Settings.h"
#include "MsgBox.h"
#include "Translator.h"
#include "Yandex.h"
#include "panelProgress.h"
#include "usefulFunctions.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QResizeEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Marks the entry that leads one folder up.
constexpr int kUpRole = Qt::UserRole + 1;

// One address shared by all dialogs, created on first use. createClient reads it, so a change
// reaches only clients made afterwards.
QUrl &endpointUrl()
{
    static QUrl url(Yandex::defaultEndpoint);
    return url;
}

// Read once, in the constructor, so a new value counts for dialogs opened later.
int &firstTimeoutMs()
{
    static int ms = 10000;
    return ms;
}

} // namespace

struct modalYandexDirsList::Form
{
    DialogForm::Frame frame;
    QListWidget *listWidget = nullptr;
    QToolButton *ctrl_Ok = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalYandexDirsList"));
        dialog->resize(365, 334);
        dialog->setWindowTitle(QStringLiteral("Work folder"));
        frame = DialogForm::frame(dialog, QStringLiteral("Work folder"), QStringLiteral(":/img/img/folder.png"));
        auto *page = new QVBoxLayout(frame.tab);
        page->setObjectName(QStringLiteral("verticalLayout_4"));
        page->setContentsMargins(9, 9, 9, 9);
        listWidget = new QListWidget(frame.tab);
        listWidget->setObjectName(QStringLiteral("listWidget"));
        listWidget->setFocusPolicy(Qt::NoFocus);
        listWidget->setFrameShape(QFrame::NoFrame);
        listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        listWidget->setAccessibleName(QStringLiteral("list"));
        page->addWidget(listWidget);
        ctrl_Ok = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Ok"), QStringLiteral("Select"),
                                         QStringLiteral(":/ctrl/img/ctrl/ok.png"), true);
        ctrl_Cancel = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Cancel"), QStringLiteral("Cancel"),
                                             QStringLiteral(":/tool/img/tool/cancel.png"), true);
        frame.workLayout->addWidget(DialogForm::bottomBar(frame.workWidget, {ctrl_Ok, ctrl_Cancel}));
    }
};

QUrl modalYandexDirsList::endpoint()
{
    return endpointUrl();
}

void modalYandexDirsList::setEndpoint(const QUrl &url)
{
    endpointUrl() = url;
}

int modalYandexDirsList::firstListingTimeout()
{
    return firstTimeoutMs();
}

void modalYandexDirsList::setFirstListingTimeout(int ms)
{
    firstTimeoutMs() = ms;
}

modalYandexDirsList::modalYandexDirsList(QWidget *parent, const QString &diskLogin, const QString &diskPassword)
    : sizeSavingDialog(parent), form(new Form), login(diskLogin), password(diskPassword)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    DialogForm::translateFrame(this, form->frame.tabWidget);
    form->ctrl_Ok->setText(Translator::translate(form->ctrl_Ok->text()));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
    form->listWidget->setItemDelegate(new ListDelegate(form->listWidget));
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons({form->ctrl_Ok, form->ctrl_Cancel}, true);

    connect(form->listWidget, SIGNAL(itemDoubleClicked(QListWidgetItem *)), this,
            SLOT(itemDoubleClicked(QListWidgetItem *)));
    connect(form->ctrl_Ok, SIGNAL(clicked()), this, SLOT(selectAndClose()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(yandexTimeout()));
    // setupUi resizes the dialog before the panel exists. Qt holds back the resize event of a
    // hidden widget until it is shown, so resizeEvent finds the panel in place.
    panel = new panelProgress(this);
    panel->setObjectName(QStringLiteral("panelProgress"));
    panel->hide();
    connect(panel, SIGNAL(Cancel()), this, SLOT(cancelListing()));
    createClient();
    // Comes before the first listing, because setBusy pins the dialog to the size it has at that
    // moment.
    readSize(Settings::filePath(), 1);

    // Only the first listing runs against this timer. It is not single-shot, so every way a
    // listing can end stops it.
    timer->start(firstTimeoutMs());
    list(QStringList());
}

modalYandexDirsList::~modalYandexDirsList()
{
    delete form;
}

void modalYandexDirsList::resizeEvent(QResizeEvent *event)
{
    sizeSavingDialog::resizeEvent(event);
    panel->resize(event->size());
}

void modalYandexDirsList::createClient()
{
    client = new Yandex(this);
    client->setEndpoint(endpointUrl());
    client->setCredentials(login, password, QString());
    connect(client, SIGNAL(FoldersListed(QString, QStringList)), this, SLOT(foldersListed(QString, QStringList)));
    connect(client, SIGNAL(ListFailed(QString, int, QString)), this, SLOT(listFailed(QString, int, QString)));
}

// Turns the folder names into the path to request: "Docs" and "2024" give "Docs/2024/", and an
// empty stack, the root, gives an empty path. pending is set before setBusy, which runs the event
// loop, so the dialog already counts as busy there.
void modalYandexDirsList::list(const QStringList &stack)
{
    pendingStack = stack;
    pendingPath = stack.isEmpty() ? QString() : stack.join(QLatin1Char('/')) + QLatin1Char('/');
    pending = true;
    setBusy();
    client->listFolder(pendingPath);
}

void modalYandexDirsList::setBusy()
{
    // Equal minimum and maximum sizes stop the user from resizing while the panel covers the
    // dialog; setIdle lifts both limits again.
    setMinimumSize(size());
    setMaximumSize(size());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The buttons show through the fading panel: they must not look usable.
    form->ctrl_Ok->setEnabled(false);
    form->ctrl_Cancel->setEnabled(false);
    panel->setLook(true);
    panel->SetLabelText(QString());
    panel->resize(size());
    panel->move(0, 0);
    panel->ShowCancel(true);
    panel->raise();
    panel->start();
    // The panel is painted before the request goes out.
    QCoreApplication::sendPostedEvents();
    // User input stays queued here, so no click can act between showing the panel and sending the
    // request.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void modalYandexDirsList::setIdle()
{
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Until a listing has come back, the folder shown is not known to exist.
    form->ctrl_Ok->setEnabled(listed);
    form->ctrl_Cancel->setEnabled(true);
    if (panel->isVisible() || panel->isRunning())
        panel->stop();
}

void modalYandexDirsList::fillList()
{
    setIdle();
    form->listWidget->clear();
    if (!root) {
        auto *up = new QListWidgetItem(QIcon(QStringLiteral(":/tool/img/tool/up.png")), QStringLiteral(".."));
        // The role, not the text "..", tells this entry from a folder when it is clicked or
        // selected.
        up->setData(kUpRole, true);
        form->listWidget->addItem(up);
    }
    for (const QString &name : folderNames)
        form->listWidget->addItem(new QListWidgetItem(QIcon(QStringLiteral(":/img/img/folder.png")), name));
}

void modalYandexDirsList::foldersListed(QString path, QStringList names)
{
    // Replies are matched by path: one for "Docs/" that arrives while "Music/" is awaited is
    // dropped.
    if (!pending || path != pendingPath)
        return;   // a listing that was cancelled
    pending = false;
    timer->stop();
    pathStack = pendingStack;
    root = pathStack.isEmpty();
    folderNames = names;
    // Has to be set before fillList, whose setIdle enables Ok according to it.
    listed = true;
    fillList();
}

// The message shows the error text when the status is 0 or from 200 to 299, and the bare number
// otherwise, such as 401.
void modalYandexDirsList::listFailed(QString path, int status, QString error)
{
    if (!pending || path != pendingPath)
        return;
    pending = false;
    // Stopped before the message box opens, since its event loop could otherwise let the timeout
    // fire and bring up a second box.
    timer->stop();
    setIdle();
    // The list keeps the folder it showed, and the path stays that folder's.
    const QString reason = status == 0 || (status >= 200 && status < 300) ? error : QString::number(status);
    MsgBox::box(Translator::translate(QStringLiteral("Error")),
                Translator::translate(QStringLiteral("Request error(%1)")).arg(reason), 0, this);
}

void modalYandexDirsList::yandexTimeout()
{
    // The listing is given up rather than left to arrive behind the box.
    cancelListing();
    MsgBox::box(Translator::translate(QStringLiteral("Error")), Translator::translate(QStringLiteral("Request timeout")),
                0, this);
}

// Also serves the timeout. If the first listing is given up, listed is still false, so Ok stays
// disabled and only Cancel is left.
void modalYandexDirsList::cancelListing()
{
    if (!pending)
        return;
    pending = false;
    timer->stop();
    // Dropping the client aborts its request; a new one serves the next listing.
    client->disconnect(this);
    client->deleteLater();
    createClient();
    setIdle();
}

void modalYandexDirsList::itemDoubleClicked(QListWidgetItem *clickedItem)
{
    if (!clickedItem || pending)
        return;
    // Works on a copy, as pathStack must keep naming the folder shown until the new listing has
    // arrived.
    QStringList stack = pathStack;
    if (clickedItem->data(kUpRole).toBool()) {
        if (!stack.isEmpty())
            stack.removeLast();
    } else {
        stack.append(clickedItem->text());
    }
    list(stack);
}

// Joins the shown folder and the selected entry. In "Docs" with "Photos" selected the result is
// "Docs/Photos"; with nothing selected it is "Docs/", and at the root without a selection it
// becomes "/".
void modalYandexDirsList::selectAndClose()
{
    if (pending || !listed)
        return;
    QString path = pathStack.join(QLatin1Char('/'));
    if (!path.isEmpty())
        path += QLatin1Char('/');
    // ".." selected stands for the folder shown, like no selection.
    const QList<QListWidgetItem *> selected = form->listWidget->selectedItems();
    if (!selected.isEmpty() && !selected.first()->data(kUpRole).toBool())
        path += selected.first()->text();
    // Folds the double slash that arises when a listed name brings its own slash.
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    // The disk's root is a folder too; the editor needs a non-empty path.
    if (path.isEmpty())
        path = QStringLiteral("/");
    emit SelectDir(path);
    accept();
}
