/*
 * Reads and writes the setting of a composite field: `read` serves JSON and XML alike through
 * omFormSource, and `toJson` adds `f` to the common head.
 */
#include "omFormEmailCompositeField.h"

#include "omFieldType.h"
#include "omFormSource.h"

omFormEmailCompositeField::omFormEmailCompositeField(int id_) : omFormEmailField(Enums::FT_Composite)
{
    id = id_;
}

omFormEmailCompositeField::omFormEmailCompositeField(const omFormEmailCompositeField &other) : omFormEmailField(other) {}

void omFormEmailCompositeField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
}

void omFormEmailCompositeField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailCompositeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailCompositeField::toJson() const
{
    QJsonObject o = jsonHead();
    // 0 stands for no number in `f`, so the key is left out.
    if (f != 0)
        o.insert("f", f);
    return o;
}
