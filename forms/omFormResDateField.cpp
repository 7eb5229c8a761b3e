/*
 * Handles the result setting of a Date field, where the presence of the key "l" alone decides the
 * flag, so false is written as nothing.
 */
#include "omFormResDateField.h"

#include "omFieldType.h"

omFormResDateField::omFormResDateField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Date;
}

omFormResDateField::omFormResDateField(const omFormResDateField &other) : omFormSetting(other)
{
}

void omFormResDateField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormResDateField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
}
