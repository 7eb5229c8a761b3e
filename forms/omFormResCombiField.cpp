/*
 * Handles the result setting of a Combi field: the flag l goes by the key's presence, while
 * omFormFiniText reads and writes the text together with f.
 */
#include "omFormResCombiField.h"

#include "omFieldType.h"

omFormResCombiField::omFormResCombiField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Combi;
}

omFormResCombiField::omFormResCombiField(const omFormResCombiField &other)
    : omFormSetting(other), omFormFiniText(other)
{
}

void omFormResCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    readFiniText(s, f);
}

void omFormResCombiField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    writeFiniText(s, f);
}
