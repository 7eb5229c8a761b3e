#include "omFormBalRadioField.h"

#include "omFieldType.h"

omFormBalRadioField::omFormBalRadioField(int id_) : omFormSetting(Enums::FT_Radio)
{
    id = id_;
}

omFormBalRadioField::omFormBalRadioField(const omFormBalRadioField &other) : omFormSetting(other), omFormFiniText(other) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalRadioField::read(const omFormSource &s)
{
    readFiniText(s, f);
}

void omFormBalRadioField::write(omFormSink &s) const
{
    writeFiniText(s, f);
}
