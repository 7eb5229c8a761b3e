#include "omFormLinkTextField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormLinkTextField::omFormLinkTextField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Text;
    init();
}

omFormLinkTextField::omFormLinkTextField(const omFormLinkTextField &other)
    : omFormLinkField(other), ini(other.ini)
{
}

void omFormLinkTextField::init()
{
    ini = QString();
}

void omFormLinkTextField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("ini", ini);
    s.take("f", f);
}

void omFormLinkTextField::write(omFormSink &s) const
{
    if (!ini.isEmpty())
        s.text("ini", ini);
    if (f != 0)
        s.number("f", f);
}

void omFormLinkTextField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormLinkTextField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormLinkTextField::toJson() const
{
    omFormSink s(false);
    s.json() = jsonHead();
    write(s);
    return s.json();
}

QString omFormLinkTextField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
