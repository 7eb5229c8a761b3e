#include "omFormBalObjField.h"

#include "omFieldType.h"

omFormBalObjField::omFormBalObjField(int id_) : omFormSetting(Enums::FT_ObjLink)
{
    id = id_;
}

omFormBalObjField::omFormBalObjField(const omFormBalObjField &other) : omFormSetting(other), omFormFiniText(other), fini_usr(other.fini_usr) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalObjField::read(const omFormSource &s)
{
    readFiniText(s, f);
    if (f != 0)
        s.take("fini_usr", fini_usr);
}

void omFormBalObjField::write(omFormSink &s) const
{
    writeFiniText(s, f);
    if (f != 0 && !fini_usr.isEmpty())
        s.text("fini_usr", fini_usr);
}
