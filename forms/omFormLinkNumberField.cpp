/*
 * Reads and writes the Number setting: the omFormFiniPair values, the pair c_oid and c_fid, and
 * the flag tot.
 */
#include "omFormLinkNumberField.h"

#include "omFieldType.h"

omFormLinkNumberField::omFormLinkNumberField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Number;
    init();
}

omFormLinkNumberField::omFormLinkNumberField(const omFormLinkNumberField &other)
    : omFormSetting(other), omFormFiniPair(other), c_oid(other.c_oid),
      c_fid(other.c_fid),
      tot(other.tot)
{
}

void omFormLinkNumberField::init()
{
    c_oid = -1;
    c_fid = -1;
    tot = false;
}

void omFormLinkNumberField::read(const omFormSource &s)
{
    l = s.has("l");
    readFini(s, f);
    c_oid = s.number("c_oid", -1);
    c_fid = s.number("c_fid", -1);
    tot = s.has("tot");
}

void omFormLinkNumberField::write(omFormSink &s) const
{
    writeFini(s, f);
    // c_oid decides for both numbers: at -1 a c_fid of 5 is left out too, while a c_oid of 4 is
    // written even with c_fid at -1.
    if (c_oid != -1) {
        s.number("c_oid", c_oid);
        s.number("c_fid", c_fid);
    }
    if (tot)
        s.flag("tot");
}
