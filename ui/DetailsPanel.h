#pragma once

#include "dbOwn.h"

#include <QObject>
#include <QString>

class LineEditIcon;
class QBoxLayout;
class QLineEdit;
class QToolButton;
class QWidget;

// The details tab of the selected project: its name, link and database
// states, idle limit, file storage and users object, and the Edit button
// that is off while the project is linked.
class DetailsPanel : public QObject
{
    Q_OBJECT
public:
    struct Widgets
    {
        QLineEdit *name;
        QLineEdit *host;
        QLineEdit *base;
        QLineEdit *idleTimeout;
        QLineEdit *usersObject;
        QToolButton *edit;
        QBoxLayout *storageRow; // the storage field goes first in it
    };

    DetailsPanel(const Widgets &widgets, QWidget *window);

    void clear();
    // storageKind: the kind of the record's storage, for its icon.
    void show(const QString &project, bool linked, bool loaded, const dbOwn &record, int storageKind);
    // After a save: the idle limit and storage the file now holds.
    void showSaved(const dbOwn &record, int storageKind);
    void showStorage(const QString &storageName, int storageKind);
    // Gives the read-only fields the width of their longest fixed text.
    void fitFields();

private:
    Widgets ui;
    LineEditIcon *storageEdit;
};
