#pragma once

#include "dbOwn.h"
#include "fileStorage.h"
#include "sizeSavingDialog.h"

#include <QList>

class omObject;

// The properties of one hosted project: the client inactivity limit, the
// file storage of its attachments and its users object with the login of
// the connection to a server project. It writes nothing itself: Save hands
// the edited record to the main window by SaveProperties.
class modalBaseProperties : public sizeSavingDialog
{
    Q_OBJECT
public:
    // The objects are not owned and must live until the dialog has closed;
    // the storages are those offered beside the local drive.
    modalBaseProperties(QWidget *parent, const QList<omObject *> &objects,
                        const QList<fileStorage> &storages = QList<fileStorage>());
    ~modalBaseProperties() override;

    void setProperties(const dbOwn &record);
    // Whether an object can be the users object: a first String field of
    // subtype 1 and a String field of subtype 6 (the password).
    static bool offeredAsUsers(const omObject *object);

signals:
    void SaveProperties(dbOwn saveDb);

public slots:
    void usersObjChanged(int idx);
    void portTypeChanged();
    void save();

private:
    void translateTexts();
    void enableLogin(bool on);

    struct Form;
    Form *form;
    QList<omObject *> objects;
};
