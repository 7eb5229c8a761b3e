#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a File field: only the flag "l".
class omFormLinkFileField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkFileField(int id = -1);
    omFormLinkFileField(const omFormLinkFileField &other);

private:
    void read(const omFormSource &s) override;
};
