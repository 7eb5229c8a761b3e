/*
 * Declares a field kind that adds four texts to omField, all empty at first; it keeps no list of
 * the fields that belong to the group.
 */
#pragma once

#include "omField.h"

// A group of fields with its condition texts (type 31).
class omGroupField : public omField
{
    Q_OBJECT
public:
    omGroupField(int id, const QString &n);
    omGroupField(const omGroupField &other) = default;
    omGroupField &operator=(const omGroupField &other) = default;
    ~omGroupField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString col;
    QString cnd_bg;
    QString cnd_bl;
    QString cnd_hd;
};
