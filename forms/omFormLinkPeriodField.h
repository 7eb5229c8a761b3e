#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Period field: only the flag "l".
class omFormLinkPeriodField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkPeriodField(int id = -1);
    omFormLinkPeriodField(const omFormLinkPeriodField &other);

private:
    void read(const omFormSource &s) override;
};
