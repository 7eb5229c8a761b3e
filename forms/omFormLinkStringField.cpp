#include "omFormLinkStringField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormLinkStringField::omFormLinkStringField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_String;
    init();
}

omFormLinkStringField::omFormLinkStringField(const omFormLinkStringField &other)
    : omFormLinkField(other), ini(other.ini)
{
}

void omFormLinkStringField::init()
{
    ini = QString();
}

void omFormLinkStringField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("ini", ini);
    s.take("f", f);
}

void omFormLinkStringField::write(omFormSink &s) const
{
    if (!ini.isEmpty())
        s.text("ini", ini);
    if (f != 0)
        s.number("f", f);
}

void omFormLinkStringField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormLinkStringField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormLinkStringField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

QString omFormLinkStringField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
