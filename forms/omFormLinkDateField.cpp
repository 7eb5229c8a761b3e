/*
 * Reads and writes the Date setting, in which the texts f_l and f_u depend on f.
 */
#include "omFormLinkDateField.h"

#include "omFieldType.h"

omFormLinkDateField::omFormLinkDateField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Date;
    init();
}

omFormLinkDateField::omFormLinkDateField(const omFormLinkDateField &other)
    : omFormSetting(other), f_l(other.f_l),
      f_u(other.f_u)
{
}

void omFormLinkDateField::init()
{
    f_l = QString();
    f_u = QString();
}

void omFormLinkDateField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    // The two texts count only with a nonzero f. If f is 0, write saves none of the three, even
    // when f_l is filled.
    if (f != 0) {
        s.take("f_l", f_l);
        s.take("f_u", f_u);
    }
}

void omFormLinkDateField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!f_l.isEmpty())
            s.text("f_l", f_l);
        if (!f_u.isEmpty())
            s.text("f_u", f_u);
    }
}
