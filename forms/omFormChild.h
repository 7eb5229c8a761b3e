#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>

// One child link of a link form: a related object by its id, with the
// settings the client program shows it with.
class omFormChild : public QObject
{
public:
    omFormChild() = default;
    omFormChild(const omFormChild &other);

    QJsonObject toJson() const;
    void fromJson(const QJsonObject &o);
    QString toXml() const;
    void fromXml(const QDomNode &node);

    QString n;
    int c_oid = -1;
    int rel = -1;
    bool ctrl = false;
    int goto_ = -1;
    // Written only as a group, when d_oid is set.
    int d_oid = -1;
    int don_coid = -1;
    int df_oid = -1;
};
