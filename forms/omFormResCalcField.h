#pragma once

#include "omFormResField.h"

// Result form setting of a Calc field.
class omFormResCalcField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResCalcField(int id = -1);
    omFormResCalcField(const omFormResCalcField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int tot;
    int fini1_t;
    int fini1_v;
    int fini2_t;
    int fini2_v;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
