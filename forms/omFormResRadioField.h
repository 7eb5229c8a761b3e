#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of a Radio field.
class omFormResRadioField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResRadioField(int id = -1);
    omFormResRadioField(const omFormResRadioField &other);

    QString fini;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
