/*
 * Declares the Text setting, which adds the text ini to the inherited values; ini is saved
 * whatever f holds.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Text field.
class omFormLinkTextField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkTextField(int id = -1);
    omFormLinkTextField(const omFormLinkTextField &other);

    QString ini;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
