#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a Calc field.
class omFormResCalcField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResCalcField(int id = -1);
    omFormResCalcField(const omFormResCalcField &other);

    int tot;
    int fini1_t;
    int fini1_v;
    int fini2_t;
    int fini2_v;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
