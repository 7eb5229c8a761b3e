#pragma once

#include "omFormLinkField.h"

// Link form setting of a Period field: only the flag "l".
class omFormLinkPeriodField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkPeriodField(int id = -1);
    omFormLinkPeriodField(const omFormLinkPeriodField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
};
