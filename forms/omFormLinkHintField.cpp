/*
 * Sets the type code of a Hint setting; reading takes the flag l and nothing else.
 */
#include "omFormLinkHintField.h"

#include "omFieldType.h"

omFormLinkHintField::omFormLinkHintField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Hint;
}

omFormLinkHintField::omFormLinkHintField(const omFormLinkHintField &other) : omFormSetting(other)
{
}

void omFormLinkHintField::read(const omFormSource &s)
{
    l = s.has("l");
}
