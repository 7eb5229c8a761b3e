#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of an ObjLink field.
class omFormEmailObjField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailObjField(int id = -1);
    omFormEmailObjField(const omFormEmailObjField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    // Also builds `fini` from "fini_usr", a field of the user record.
    void fromXml(const QDomNode &node) override;
    // Not virtual: the family has no element writer of its own.
    QString toXml() const;

    QString fini;
    int goto_ = -1;

private:
    void read(const class omFormSource &s);
};
