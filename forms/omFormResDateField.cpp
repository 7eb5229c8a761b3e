#include "omFormResDateField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResDateField::omFormResDateField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Date;
}

omFormResDateField::omFormResDateField(const omFormResDateField &other) : omFormResField(other)
{
}

void omFormResDateField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormResDateField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
}

void omFormResDateField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormResDateField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

void omFormResDateField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResDateField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
