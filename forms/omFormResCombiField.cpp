#include "omFormResCombiField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResCombiField::omFormResCombiField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Combi;
    init();
}

omFormResCombiField::omFormResCombiField(const omFormResCombiField &other)
    : omFormResField(other), fini(other.fini)
{
}

void omFormResCombiField::init()
{
    fini = QString();
}

void omFormResCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormResCombiField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}

void omFormResCombiField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormResCombiField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

void omFormResCombiField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResCombiField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
