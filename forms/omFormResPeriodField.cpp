/*
 * Handles the result setting of a Period field in XML only. toXml() joins the shared head, the
 * flag from write() and the closing mark, and fromXml() takes the flag from the presence of its
 * key.
 */
#include "omFormResPeriodField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormResPeriodField::omFormResPeriodField(int id_) : omFormResField(id_)
{
    t = Enums::FT_Period;
}

omFormResPeriodField::omFormResPeriodField(const omFormResPeriodField &other) : omFormResField(other)
{
}

void omFormResPeriodField::read(const omFormSource &s)
{
    l = s.has("l");
}

void omFormResPeriodField::write(omFormSink &s) const
{
    if (l)
        s.flag("l");
}

void omFormResPeriodField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QString omFormResPeriodField::toXml() const
{
    omFormSink s(true);
    write(s);
    return xmlHead() + s.xml() + QStringLiteral("/>");
}
