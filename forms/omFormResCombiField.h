#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a Combi field.
class omFormResCombiField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResCombiField(int id = -1);
    omFormResCombiField(const omFormResCombiField &other);

    QString fini;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
