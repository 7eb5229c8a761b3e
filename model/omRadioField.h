/*
 * Declares a field that keeps its choices as a list of texts, with the values saved beside them.
 * The f that decides whether fini and p_in are saved is inherited from omField, not declared here.
 */
#pragma once

#include "omField.h"

#include <QStringList>

// A choice from its own list, shown as buttons (type 8).
class omRadioField : public omField
{
    Q_OBJECT
public:
    omRadioField(int id, const QString &n);
    omRadioField(const omRadioField &other) = default;
    omRadioField &operator=(const omRadioField &other) = default;
    ~omRadioField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int v = 0;
    int stl = 0;
    QStringList var;
    QString ini;
    QString fini;
    QString p_in;
    QString p_out;
    QString copy;
};
