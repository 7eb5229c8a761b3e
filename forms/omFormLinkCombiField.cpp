#include "omFormLinkCombiField.h"

#include "omFieldType.h"

omFormLinkCombiField::omFormLinkCombiField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Combi;
    init();
}

omFormLinkCombiField::omFormLinkCombiField(const omFormLinkCombiField &other)
    : omFormSetting(other), fini(other.fini)
{
}

void omFormLinkCombiField::init()
{
    fini = QString();
}

void omFormLinkCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormLinkCombiField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
