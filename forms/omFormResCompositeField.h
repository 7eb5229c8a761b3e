/*
 * Declares a result setting that adds no fields to its base and only overrides how l and f are
 * read and written.
 */
#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a Composite field.
class omFormResCompositeField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResCompositeField(int id = -1);
    omFormResCompositeField(const omFormResCompositeField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
