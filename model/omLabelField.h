/*
 * Declares a field kind that adds only col to omField; its text is the inherited n, which the
 * constructor puts through decodedIfBase64.
 */
#pragma once

#include "omField.h"

// A label whose text is the field's name (type 20).
class omLabelField : public omField
{
    Q_OBJECT
public:
    omLabelField(int id, const QString &n);
    omLabelField(const omLabelField &other) = default;
    omLabelField &operator=(const omLabelField &other) = default;
    ~omLabelField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString col;
};
