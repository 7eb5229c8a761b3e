/*
 * Declares a period as an omField with one number, starting at 1, and three texts, starting empty,
 * which its four overrides carry through JSON and XML.
 */
#pragma once

#include "omField.h"

// A period (type 25).
class omPeriodField : public omField
{
    Q_OBJECT
public:
    omPeriodField(int id, const QString &n);
    omPeriodField(const omPeriodField &other) = default;
    omPeriodField &operator=(const omPeriodField &other) = default;
    ~omPeriodField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int perd = 1;
    QString df1;
    QString df2;
    QString neg;
};
