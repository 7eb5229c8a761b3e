#pragma once

#include "omFormResField.h"

// Result form setting of an ObjLink field.
class omFormResObjField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResObjField(int id = -1);
    omFormResObjField(const omFormResObjField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;
    QString fini_usr;
    int goto_;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
