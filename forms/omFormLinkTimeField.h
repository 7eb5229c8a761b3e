#pragma once

#include "omFormLinkField.h"

// Link form setting of a Time field: only the flag "l".
class omFormLinkTimeField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkTimeField(int id = -1);
    omFormLinkTimeField(const omFormLinkTimeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
};
