/*
 * Reads and writes a field made from a formula text, on top of the common part from omField. JSON
 * holds the formula as it is, the element text holds it in Base64, and an empty formula or a zero
 * f is left out.
 */
#include "omCompositeField.h"

#include <QDomElement>

omCompositeField::omCompositeField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Composite;
}

omCompositeField::~omCompositeField() = default;

void omCompositeField::fromJson(const QJsonObject &json)
{
    readInt(json, "f", f);
    readText(json, "fla", fla);
}

QJsonObject omCompositeField::toJson() const
{
    QJsonObject json = commonJson();
    if (f != 0)
        json.insert(QLatin1String("f"), f);
    if (!fla.isEmpty())
        json.insert(QLatin1String("fla"), fla);
    return json;
}

void omCompositeField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "f", f);
    readText(e, "fla", fla);
    // Must follow readText: it works on the member, which keeps its former value when the
    // attribute is missing.
    fla = decodedIfBase64(fla);
}

QString omCompositeField::toXml() const
{
    QString out = commonXml();
    if (f != 0)
        out += attr("f", f);
    if (!fla.isEmpty())
        out += attr("fla", toBase64(fla));
    return out + QLatin1String("/>");
}
