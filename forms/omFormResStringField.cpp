#include "omFormResStringField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResStringField::omFormResStringField(int id_) : omFormResField(id_)
{
    t = Enums::FT_String;
}

omFormResStringField::omFormResStringField(const omFormResStringField &other) : omFormResField(other)
{
}

void omFormResStringField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormResStringField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0)
        s.number("f", f);
}

void omFormResStringField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormResStringField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

void omFormResStringField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResStringField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
