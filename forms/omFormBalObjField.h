/*
 * Besides the shared texts it keeps fini_usr, which is read or written only while f is not 0, and
 * never written empty.
 */
#pragma once

#include "omFormBalField.h"
#include "omFormFiniText.h"
#include "omFormSetting.h"

// Balance form setting of an ObjLink field.
class omFormBalObjField : public omFormSetting<omFormBalField>, public omFormFiniText
{
public:
    explicit omFormBalObjField(int id = -1);
    omFormBalObjField(const omFormBalObjField &other);

    QString fini_usr;

private:
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
