#include "omFormResCombiField.h"

#include "omFieldType.h"

omFormResCombiField::omFormResCombiField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Combi;
    init();
}

omFormResCombiField::omFormResCombiField(const omFormResCombiField &other)
    : omFormSetting(other), fini(other.fini)
{
}

void omFormResCombiField::init()
{
    fini = QString();
}

void omFormResCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormResCombiField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
