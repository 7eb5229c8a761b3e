#pragma once

#include "omFormBalField.h"
#include "omFormSetting.h"

// Balance form setting of a Composite field.
class omFormBalCompositeField : public omFormSetting<omFormBalField>
{
public:
    explicit omFormBalCompositeField(int id = -1);
    omFormBalCompositeField(const omFormBalCompositeField &other);

    QString fini;

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
