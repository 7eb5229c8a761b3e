#pragma once

#include "omFormBalField.h"

// Balance form setting of a String field.
class omFormBalStringField : public omFormBalField
{
public:
    explicit omFormBalStringField(int id = -1);
    omFormBalStringField(const omFormBalStringField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;
    QString fini_usr;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
