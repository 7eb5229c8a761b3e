/*
 * Reads and writes a number field's setting through the common head alone: neither "f" nor initial
 * values are taken from the input.
 */
#include "omFormEmailNumberField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormEmailNumberField::omFormEmailNumberField(int id_) : omFormEmailField(Enums::FT_Number)
{
    id = id_;
}

omFormEmailNumberField::omFormEmailNumberField(const omFormEmailNumberField &other) : omFormEmailField(other) {}

void omFormEmailNumberField::read(const omFormSource &s)
{
    // An input without "l" clears the flag, which starts out true.
    l = s.has("l");
}

void omFormEmailNumberField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailNumberField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailNumberField::toJson() const
{
    return jsonHead();
}
