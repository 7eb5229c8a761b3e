#pragma once

#include "omFormBalField.h"

// Balance form setting of a Radio field.
class omFormBalRadioField : public omFormBalField
{
public:
    explicit omFormBalRadioField(int id = -1);
    omFormBalRadioField(const omFormBalRadioField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
