#pragma once

#include "omFormFieldSetting.h"

#include <QDomNode>
#include <QJsonObject>
#include <QString>

// A link form's settings for one field of its object: the field's id and type
// code, the flag "l", the number "f" and per kind further settings.
class omFormLinkField : public omFormFieldSetting
{
    Q_OBJECT
public:
    explicit omFormLinkField(int id = -1);
    omFormLinkField(const omFormLinkField &other);
    omFormLinkField &operator=(const omFormLinkField &other);

    // A new setting of the class for `type`, or null for a kind a link form
    // does not show. The caller owns it.
    static omFormLinkField *create(int type, int id);
    // A copy of the source's class (all members), or null for an unknown `t`.
    static omFormLinkField *clone(const omFormLinkField *source);

    virtual void fromJson(const QJsonObject &o);
    virtual QJsonObject toJson() const;
    virtual void fromXml(const QDomNode &node);
    virtual QString toXml() const;

protected:
    // "id", "t" and "l" (1, only when set).
    QJsonObject jsonHead() const;
    // `<F id="…" t="…" ` and `l="1" ` when set.
    QString xmlHead() const;
};
