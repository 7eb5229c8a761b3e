/*
 * Declares the Number setting, which adds to the omFormFiniPair values the numbers c_oid and
 * c_fid, where -1 means not set, and the flag tot.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormFiniPair.h"
#include "omFormSetting.h"

// Link form setting of a Number field.
class omFormLinkNumberField : public omFormSetting<omFormLinkField>, public omFormFiniPair
{
    Q_OBJECT
public:
    explicit omFormLinkNumberField(int id = -1);
    omFormLinkNumberField(const omFormLinkNumberField &other);

    int c_oid;
    int c_fid;
    bool tot;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
