#include "omFormLinkTimeField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormLinkTimeField::omFormLinkTimeField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Time;
}

omFormLinkTimeField::omFormLinkTimeField(const omFormLinkTimeField &other) : omFormLinkField(other)
{
}

void omFormLinkTimeField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormLinkTimeField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormLinkTimeField::toJson() const { return jsonHead(); }

void omFormLinkTimeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormLinkTimeField::toXml() const { return xmlHead() + QStringLiteral("/>"); }
