/*
 * Adds two fini texts and a number to the common result setting.
 */
#pragma once

#include "omFormResField.h"
#include "omFormSetting.h"

// Result form setting of an ObjLink field.
class omFormResObjField : public omFormSetting<omFormResField>
{
    Q_OBJECT
public:
    explicit omFormResObjField(int id = -1);
    omFormResObjField(const omFormResObjField &other);

    QString fini;
    QString fini_usr;
    // Here -1 means not set and is never written. The underscore is needed because goto is a
    // keyword.
    int goto_;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
