#pragma once

#include "omFormResField.h"

// Result form setting of a Date field: only the flag "l".
class omFormResDateField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResDateField(int id = -1);
    omFormResDateField(const omFormResDateField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
