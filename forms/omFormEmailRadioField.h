#pragma once

#include "omFormEmailField.h"

// E-mail notification form setting of a Radio field.
class omFormEmailRadioField : public omFormEmailField
{
    Q_OBJECT
public:
    explicit omFormEmailRadioField(int id = -1);
    omFormEmailRadioField(const omFormEmailRadioField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    // Not virtual: the family has no element writer of its own.
    QString toXml() const;

    QString fini;

private:
    void read(const class omFormSource &s);
};
