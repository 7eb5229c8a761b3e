#pragma once

#include "omFormLinkField.h"

// Link form setting of a Combi field.
class omFormLinkCombiField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkCombiField(int id = -1);
    omFormLinkCombiField(const omFormLinkCombiField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
