/*
 * Declares the ObjLink setting with its independent and its f-dependent values.
 */
#pragma once

#include "omFormLinkField.h"
#include "omFormSetting.h"

// Link form setting of an ObjLink field.
class omFormLinkObjField : public omFormSetting<omFormLinkField>
{
    Q_OBJECT
public:
    explicit omFormLinkObjField(int id = -1);
    omFormLinkObjField(const omFormLinkObjField &other);

    QString ini;
    QString fini;
    QString ini_usr;
    QString fini_usr;
    // The underscore is needed because goto is a C++ keyword; -1 means not set.
    int goto_;
    bool femp;

private:
    void init();
    void read(const omFormSource &s) override;
    void write(omFormSink &s) const override;
};
