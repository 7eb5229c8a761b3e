/*
 * Declares the String setting, which adds the text ini to the inherited values; f does not decide
 * whether ini is kept.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a String field.
class omFormLinkStringField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkStringField(int id = -1);
    omFormLinkStringField(const omFormLinkStringField &other);

    QString ini;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
