#pragma once

#include "omField.h"

// A colour rule (type 23); fid, cond and val are an older single
// condition that is only ever read.
class omPaintField : public omField
{
    Q_OBJECT
public:
    omPaintField(int id, const QString &n);
    omPaintField(const omPaintField &other) = default;
    omPaintField &operator=(const omPaintField &other) = default;
    ~omPaintField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString col;
    int fid = -1;
    int cond = 5;
    QString val;
    QString fla;
};
