/*
 * Handles the result setting of a Radio field: the flag l goes by the key's presence, while
 * omFormFiniText reads and writes the text together with f.
 */
#include "omFormResRadioField.h"

#include "omFieldType.h"

omFormResRadioField::omFormResRadioField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Radio;
}

omFormResRadioField::omFormResRadioField(const omFormResRadioField &other)
    : omFormSetting(other), omFormFiniText(other)
{
}

void omFormResRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    readFiniText(s, f);
}

void omFormResRadioField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    writeFiniText(s, f);
}
