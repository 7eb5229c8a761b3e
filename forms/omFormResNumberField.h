/*
 * Joins the common result setting with omFormFiniPair and adds tot.
 */
#pragma once

#include "omFormResField.h"
#include "omFormFiniPair.h"
#include "omFormSetting.h"

// Result form setting of a Number field.
class omFormResNumberField : public omFormSetting<omFormResField>, public omFormFiniPair
{
    Q_OBJECT
public:
    explicit omFormResNumberField(int id = -1);
    omFormResNumberField(const omFormResNumberField &other);

    // Has no initializer here, so each constructor must set it, through init() or from the source.
    int tot;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
