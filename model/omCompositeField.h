/*
 * Declares a field kind that adds a single formula text to the common settings and overrides the
 * four read and write methods of omField.
 */
#pragma once

#include "omField.h"

// A field composed by a formula text (type 9).
class omCompositeField : public omField
{
    Q_OBJECT
public:
    omCompositeField(int id, const QString &n);
    omCompositeField(const omCompositeField &other) = default;
    omCompositeField &operator=(const omCompositeField &other) = default;
    ~omCompositeField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    // Held decoded in memory; toXml encodes it on the way out.
    QString fla;
};
