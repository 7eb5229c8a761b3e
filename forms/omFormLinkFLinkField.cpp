#include "omFormLinkFLinkField.h"

#include "omFieldType.h"
#include "omFormText.h"

omFormLinkFLinkField::omFormLinkFLinkField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_FieldLink;
}

omFormLinkFLinkField::omFormLinkFLinkField(const omFormLinkFLinkField &other)
    : omFormLinkField(other), inner(omFormLinkField::clone(other.inner))
{
}

omFormLinkFLinkField::~omFormLinkFLinkField()
{
    delete inner;
}

void omFormLinkFLinkField::setInner(omFormLinkField *newInner)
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

void omFormLinkFLinkField::fromJson(const QJsonObject &o)
{
    if (!inner)
        return;
    inner->fromJson(o);
    l = inner->l;
    f = inner->f;
}

void omFormLinkFLinkField::fromXml(const QDomNode &node)
{
    if (!inner)
        return;
    inner->fromXml(node);
    l = inner->l;
    f = inner->f;
}

// The writers show the inner setting's "l" and "f" (which the wrapper mirrors)
// without touching the wrapper itself.
QJsonObject omFormLinkFLinkField::toJson() const
{
    if (!inner)
        return QJsonObject();
    QJsonObject o = inner->toJson();
    o.insert("t", t);
    o.insert("it", inner->t);
    return o;
}

QString omFormLinkFLinkField::toXml() const
{
    if (!inner)
        return QString();
    return omFormText::wrapInnerXml(inner->toXml(), t, inner->t);
}
