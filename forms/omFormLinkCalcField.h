/*
 * Declares the Calc setting, which joins the link field setting with the values of omFormFiniPair
 * and adds the flag tot.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormFiniPair.h"
#include "omFormSetting.h"

// Link form setting of a Calc field.
class omFormLinkCalcField : public omFormSetting<omFormLinkField>, public omFormFiniPair
{
    Q_OBJECT
public:
    explicit omFormLinkCalcField(int id = -1);
    omFormLinkCalcField(const omFormLinkCalcField &other);

    bool tot;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
