/*
 * Declares the e-mail setting for number fields, with one private `read` behind both input formats
 * and no data members of its own.
 */
#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a Number field.
class omFormEmailNumberField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailNumberField(int id = -1);
    omFormEmailNumberField(const omFormEmailNumberField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;

private:
    void read(const class omFormSource &s);
};
