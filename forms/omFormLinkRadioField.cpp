/*
 * Handles the Radio setting: read takes the flag l and leaves the rest to readFiniText, and write
 * mirrors that through writeFiniText.
 */
#include "omFormLinkRadioField.h"

#include "omFieldType.h"

omFormLinkRadioField::omFormLinkRadioField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Radio;
}

omFormLinkRadioField::omFormLinkRadioField(const omFormLinkRadioField &other)
    : omFormSetting(other), omFormFiniText(other)
{
}

void omFormLinkRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    readFiniText(s, f);
}

void omFormLinkRadioField::write(omFormSink &s) const
{
    writeFiniText(s, f);
}
