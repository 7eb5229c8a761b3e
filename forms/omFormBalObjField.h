#pragma once

#include "omFormBalField.h"

// Balance form setting of an ObjLink field.
class omFormBalObjField : public omFormBalField
{
public:
    explicit omFormBalObjField(int id = -1);
    omFormBalObjField(const omFormBalObjField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;
    QString fini_usr;

private:
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
