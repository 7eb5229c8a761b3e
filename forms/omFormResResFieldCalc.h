#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// One calculation item of a result column: the sum of field `sfid` over the
// records of object `oid` that link to the report's record through `lfid`,
// added or subtracted, under the conditions `cond` and the date field named
// in `date_f`.
class omFormResResFieldCalc : public QObject
{
    Q_OBJECT
public:
    explicit omFormResResFieldCalc(QObject *parent = nullptr);
    omFormResResFieldCalc(const omFormResResFieldCalc &other);
    omFormResResFieldCalc &operator=(const omFormResResFieldCalc &other);

    QJsonObject toJson() const;
    // False when "oid", "lfid" or "sfid" is missing: the item is unusable.
    bool fromJson(const QJsonObject &o);
    QString toXml() const;
    bool fromXml(const QDomNode &node);

    // The name inside the last complete bracket pair of `date_f`.
    QString dateFieldName() const;
    // `cond` split into single conditions "[name]op value".
    QStringList conditionList() const;

    int oid = -1;
    int lfid = -1;
    int sfid = -1;
    bool plus = true;
    QString cond;
    QString date_f;
};
