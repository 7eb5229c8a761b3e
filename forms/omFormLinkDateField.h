/*
 * Declares the Date setting, whose texts f_l and f_u are read and written only while the inherited
 * f is not 0.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Date field.
class omFormLinkDateField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkDateField(int id = -1);
    omFormLinkDateField(const omFormLinkDateField &other);

    QString f_l;
    QString f_u;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
