/*
 * Reads and writes a time field's setting; only `l` is taken from the input, as the id comes with
 * the constructor.
 */
#include "omFormEmailTimeField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormEmailTimeField::omFormEmailTimeField(int id_) : omFormEmailField(Enums::FT_Time)
{
    id = id_;
}

omFormEmailTimeField::omFormEmailTimeField(const omFormEmailTimeField &other) : omFormEmailField(other) {}

void omFormEmailTimeField::read(const omFormSource &s)
{
    // The flag follows the presence of "l", whatever its value.
    l = s.has("l");
}

void omFormEmailTimeField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailTimeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailTimeField::toJson() const
{
    return jsonHead();
}
