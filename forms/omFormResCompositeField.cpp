#include "omFormResCompositeField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResCompositeField::omFormResCompositeField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Composite;
}

omFormResCompositeField::omFormResCompositeField(const omFormResCompositeField &other) : omFormResField(other)
{
}

void omFormResCompositeField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormResCompositeField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0)
        s.number("f", f);
}

void omFormResCompositeField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormResCompositeField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

void omFormResCompositeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResCompositeField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
