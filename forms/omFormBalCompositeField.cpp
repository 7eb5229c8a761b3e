#include "omFormBalCompositeField.h"

#include "omFieldType.h"

omFormBalCompositeField::omFormBalCompositeField(int id_) : omFormSetting(Enums::FT_Composite)
{
    id = id_;
}

omFormBalCompositeField::omFormBalCompositeField(const omFormBalCompositeField &other) : omFormSetting(other), fini(other.fini) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalCompositeField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
    }
}

void omFormBalCompositeField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
