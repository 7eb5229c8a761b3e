#include "omFormResRadioField.h"

#include "omFieldType.h"

omFormResRadioField::omFormResRadioField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Radio;
    init();
}

omFormResRadioField::omFormResRadioField(const omFormResRadioField &other)
    : omFormSetting(other), fini(other.fini)
{
}

void omFormResRadioField::init()
{
    fini = QString();
}

void omFormResRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormResRadioField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
