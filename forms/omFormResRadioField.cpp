#include "omFormResRadioField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResRadioField::omFormResRadioField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Radio;
    init();
}

omFormResRadioField::omFormResRadioField(const omFormResRadioField &other)
    : omFormResField(other), fini(other.fini)
{
}

void omFormResRadioField::init()
{
    fini = QString();
}

void omFormResRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormResRadioField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}

void omFormResRadioField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

QJsonObject omFormResRadioField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

void omFormResRadioField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResRadioField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
