#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>

// A balance form's settings for one field of its object: the number `f` of
// another field and the texts that go with it.
class omFormBalField : public QObject
{
public:
    explicit omFormBalField(int t = -1);
    omFormBalField(const omFormBalField &other);

    // A new setting for a String, Radio, Composite or ObjLink field, or null.
    static omFormBalField *create(int t, int id);

    virtual void fromJson(const QJsonObject &o);
    virtual QJsonObject toJson() const;
    virtual void fromXml(const QDomNode &node);
    virtual QString toXml() const;

    int id = -1;
    int t = -1;
    int f = 1;

protected:
    // "id" and "t".
    QJsonObject jsonHead() const;
    // `<F id="…" t="…" `.
    QString xmlHead() const;
};
