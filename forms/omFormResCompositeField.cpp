/*
 * Handles the result setting of a Composite field, which holds only l and f; a false l or an f of
 * 0 is left out when written.
 */
#include "omFormResCompositeField.h"

#include "omFieldType.h"

omFormResCompositeField::omFormResCompositeField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Composite;
}

omFormResCompositeField::omFormResCompositeField(const omFormResCompositeField &other) : omFormSetting(other)
{
}

void omFormResCompositeField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormResCompositeField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0)
        s.number("f", f);
}
