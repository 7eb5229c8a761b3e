#pragma once

#include "omField.h"

#include <QStringList>

// A value computed from a formula (type 24).
class omCalcField : public omField
{
    Q_OBJECT
public:
    omCalcField(int id, const QString &n);
    omCalcField(const omCalcField &other) = default;
    omCalcField &operator=(const omCalcField &other) = default;
    ~omCalcField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    // Names of the fields that the formula names in square brackets.
    QStringList formulaFieldNames() const;
    // The bracketed names of `formula` in order, once each, without the
    // bracketed function calls (those that hold "(").
    static QStringList fieldNamesIn(const QString &formula);

    int dec = 0;
    QString suf;
    QString fla;
    bool sc = false;
    int res = 1;
};
