/*
 * Reads and writes the settings of a Calc field: the flag l, the values that omFormFiniPair
 * handles together with f, and the flag tot, which is written only when set.
 */
#include "omFormLinkCalcField.h"

#include "omFieldType.h"

omFormLinkCalcField::omFormLinkCalcField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Calc;
    init();
}

omFormLinkCalcField::omFormLinkCalcField(const omFormLinkCalcField &other)
    : omFormSetting(other), omFormFiniPair(other), tot(other.tot)
{
}

void omFormLinkCalcField::init()
{
    tot = false;
}

void omFormLinkCalcField::read(const omFormSource &s)
{
    l = s.has("l");
    readFini(s, f);
    tot = s.has("tot");
}

void omFormLinkCalcField::write(omFormSink &s) const
{
    writeFini(s, f);
    if (tot)
        s.flag("tot");
}
