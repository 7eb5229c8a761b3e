/*
 * Sets the type code of a Time setting; reading takes the flag l and nothing else.
 */
#include "omFormLinkTimeField.h"

#include "omFieldType.h"

omFormLinkTimeField::omFormLinkTimeField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Time;
}

omFormLinkTimeField::omFormLinkTimeField(const omFormLinkTimeField &other) : omFormSetting(other)
{
}

void omFormLinkTimeField::read(const omFormSource &s)
{
    l = s.has("l");
}
