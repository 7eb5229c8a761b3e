/*
 * Adds no values of its own: what a Radio setting stores beyond its base is the shared texts,
 * handled according to f.
 */
#pragma once

#include "omFormBalField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Balance form setting of a Radio field.
class omFormBalRadioField : public omFormSetting<omFormBalField>, public omFormFiniText
{
public:
    explicit omFormBalRadioField(int id = -1);
    omFormBalRadioField(const omFormBalRadioField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
