#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class omFormResResFieldCalc;

// A result column: for each record of the report, the sum of its calculation
// items. The column is the Qt parent of the items its readers create.
class omFormResResField : public QObject
{
    Q_OBJECT
public:
    explicit omFormResResField(QObject *parent = nullptr);
    // A copy shares the source's items (it does not own them).
    omFormResResField(const omFormResResField &other);
    omFormResResField &operator=(const omFormResResField &other);

    // A new column without parent that owns new copies of the source's items.
    static omFormResResField *clone(const omFormResResField &source);

    QJsonObject toJson() const;
    // False when "id" or "n" is missing: the caller discards the column.
    bool fromJson(const QJsonObject &o);
    QString toXml() const;
    bool fromXml(const QDomNode &node);

    QString fullName() const { return pr + n; }

    int id = -1;
    QString n;
    QString pr;
    bool l = true;
    int tot = 0;
    int dec = 0;
    QList<omFormResResFieldCalc *> calcs;
    int cd = 1;
    int cp = 1;
};
