/*
 * Declares a field kind with no data of its own: f, which its four read and write overrides carry,
 * is inherited from omField.
 */
#pragma once

#include "omField.h"

// A field for files (type 22); only the common members.
class omFileField : public omField
{
    Q_OBJECT
public:
    omFileField(int id, const QString &n);
    omFileField(const omFileField &other) = default;
    omFileField &operator=(const omFileField &other) = default;
    ~omFileField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;
};
