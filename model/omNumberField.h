#pragma once

#include "omField.h"

// A number (type 2).
class omNumberField : public omField
{
    Q_OBJECT
public:
    omNumberField(int id, const QString &n);
    omNumberField(const omNumberField &other) = default;
    omNumberField &operator=(const omNumberField &other) = default;
    ~omNumberField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    // Decimals beyond this are zeros of a double anyway; the cap keeps a
    // damaged "dec" from asking for a text of gigabytes.
    static constexpr int maxDecimals = 99;

    int ni = 0;
    double niv = 0.0;
    int max_dep = -1;
    int dec = 0;
    QString suf;
    QString copy;
};
