#pragma once

#include "omFormLinkField.h"
#include "omFormInnerSetting.h"

// Link form setting of a field-link field (see omFormInnerSetting).
class omFormLinkFLinkField : public omFormInnerSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkFLinkField(int id = -1);
    omFormLinkFLinkField(const omFormLinkFLinkField &other);
};
