/*
 * Declares a link field whose ids oid and bl_fid use -1 for not set.
 */
#pragma once

#include "omField.h"

// A link to the records of another object (type 10).
class omObjLinkField : public omField
{
    Q_OBJECT
public:
    omObjLinkField(int id, const QString &n);
    omObjLinkField(const omObjLinkField &other) = default;
    omObjLinkField &operator=(const omObjLinkField &other) = default;
    ~omObjLinkField() override;

    void fromJson(const QJsonObject &json) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int oid = -1;
    // Written only together with an oid; omObject::initialValue returns it as the starting value
    // of the field.
    QString def;
    int bl_fid = -1;
    QString ini;
    bool in_link = false;
    QString p_in;
    QString p_out;
    QString copy;
};
