#include "omFormLinkHintField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormLinkHintField::omFormLinkHintField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Hint;
}

omFormLinkHintField::omFormLinkHintField(const omFormLinkHintField &other) : omFormLinkField(other)
{
}

void omFormLinkHintField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormLinkHintField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormLinkHintField::toJson() const { return jsonHead(); }

void omFormLinkHintField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormLinkHintField::toXml() const { return xmlHead() + QStringLiteral("/>"); }
