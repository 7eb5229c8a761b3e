#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Time field: only the flag "l".
class omFormLinkTimeField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkTimeField(int id = -1);
    omFormLinkTimeField(const omFormLinkTimeField &other);

private:
    void read(const omFormSource &s) override;
};
