#include "omFormResFLinkField.h"

#include "omFieldType.h"
#include "omFormText.h"

omFormResFLinkField::omFormResFLinkField(int id_) : omFormResField(id_)
{
    t = Enums::FT_FieldLink;
}

omFormResFLinkField::omFormResFLinkField(const omFormResFLinkField &other)
    : omFormResField(other), inner(omFormResField::clone(other.inner))
{
}

omFormResFLinkField::~omFormResFLinkField()
{
    delete inner;
}

void omFormResFLinkField::setInner(omFormResField *newInner)
{
    if (newInner == inner)
        return;
    const bool oldL = inner ? inner->l : false;
    const int oldF = inner ? inner->f : 0;
    delete inner;
    inner = newInner;
    if (inner) {
        l = inner->l = oldL;
        f = inner->f = oldF;
    }
}

void omFormResFLinkField::fromJson(const QJsonObject &o)
{
    if (!inner)
        return;
    inner->fromJson(o);
    l = inner->l;
    f = inner->f;
}

void omFormResFLinkField::fromXml(const QDomNode &node)
{
    if (!inner)
        return;
    inner->fromXml(node);
    l = inner->l;
    f = inner->f;
}

// The writers show the inner setting's "l" and "f" (which the wrapper mirrors)
// without touching the wrapper itself.
QJsonObject omFormResFLinkField::toJson() const
{
    if (!inner)
        return QJsonObject();
    QJsonObject o = inner->toJson();
    o.insert("t", t);
    o.insert("it", inner->t);
    return o;
}

QString omFormResFLinkField::toXml() const
{
    if (!inner)
        return QString();
    return omFormText::wrapInnerXml(inner->toXml(), t, inner->t);
}
