/*
 * Does by hand what omFormSetting does for other settings, in the XML-like text only: fromXml and
 * toXml wrap a DOM source and a text sink around the private read and write.
 */
#include "omFormResTimeField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResTimeField::omFormResTimeField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Time;
}

omFormResTimeField::omFormResTimeField(const omFormResTimeField &other) : omFormResField(other)
{
}

void omFormResTimeField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormResTimeField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
}

void omFormResTimeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResTimeField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
