/*
 * Handles the result setting of a Calc field. Reading fills the flag l, the fini part with f, and
 * tot; writing leaves out l when false and tot when 0.
 */
#include "omFormResCalcField.h"

#include "omFieldType.h"

omFormResCalcField::omFormResCalcField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Calc;
    init();
}

omFormResCalcField::omFormResCalcField(const omFormResCalcField &other)
    : omFormSetting(other), omFormFiniPair(other), tot(other.tot)
{
}

void omFormResCalcField::init()
{
    tot = 0;
}

void omFormResCalcField::read(const omFormSource &s)
{
    l = s.has("l");
    readFini(s, f);
    tot = s.number("tot", 0);
}

void omFormResCalcField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    writeFini(s, f);
    if (tot != 0)
        s.number("tot", tot);
}
