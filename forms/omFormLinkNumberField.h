#pragma once

#include "omFormLinkField.h"

// Link form setting of a Number field.
class omFormLinkNumberField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkNumberField(int id = -1);
    omFormLinkNumberField(const omFormLinkNumberField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int c_oid;
    int c_fid;
    bool tot;
    int fini1_t;
    int fini1_v;
    int fini2_t;
    int fini2_v;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
