#include "omFormLinkRadioField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormLinkRadioField::omFormLinkRadioField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Radio;
    init();
}

omFormLinkRadioField::omFormLinkRadioField(const omFormLinkRadioField &other)
    : omFormLinkField(other), fini(other.fini)
{
}

void omFormLinkRadioField::init()
{
    fini = QString();
}

void omFormLinkRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormLinkRadioField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}

void omFormLinkRadioField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormLinkRadioField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormLinkRadioField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

QString omFormLinkRadioField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
