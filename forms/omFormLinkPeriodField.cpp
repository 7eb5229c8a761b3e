#include "omFormLinkPeriodField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormLinkPeriodField::omFormLinkPeriodField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Period;
}

omFormLinkPeriodField::omFormLinkPeriodField(const omFormLinkPeriodField &other) : omFormLinkField(other)
{
}

void omFormLinkPeriodField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormLinkPeriodField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormLinkPeriodField::toJson() const { return jsonHead(); }

void omFormLinkPeriodField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormLinkPeriodField::toXml() const { return xmlHead() + QStringLiteral("/>"); }
