#pragma once

#include "omFormLinkField.h"

// Link form setting of a Hint field: only the flag "l".
class omFormLinkHintField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkHintField(int id = -1);
    omFormLinkHintField(const omFormLinkHintField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
};
