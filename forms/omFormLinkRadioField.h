/*
 * Declares the Radio setting, which has no members of its own: its values come from the setting
 * base and from omFormFiniText.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Link form setting of a Radio field.
class omFormLinkRadioField : public omFormSetting<omFormLinkField>, public omFormFiniText
{
    Q_OBJECT
public:
    explicit omFormLinkRadioField(int id = -1);
    omFormLinkRadioField(const omFormLinkRadioField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
