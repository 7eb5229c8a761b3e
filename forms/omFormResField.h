#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>

// A result form's settings for one field of its object: the field's id and
// type code, the flag "l", the number "f" and per kind a few more values,
// kept for the client program.
class omFormResField : public QObject
{
    Q_OBJECT
public:
    explicit omFormResField(int id = -1);
    omFormResField(const omFormResField &other);
    omFormResField &operator=(const omFormResField &other);

    // A new setting for one of the nine kinds a result form accepts, or null.
    static omFormResField *create(int t, int id);
    static omFormResField *clone(const omFormResField *source);

    virtual void fromJson(const QJsonObject &o);
    virtual QJsonObject toJson() const;
    virtual void fromXml(const QDomNode &node);
    virtual QString toXml() const;

    int id = -1;
    int t = -1;
    bool l = true;
    int f = 0;

protected:
    // "id" and "t".
    QJsonObject jsonHead() const;
    // `<F id="…" t="…" `.
    QString xmlHead() const;
};
