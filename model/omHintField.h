/*
 * Declares a field kind that adds one text to omField and overrides the four methods that carry it
 * to and from JSON and XML.
 */
#pragma once

#include "omField.h"

// A hint whose text is fla (type 29).
class omHintField : public omField
{
    Q_OBJECT
public:
    omHintField(int id, const QString &n);
    omHintField(const omHintField &other) = default;
    omHintField &operator=(const omHintField &other) = default;
    ~omHintField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString fla;
};
