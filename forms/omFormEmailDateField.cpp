/*
 * Reads and writes a date field's setting, which has nothing beyond id, type code and `l`; an "f"
 * in the input is ignored.
 */
#include "omFormEmailDateField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormEmailDateField::omFormEmailDateField(int id_) : omFormEmailField(Enums::FT_Date)
{
    id = id_;
}

omFormEmailDateField::omFormEmailDateField(const omFormEmailDateField &other) : omFormEmailField(other) {}

void omFormEmailDateField::read(const omFormSource &s)
{
    // Presence alone counts: the value of "l" is not read.
    l = s.has("l");
}

void omFormEmailDateField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailDateField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailDateField::toJson() const
{
    return jsonHead();
}
