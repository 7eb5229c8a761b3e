/*
 * Joins the common result setting with omFormFiniText, so this kind adds no value of its own and
 * only overrides reading and writing.
 */
#pragma once

#include "omFormResField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Result form setting of a Combi field.
class omFormResCombiField : public omFormSetting<omFormResField>, public omFormFiniText
{
    Q_OBJECT
public:
    explicit omFormResCombiField(int id = -1);
    omFormResCombiField(const omFormResCombiField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
