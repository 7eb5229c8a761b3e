#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of a Combi field.
class omFormLinkCombiField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkCombiField(int id = -1);
    omFormLinkCombiField(const omFormLinkCombiField &other);

    QString fini;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
