/*
 * Handles the result setting of a Number field: l, the fini part with f, and tot.
 */
#include "omFormResNumberField.h"

#include "omFieldType.h"

omFormResNumberField::omFormResNumberField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Number;
    init();
}

omFormResNumberField::omFormResNumberField(const omFormResNumberField &other)
    : omFormSetting(other), omFormFiniPair(other), tot(other.tot)
{
}

void omFormResNumberField::init()
{
    tot = 0;
}

// Reads l first because the check on tot depends on it: without l, a tot of 2 becomes 0, while 1
// stays 1.
void omFormResNumberField::read(const omFormSource &s)
{
    l = s.has("l");
    readFini(s, f);
    tot = s.number("tot", 0);
    // A total of kind 2 needs the column shown.
    if (!l && tot == 2)
        tot = 0;
}

void omFormResNumberField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    writeFini(s, f);
    if (tot != 0)
        s.number("tot", tot);
}
