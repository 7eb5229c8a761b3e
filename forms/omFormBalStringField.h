/*
 * Extends the shared texts with fini_usr, which is ignored on reading while f is 0 and left out of
 * the output when empty.
 */
#pragma once

#include "omFormBalField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Balance form setting of a String field.
class omFormBalStringField : public omFormSetting<omFormBalField>, public omFormFiniText
{
public:
    explicit omFormBalStringField(int id = -1);
    omFormBalStringField(const omFormBalStringField &other);

    QString fini_usr;

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
