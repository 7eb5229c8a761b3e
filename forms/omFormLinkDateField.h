#pragma once

#include "omFormLinkField.h"

// Link form setting of a Date field.
class omFormLinkDateField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkDateField(int id = -1);
    omFormLinkDateField(const omFormLinkDateField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString f_l;
    QString f_u;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
