/*
 * Reads and writes only two keys, "l" and "f". The flag follows the key's presence, while an
 * absent "f" leaves the member as it was.
 */
#include "omFormResStringField.h"

#include "omFieldType.h"

omFormResStringField::omFormResStringField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_String;
}

omFormResStringField::omFormResStringField(const omFormResStringField &other) : omFormSetting(other)
{
}

void omFormResStringField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormResStringField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0)
        s.number("f", f);
}
