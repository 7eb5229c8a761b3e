/*
 * Declares a message field with two texts and four numbers; -1 marks a number as unset, and the
 * writers test for exactly that value, so the starting values must match them.
 */
#pragma once

#include "omField.h"

// A text message (type 27).
class omSMSField : public omField
{
    Q_OBJECT
public:
    omSMSField(int id, const QString &n);
    omSMSField(const omSMSField &other) = default;
    omSMSField &operator=(const omSMSField &other) = default;
    ~omSMSField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString rp;
    QString rg;
    int ttf = -1;
    int dateFid = -1;
    int timeFid = -1;
    int resFid = -1;
};
