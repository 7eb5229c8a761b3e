#pragma once

#include "omForm.h"

#include <QList>

class omFormEmailField;

// Form kind 6: how to send scheduled e-mail notifications from the records of
// one object. JSON only: it has no XML-like text. The form owns its field
// settings (see omForm on copies).
class omFormEmailNotify : public omForm
{
public:
    omFormEmailNotify();
    omFormEmailNotify(int id, const QString &n, int oid);
    omFormEmailNotify(const omFormEmailNotify &other);
    omFormEmailNotify &operator=(const omFormEmailNotify &other);
    ~omFormEmailNotify() override;

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;

    // Whether the form names a sender and every field a notification needs.
    bool isValid() const;
    omFormEmailField *fieldById(int id) const;

    QList<omFormEmailField *> fields;
    QList<int> btn;
    QList<int> tabs;
    QList<int> etabs;
    QString emailServer;
    int recipientFid = -1;
    int emailFid = -1;
    int subjectFid = -1;
    int bodyFid = -1;
    int doneFid = -1;
    QString doneValue;
    int conditionFid = -1;
    int dateFid = -1;
    int timeFid = -1;
    int resultFid = -1;
    QString doneResultValue;

private:
    void copyValues(const omFormEmailNotify &other);
    void releaseParts();
};
