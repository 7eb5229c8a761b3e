#include "omFormBalCompositeField.h"

#include "omFieldType.h"

omFormBalCompositeField::omFormBalCompositeField(int id_) : omFormSetting(Enums::FT_Composite)
{
    id = id_;
}

omFormBalCompositeField::omFormBalCompositeField(const omFormBalCompositeField &other) : omFormSetting(other), omFormFiniText(other) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalCompositeField::read(const omFormSource &s)
{
    readFiniText(s, f);
}

void omFormBalCompositeField::write(omFormSink &s) const
{
    writeFiniText(s, f);
}
