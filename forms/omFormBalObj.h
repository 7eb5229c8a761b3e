#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

// A balance form's binding of another object: its link field and the fields
// that feed the date, income and expense columns, and further pairs.
class omFormBalObj : public QObject
{
    Q_OBJECT
public:
    omFormBalObj() = default;
    omFormBalObj(const omFormBalObj &other);

    QJsonObject toJson() const;
    // False when "oid" or "lfid" is missing: the binding is unusable.
    bool fromJson(const QJsonObject &o);
    bool fromXml(const QDomNode &node);
    QString toXml() const;

    int oid = -1;
    int lfid = -1;
    int ofid_d = -1;
    int ofid_i = -1;
    int ofid_e = -1;
    // Written as pairs "fid" -> "oid".
    QMap<int, int> ofid_ex;
};
