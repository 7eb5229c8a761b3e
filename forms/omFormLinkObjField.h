#pragma once

#include "omFormLinkField.h"

// Link form setting of an ObjLink field.
class omFormLinkObjField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkObjField(int id = -1);
    omFormLinkObjField(const omFormLinkObjField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString ini;
    QString fini;
    QString ini_usr;
    QString fini_usr;
    int goto_;
    bool femp;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
