#pragma once

#include "omField.h"

#include <QStringList>

// A choice from its own list, shown as a combo box (type 21).
class omCombiField : public omField
{
    Q_OBJECT
public:
    omCombiField(int id, const QString &n);
    omCombiField(const omCombiField &other) = default;
    omCombiField &operator=(const omCombiField &other) = default;
    ~omCombiField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QStringList var;
    QString ini;
    bool logic = true;
};
