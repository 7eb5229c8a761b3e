#pragma once

#include "omFormResField.h"

// Result form setting of a String field.
class omFormResStringField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResStringField(int id = -1);
    omFormResStringField(const omFormResStringField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
