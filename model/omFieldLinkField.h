#pragma once

#include "omField.h"

// A reference to a field through a pair of field ids (type 26).
class omFieldLinkField : public omField
{
    Q_OBJECT
public:
    omFieldLinkField(int id, const QString &n);
    omFieldLinkField(const omFieldLinkField &other) = default;
    omFieldLinkField &operator=(const omFieldLinkField &other) = default;
    ~omFieldLinkField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int olfid = -1;
    int fidlo = -1;
    QString p_out;
};
