#include "omFormLinkRadioField.h"

#include "omFieldType.h"

omFormLinkRadioField::omFormLinkRadioField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Radio;
    init();
}

omFormLinkRadioField::omFormLinkRadioField(const omFormLinkRadioField &other)
    : omFormSetting(other), fini(other.fini)
{
}

void omFormLinkRadioField::init()
{
    fini = QString();
}

void omFormLinkRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormLinkRadioField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
