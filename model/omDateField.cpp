/*
 * Reads and writes the settings of a date field, with the same keys in JSON and in the element
 * text. The number v is written even when it is 0, while a zero f and an empty copy are left out.
 */
#include "omDateField.h"

#include <QDomElement>

omDateField::omDateField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Date;
}

omDateField::~omDateField() = default;

void omDateField::fromJson(const QJsonObject &json)
{
    readInt(json, "f", f);
    readInt(json, "v", v);
    readText(json, "copy", copy);
}

QJsonObject omDateField::toJson() const
{
    QJsonObject json = commonJson();
    json.insert(QLatin1String("v"), v);
    if (f != 0)
        json.insert(QLatin1String("f"), f);
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omDateField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "f", f);
    readInt(e, "v", v);
    readText(e, "copy", copy);
}

QString omDateField::toXml() const
{
    QString out = commonXml();
    out += attr("v", v);
    if (f != 0)
        out += attr("f", f);
    // Written as escaped plain text, not Base64, so fromXml takes it without decoding.
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
