/*
 * Reads and writes a string field's setting: the common head plus the number `f`, with one `read`
 * for both JSON and XML.
 */
#include "omFormEmailStringField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormEmailStringField::omFormEmailStringField(int id_) : omFormEmailField(Enums::FT_String)
{
    id = id_;
}

omFormEmailStringField::omFormEmailStringField(const omFormEmailStringField &other) : omFormEmailField(other) {}

void omFormEmailStringField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormEmailStringField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailStringField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailStringField::toJson() const
{
    QJsonObject o = jsonHead();
    // With `f` at 0 the key is omitted, matching the value a new setting starts with.
    if (f != 0)
        o.insert("f", f);
    return o;
}
