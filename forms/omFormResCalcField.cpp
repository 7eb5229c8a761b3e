#include "omFormResCalcField.h"

#include "omFieldType.h"

omFormResCalcField::omFormResCalcField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Calc;
    init();
}

omFormResCalcField::omFormResCalcField(const omFormResCalcField &other)
    : omFormSetting(other), tot(other.tot),
      fini1_t(other.fini1_t),
      fini1_v(other.fini1_v),
      fini2_t(other.fini2_t),
      fini2_v(other.fini2_v)
{
}

void omFormResCalcField::init()
{
    tot = 0;
    fini1_t = -1;
    fini1_v = 0;
    fini2_t = -1;
    fini2_v = 0;
}

void omFormResCalcField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0) {
        if (s.has("fini1_t")) {
            fini1_t = s.number("fini1_t");
            fini1_v = s.number("fini1_v", 0);
        }
        if (s.has("fini2_t")) {
            fini2_t = s.number("fini2_t");
            fini2_v = s.number("fini2_v", 0);
        }
    }
    tot = s.number("tot", 0);
}

void omFormResCalcField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0) {
        s.number("f", f);
        if (fini1_t != -1) {
            s.number("fini1_t", fini1_t);
            s.number("fini1_v", fini1_v);
        }
        if (fini2_t != -1) {
            s.number("fini2_t", fini2_t);
            s.number("fini2_v", fini2_v);
        }
    }
    if (tot != 0)
        s.number("tot", tot);
}
