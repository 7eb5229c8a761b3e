#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Hint field: only the flag "l".
class omFormLinkHintField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkHintField(int id = -1);
    omFormLinkHintField(const omFormLinkHintField &other);

private:
    void read(const omFormSource &s) override;
};
