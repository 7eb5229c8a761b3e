#pragma once

#include "omFormResField.h"

// Result form setting of a Period field. It has no JSON form of its own, and
// the form readers never create one.
class omFormResPeriodField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResPeriodField(int id = -1);
    omFormResPeriodField(const omFormResPeriodField &other);

    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
