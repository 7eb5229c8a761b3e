#pragma once

#include "omFormResField.h"

// Result form setting of a Radio field.
class omFormResRadioField : public omFormResField
{
    Q_OBJECT
public:
    explicit omFormResRadioField(int id = -1);
    omFormResRadioField(const omFormResRadioField &other);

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
