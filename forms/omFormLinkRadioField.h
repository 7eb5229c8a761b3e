#pragma once

#include "omFormLinkField.h"

// Link form setting of a Radio field.
class omFormLinkRadioField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkRadioField(int id = -1);
    omFormLinkRadioField(const omFormLinkRadioField &other);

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
