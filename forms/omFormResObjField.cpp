/*
 * Handles the result setting of an ObjLink field: l, f, goto_ and two fini texts that count only
 * while f is not 0.
 */
#include "omFormResObjField.h"

#include "omFieldType.h"
#include "omFormText.h"

omFormResObjField::omFormResObjField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_ObjLink;
    init();
}

omFormResObjField::omFormResObjField(const omFormResObjField &other)
    : omFormSetting(other), fini(other.fini),
      fini_usr(other.fini_usr),
      goto_(other.goto_)
{
}

void omFormResObjField::init()
{
    fini = QString();
    fini_usr = QString();
    goto_ = -1;
}

void omFormResObjField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    s.take("goto", goto_);
    if (f != 0) {
        s.take("fini", fini);
        if (s.has("fini_usr"))
            fini_usr = omFormText::bracketed(s.text("fini_usr"));
    }
}

// goto_ does not depend on f, but the texts do: with f 0 and goto_ 5 only "goto" is written, even
// if fini holds text.
void omFormResObjField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (goto_ != -1)
        s.number("goto", goto_);
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
        if (!fini_usr.isEmpty())
            s.text("fini_usr", fini_usr);
    }
}
