/*
 * Declares the date kind, which adds a number and a text to the common settings of omField.
 */
#pragma once

#include "omField.h"

// A calendar date (type 3).
class omDateField : public omField
{
    Q_OBJECT
public:
    omDateField(int id, const QString &n);
    omDateField(const omDateField &other) = default;
    omDateField &operator=(const omDateField &other) = default;
    ~omDateField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int v = 0;
    // Empty means the key is left out of both formats.
    QString copy;
};
