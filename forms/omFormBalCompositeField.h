#pragma once

#include "omFormBalField.h"

// Balance form setting of a Composite field.
class omFormBalCompositeField : public omFormBalField
{
public:
    explicit omFormBalCompositeField(int id = -1);
    omFormBalCompositeField(const omFormBalCompositeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
