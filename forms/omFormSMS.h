#pragma once

#include "omForm.h"

// Form kind 5: the ids of a recipient object with two of its fields and of the
// fields for the message text, date, time and result (-1: not set).
class omFormSMS : public omForm
{
public:
    omFormSMS();
    omFormSMS(int id, const QString &n, int oid);
    omFormSMS(const omFormSMS &other);
    omFormSMS &operator=(const omFormSMS &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int ttf = -1;
    int roid = -1;
    // Count only together with roid.
    int rpfid = -1;
    int rgfid = -1;
    int textFid = -1;
    int dateFid = -1;
    int timeFid = -1;
    int resFid = -1;

private:
    void copyValues(const omFormSMS &other);
    void readValues(const class omFormSource &s);
    void writeValues(class omFormSink &s) const;
};
