#include "omFormLinkNumberField.h"

#include "omFieldType.h"

omFormLinkNumberField::omFormLinkNumberField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Number;
    init();
}

omFormLinkNumberField::omFormLinkNumberField(const omFormLinkNumberField &other)
    : omFormSetting(other), c_oid(other.c_oid),
      c_fid(other.c_fid),
      tot(other.tot),
      fini1_t(other.fini1_t),
      fini1_v(other.fini1_v),
      fini2_t(other.fini2_t),
      fini2_v(other.fini2_v)
{
}

void omFormLinkNumberField::init()
{
    c_oid = -1;
    c_fid = -1;
    tot = false;
    fini1_t = -1;
    fini1_v = 0;
    fini2_t = -1;
    fini2_v = 0;
}

void omFormLinkNumberField::read(const omFormSource &s)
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
    c_oid = s.number("c_oid", -1);
    c_fid = s.number("c_fid", -1);
    tot = s.has("tot");
}

void omFormLinkNumberField::write(omFormSink &s) const
{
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
    if (c_oid != -1) {
        s.number("c_oid", c_oid);
        s.number("c_fid", c_fid);
    }
    if (tot)
        s.flag("tot");
}
