/*
 * Declares the action kind with its three own settings, which both formats carry under the
 * members' names.
 */
#pragma once

#include "omField.h"

// An action (type 28).
class omExecField : public omField
{
    Q_OBJECT
public:
    omExecField(int id, const QString &n);
    omExecField(const omExecField &other) = default;
    omExecField &operator=(const omExecField &other) = default;
    ~omExecField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    // True holds only until a read: fromJson and fromXml set it to false when the key is missing.
    bool cons = true;
    int lc = 0;
    int mode = 0;
};
