/*
 * Reads and writes the Text setting: the flag l, the text ini and the number f, where an empty ini
 * and a zero f are not written.
 */
#include "omFormLinkTextField.h"

#include "omFieldType.h"

omFormLinkTextField::omFormLinkTextField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Text;
    init();
}

omFormLinkTextField::omFormLinkTextField(const omFormLinkTextField &other)
    : omFormSetting(other), ini(other.ini)
{
}

void omFormLinkTextField::init()
{
    ini = QString();
}

void omFormLinkTextField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("ini", ini);
    s.take("f", f);
}

void omFormLinkTextField::write(omFormSink &s) const
{
    if (!ini.isEmpty())
        s.text("ini", ini);
    if (f != 0)
        s.number("f", f);
}
