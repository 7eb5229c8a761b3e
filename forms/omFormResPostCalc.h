#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// A post calculation of a result form: a column computed row by row from a
// formula over the bracketed names of other columns.
class omFormResPostCalc : public QObject
{
    Q_OBJECT
public:
    explicit omFormResPostCalc(QObject *parent = nullptr);
    omFormResPostCalc(const omFormResPostCalc &other);
    omFormResPostCalc &operator=(const omFormResPostCalc &other);

    QJsonObject toJson() const;
    // False when "id" or "n" is missing.
    bool fromJson(const QJsonObject &o);
    QString toXml() const;
    bool fromXml(const QDomNode &node);

    QString fullName() const { return pr + n; }
    // The bracketed names of `fla` in order, once each, without those that
    // hold "(".
    QStringList formulaFieldNames() const;

    int id = -1;
    QString n;
    QString pr;
    int tot = 0;
    int dec = 0;
    QString fla;
};
