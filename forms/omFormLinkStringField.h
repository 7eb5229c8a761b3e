#pragma once

#include "omFormLinkField.h"

// Link form setting of a String field.
class omFormLinkStringField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkStringField(int id = -1);
    omFormLinkStringField(const omFormLinkStringField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString ini;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
