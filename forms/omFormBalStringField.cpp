#include "omFormBalStringField.h"

#include "omFieldType.h"

omFormBalStringField::omFormBalStringField(int id_) : omFormSetting(Enums::FT_String)
{
    id = id_;
}

omFormBalStringField::omFormBalStringField(const omFormBalStringField &other) : omFormSetting(other), omFormFiniText(other), fini_usr(other.fini_usr) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalStringField::read(const omFormSource &s)
{
    readFiniText(s, f);
    if (f != 0)
        s.take("fini_usr", fini_usr);
}

void omFormBalStringField::write(omFormSink &s) const
{
    writeFiniText(s, f);
    if (f != 0 && !fini_usr.isEmpty())
        s.text("fini_usr", fini_usr);
}
