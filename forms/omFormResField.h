#pragma once

#include "omFormFieldSetting.h"

#include <QDomNode>
#include <QJsonObject>
#include <QString>

// A result form's settings for one field of its object: the field's id and
// type code, the flag "l", the number "f" and per kind a few more values,
// kept for the client program.
class omFormResField : public omFormFieldSetting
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

protected:
    // "id" and "t".
    QJsonObject jsonHead() const;
    // `<F id="…" t="…" `.
    QString xmlHead() const;
};
