#include "omFormLinkFileField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormLinkFileField::omFormLinkFileField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_File;
}

omFormLinkFileField::omFormLinkFileField(const omFormLinkFileField &other) : omFormLinkField(other)
{
}

void omFormLinkFileField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormLinkFileField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormLinkFileField::toJson() const { return jsonHead(); }

void omFormLinkFileField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormLinkFileField::toXml() const { return xmlHead() + QStringLiteral("/>"); }
