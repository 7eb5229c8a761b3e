/*
 * Handles the Combi setting: read takes the flag l and leaves the rest to readFiniText, and write
 * mirrors that through writeFiniText.
 */
#include "omFormLinkCombiField.h"

#include "omFieldType.h"

omFormLinkCombiField::omFormLinkCombiField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Combi;
}

omFormLinkCombiField::omFormLinkCombiField(const omFormLinkCombiField &other)
    : omFormSetting(other), omFormFiniText(other)
{
}

void omFormLinkCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    readFiniText(s, f);
}

void omFormLinkCombiField::write(omFormSink &s) const
{
    writeFiniText(s, f);
}
