/*
 * Hands f to the shared fini text reader and writer, so that one number governs the texts of a
 * Composite setting.
 */
#pragma once

#include "omFormBalField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Balance form setting of a Composite field.
class omFormBalCompositeField : public omFormSetting<omFormBalField>, public omFormFiniText
{
public:
    explicit omFormBalCompositeField(int id = -1);
    omFormBalCompositeField(const omFormBalCompositeField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
