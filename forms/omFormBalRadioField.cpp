#include "omFormBalRadioField.h"

#include "omFieldType.h"

omFormBalRadioField::omFormBalRadioField(int id_) : omFormSetting(Enums::FT_Radio)
{
    id = id_;
}

omFormBalRadioField::omFormBalRadioField(const omFormBalRadioField &other) : omFormSetting(other), fini(other.fini) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalRadioField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
    }
}

void omFormBalRadioField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}
