/*
 * Declares the e-mail setting for date fields; both readers pass through the private `read`, and
 * `toJson` gives the common head alone.
 */
#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a Date field.
class omFormEmailDateField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailDateField(int id = -1);
    omFormEmailDateField(const omFormEmailDateField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;

private:
    void read(const class omFormSource &s);
};
