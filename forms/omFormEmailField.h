#pragma once

#include "omFormFieldSetting.h"

#include <QDomNode>
#include <QJsonObject>
#include <QString>

// An e-mail notification form's settings for one field of its object: the
// flag "l", the number `f` of another field and per kind a few more values.
class omFormEmailField : public omFormFieldSetting
{
    Q_OBJECT
public:
    explicit omFormEmailField(int t = -1);
    omFormEmailField(const omFormEmailField &other);

    // A new setting for one of the seven kinds the form accepts, or null.
    static omFormEmailField *create(int t, int id);
    static omFormEmailField *clone(const omFormEmailField *source);

    virtual void fromJson(const QJsonObject &o);
    virtual QJsonObject toJson() const;
    virtual void fromXml(const QDomNode &node);

protected:
    // "id", "t" and "l" (1, only when set).
    QJsonObject jsonHead() const;
};
