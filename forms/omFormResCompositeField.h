#pragma once

#include "omFormResField.h"

// Result form setting of a Composite field.
class omFormResCompositeField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResCompositeField(int id = -1);
    omFormResCompositeField(const omFormResCompositeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
