/*
 * Supplies just the read and write steps; omFormSetting builds the JSON and the XML-like
 * conversions from them, with the same keys in both.
 */
#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a String field.
class omFormResStringField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResStringField(int id = -1);
    omFormResStringField(const omFormResStringField &other);

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
