/*
 * Declares a longer text field with two texts and one number, whose empty and zero starting values
 * are the ones the writers leave out.
 */
#pragma once

#include "omField.h"

// A longer text (type 4).
class omTextField : public omField
{
    Q_OBJECT
public:
    omTextField(int id, const QString &n);
    omTextField(const omTextField &other) = default;
    omTextField &operator=(const omTextField &other) = default;
    ~omTextField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString def;
    int lc = 0;
    QString copy;
};
