/*
 * Declares a line of text whose sub, starting at 1, selects which of the other members are read
 * and saved. cw is 16 bits wide, and 0 keeps it out of the saved forms.
 */
#pragma once

#include "omField.h"

// A line of text (type 1).
class omStringField : public omField
{
    Q_OBJECT
public:
    omStringField(int id, const QString &n);
    omStringField(const omStringField &other) = default;
    omStringField &operator=(const omStringField &other) = default;
    ~omStringField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString def;
    int sub = 1;
    QString mask;
    QString regex;
    bool unq = false;
    bool afit = false;
    quint16 cw = 0;
    QString copy;
};
