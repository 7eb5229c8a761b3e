/*
 * Declares a time field whose bounds start as the whole day, 00:00 to 23:59. ivl and list are
 * alternatives chosen by v; the one not chosen stays in the object but is not saved.
 */
#pragma once

#include "omField.h"

#include <QTime>
#include <QStringList>

// A time of day (type 5); the bounds travel as "HHmm" texts.
class omTimeField : public omField
{
    Q_OBJECT
public:
    omTimeField(int id, const QString &n);
    omTimeField(const omTimeField &other) = default;
    omTimeField &operator=(const omTimeField &other) = default;
    ~omTimeField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int v = 0;
    QTime min = QTime(0, 0);
    QTime max = QTime(23, 59);
    int ivl = 5;
    QStringList list;
    QString ini;
};
