/*
 * Declares the e-mail setting for string fields; it stores nothing beyond the inherited members,
 * and both readers go through the private `read`.
 */
#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a String field.
class omFormEmailStringField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailStringField(int id = -1);
    omFormEmailStringField(const omFormEmailStringField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;

private:
    void read(const class omFormSource &s);
};
