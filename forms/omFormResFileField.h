#pragma once

#include "omFormResField.h"

// Result form setting of a File field. It has no JSON form of its own, and
// the form readers never create one.
class omFormResFileField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResFileField(int id = -1);
    omFormResFileField(const omFormResFileField &other);

    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
