/*
 * Sets the type code of a Period setting; reading takes just the flag l and nothing else.
 */
#include "omFormLinkPeriodField.h"

#include "omFieldType.h"

omFormLinkPeriodField::omFormLinkPeriodField(int id_) : omFormSetting(id_)
{
    t = Enums::FT_Period;
}

omFormLinkPeriodField::omFormLinkPeriodField(const omFormLinkPeriodField &other) : omFormSetting(other)
{
}

void omFormLinkPeriodField::read(const omFormSource &s)
{
    l = s.has("l");
}
