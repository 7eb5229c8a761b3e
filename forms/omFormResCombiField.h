#pragma once

#include "omFormResField.h"

// Result form setting of a Combi field.
class omFormResCombiField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResCombiField(int id = -1);
    omFormResCombiField(const omFormResCombiField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fini;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
