#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Number field.
class omFormLinkNumberField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkNumberField(int id = -1);
    omFormLinkNumberField(const omFormLinkNumberField &other);

    int c_oid;
    int c_fid;
    bool tot;
    int fini1_t;
    int fini1_v;
    int fini2_t;
    int fini2_v;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
