/*
 * Reads and writes the ObjLink setting. The values ini, ini_usr and goto stand on their own, while
 * fini, fini_usr and femp depend on a nonzero f.
 */
#include "omFormLinkObjField.h"

#include "omFieldType.h"
#include "omFormText.h"

omFormLinkObjField::omFormLinkObjField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_ObjLink;
    init();
}

omFormLinkObjField::omFormLinkObjField(const omFormLinkObjField &other)
    : omFormSetting(other), ini(other.ini),
      fini(other.fini),
      ini_usr(other.ini_usr),
      fini_usr(other.fini_usr),
      goto_(other.goto_),
      femp(other.femp)
{
}

void omFormLinkObjField::init()
{
    ini = QString();
    fini = QString();
    ini_usr = QString();
    fini_usr = QString();
    goto_ = -1;
    femp = false;
}

// f has to be taken before the test below, which decides whether the dependent values are looked
// at. The two _usr texts are passed through bracketed when read, but written back as they are
// held.
void omFormLinkObjField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    s.take("ini", ini);
    if (s.has("ini_usr"))
        ini_usr = omFormText::bracketed(s.text("ini_usr"));
    s.take("goto", goto_);
    if (f != 0) {
        s.take("fini", fini);
        if (s.has("fini_usr"))
            fini_usr = omFormText::bracketed(s.text("fini_usr"));
        // "femp" has no place in the XML-like text.
        if (!s.isXml())
            femp = s.has("femp");
    }
}

// Unset values are left out. With f at 0, a filled fini or fini_usr is not saved, but ini, ini_usr
// and goto still are.
void omFormLinkObjField::write(omFormSink &s) const
{
    if (!ini.isEmpty())
        s.text("ini", ini);
    if (!ini_usr.isEmpty())
        s.text("ini_usr", ini_usr);
    if (goto_ != -1)
        s.number("goto", goto_);
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
        if (!fini_usr.isEmpty())
            s.text("fini_usr", fini_usr);
        // "femp" has no place in the XML-like text.
        if (femp && !s.isXml())
            s.json().insert("femp", true);
    }
}
