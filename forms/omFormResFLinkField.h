#pragma once

#include "omFormResField.h"
#include "omFormInnerSetting.h"

// Result form setting of a field-link field (see omFormInnerSetting).
class omFormResFLinkField : public omFormInnerSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResFLinkField(int id = -1);
    omFormResFLinkField(const omFormResFLinkField &other);
};
