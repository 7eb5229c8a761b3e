#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>

// An extra column of a balance form: its number, a type code and a heading.
class omFormBalExtraField : public QObject
{
    Q_OBJECT
public:
    omFormBalExtraField(int t = -1, int id = -1, const QString &h = QString());
    omFormBalExtraField(const omFormBalExtraField &other);

    QJsonObject toJson() const;
    void fromJson(const QJsonObject &o);
    // The form's reader builds columns from the attributes itself.
    void fromXml(const QDomNode &node);
    QString toXml() const;

    int id = -1;
    int t = -1;
    QString h;
};
