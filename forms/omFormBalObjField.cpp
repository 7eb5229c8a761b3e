#include "omFormBalObjField.h"

#include "omFieldType.h"

omFormBalObjField::omFormBalObjField(int id_) : omFormSetting(Enums::FT_ObjLink)
{
    id = id_;
}

omFormBalObjField::omFormBalObjField(const omFormBalObjField &other) : omFormSetting(other), fini(other.fini), fini_usr(other.fini_usr) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalObjField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
        s.take("fini_usr", fini_usr);
    }
}

void omFormBalObjField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
        if (!fini_usr.isEmpty())
            s.text("fini_usr", fini_usr);
    }
}
