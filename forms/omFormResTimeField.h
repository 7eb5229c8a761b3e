#pragma once

#include "omFormResField.h"

// Result form setting of a Time field. It has no JSON form of its own, and
// the form readers never create one.
class omFormResTimeField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResTimeField(int id = -1);
    omFormResTimeField(const omFormResTimeField &other);

    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
