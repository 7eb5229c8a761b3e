/*
 * Joins the common result setting with omFormFiniText, so this kind adds no value of its own and
 * only overrides reading and writing.
 */
#pragma once

#include "omFormResField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Result form setting of a Radio field.
class omFormResRadioField : public omFormSetting<omFormResField>, public omFormFiniText
{
    Q_OBJECT
public:
    explicit omFormResRadioField(int id = -1);
    omFormResRadioField(const omFormResRadioField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
