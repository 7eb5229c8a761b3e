/*
 * Handles the result setting of a File field in XML only. toXml() puts the shared head, the flag
 * from write() and the closing mark together, and fromXml() reads the flag back by its presence.
 */
#include "omFormResFileField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResFileField::omFormResFileField(int id_) : omFormResField(id_)
{
    t = Enums::FT_File;
}

omFormResFileField::omFormResFileField(const omFormResFileField &other) : omFormResField(other)
{
}

void omFormResFileField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormResFileField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
}

void omFormResFileField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResFileField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
