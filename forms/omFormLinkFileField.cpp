/*
 * Sets the type code of a File setting; reading takes the flag l and nothing else.
 */
#include "omFormLinkFileField.h"

#include "omFieldType.h"

omFormLinkFileField::omFormLinkFileField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_File;
}

omFormLinkFileField::omFormLinkFileField(const omFormLinkFileField &other) : omFormSetting(other)
{
}

void omFormLinkFileField::read(const omFormSource &s)
{
    l = s.has("l");
}
