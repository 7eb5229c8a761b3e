#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a Date field: only the flag "l".
class omFormResDateField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResDateField(int id = -1);
    omFormResDateField(const omFormResDateField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
