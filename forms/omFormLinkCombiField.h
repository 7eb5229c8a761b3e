/*
 * Declares the Combi setting, which has no members of its own: its values come from the setting
 * base and from omFormFiniText.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Link form setting of a Combi field.
class omFormLinkCombiField : public omFormSetting<omFormLinkField>, public omFormFiniText
{
    Q_OBJECT
public:
    explicit omFormLinkCombiField(int id = -1);
    omFormLinkCombiField(const omFormLinkCombiField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
