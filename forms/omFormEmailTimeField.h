/*
 * Declares the e-mail setting for time fields, whose `fromJson` and `fromXml` meet in the private
 * `read`; its writer makes JSON.
 */
#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a Time field.
class omFormEmailTimeField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailTimeField(int id = -1);
    omFormEmailTimeField(const omFormEmailTimeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;

private:
    void read(const class omFormSource &s);
};
