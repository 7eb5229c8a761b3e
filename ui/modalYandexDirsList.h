#pragma once

#include "sizeSavingDialog.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class QListWidgetItem;
class QTimer;
class Yandex;
class panelProgress;

// Picks the work folder of a cloud-disk storage on the disk itself: lists
// the sub-folders of one folder at a time (one PROPFIND each), goes down by
// double click and back up by "..", and hands the chosen path back by
// SelectDir. While a listing is pending the progress panel covers the list;
// its Cancel drops the request. A failed listing is always shown as an
// error, never as an empty folder, and the list keeps the folder it showed;
// Select stays disabled until a listing has succeeded. The root is "/".
class modalYandexDirsList : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalYandexDirsList(QWidget *parent, const QString &login, const QString &password);
    ~modalYandexDirsList() override;

    // The WebDAV origin of the cloud disk; tests point it at a local server.
    static QUrl endpoint();
    static void setEndpoint(const QUrl &url);
    // How long the first listing may take before the operator is told, in ms.
    static int firstListingTimeout();
    static void setFirstListingTimeout(int ms);

    // The folder shown: its names from the disk's root down; empty at the root.
    QStringList currentPath() const { return pathStack; }
    bool isBusy() const { return pending; }

signals:
    void SelectDir(QString path);

public slots:
    void yandexTimeout();
    void foldersListed(QString path, QStringList names);
    void listFailed(QString path, int status, QString error);
    void itemDoubleClicked(QListWidgetItem *clickedItem);
    void selectAndClose();
    void cancelListing();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void createClient();
    void list(const QStringList &stack);
    void setBusy();
    void setIdle();
    void fillList();

    struct Form;
    Form *form;
    QString login;
    QString password;
    Yandex *client = nullptr;
    QTimer *timer = nullptr;
    panelProgress *panel = nullptr;
    QStringList pathStack;
    bool root = true;
    bool listed = false;
    QStringList folderNames;
    // The listing under way: its path as sent and the folder it names.
    bool pending = false;
    QString pendingPath;
    QStringList pendingStack;
};
