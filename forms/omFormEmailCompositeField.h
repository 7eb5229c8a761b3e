/*
 * Declares the composite kind of e-mail field setting, whose JSON and XML readers share one
 * private `read` and whose writer makes JSON.
 */
#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a Composite field.
class omFormEmailCompositeField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailCompositeField(int id = -1);
    omFormEmailCompositeField(const omFormEmailCompositeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;

private:
    void read(const class omFormSource &s);
};
