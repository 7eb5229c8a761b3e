#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Calc field.
class omFormLinkCalcField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkCalcField(int id = -1);
    omFormLinkCalcField(const omFormLinkCalcField &other);

    bool tot;
    int fini1_t;
    int fini1_v;
    int fini2_t;
    int fini2_v;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
