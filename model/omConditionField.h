/*
 * Declares a condition field whose et selects which of the other texts are read and written.
 */
#pragma once

#include "omField.h"

// A condition with its assignment settings (type 30).
class omConditionField : public omField
{
    Q_OBJECT
public:
    omConditionField(int id, const QString &n);
    omConditionField(const omConditionField &other) = default;
    omConditionField &operator=(const omConditionField &other) = default;
    ~omConditionField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    bool a = true;
    QString cond;
    // With 1, ass_to and ass_val are in use; with 2, b_m is. The texts of an unselected kind stay
    // in memory but are not written.
    int et = 1;
    QString ass_to;
    QString ass_val;
    QString b_m;
};
