#pragma once

#include "omFormLinkField.h"

// Link form setting of a File field: only the flag "l".
class omFormLinkFileField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkFileField(int id = -1);
    omFormLinkFileField(const omFormLinkFileField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
};
