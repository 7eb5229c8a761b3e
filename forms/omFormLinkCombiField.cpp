#include "omFormLinkCombiField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormLinkCombiField::omFormLinkCombiField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Combi;
    init();
}

omFormLinkCombiField::omFormLinkCombiField(const omFormLinkCombiField &other)
    : omFormLinkField(other), fini(other.fini)
{
}

void omFormLinkCombiField::init()
{
    fini = QString();
}

void omFormLinkCombiField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormLinkCombiField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}

void omFormLinkCombiField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormLinkCombiField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormLinkCombiField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

QString omFormLinkCombiField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
