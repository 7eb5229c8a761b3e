/*
 * Reads and writes the String setting: the flag l, the text ini and the number f. An empty ini and
 * an f of 0 are left out when writing.
 */
#include "omFormLinkStringField.h"

#include "omFieldType.h"

omFormLinkStringField::omFormLinkStringField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_String;
    init();
}

omFormLinkStringField::omFormLinkStringField(const omFormLinkStringField &other)
    : omFormSetting(other), ini(other.ini)
{
}

void omFormLinkStringField::init()
{
    ini = QString();
}

void omFormLinkStringField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("ini", ini);
    s.take("f", f);
}

void omFormLinkStringField::write(omFormSink &s) const
{
    if (!ini.isEmpty())
        s.text("ini", ini);
    if (f != 0)
        s.number("f", f);
}
