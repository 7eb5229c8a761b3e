/*
 * Carries a longer text field between its members and JSON or one XML element. Both writers leave
 * out zero numbers and empty texts, so a field without own values writes just the common part.
 * Only def differs between the forms: plain in JSON, base64 in the element.
 */
#include "omTextField.h"

#include <QDomElement>

omTextField::omTextField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Text;
}

omTextField::~omTextField() = default;

void omTextField::fromJson(const QJsonObject &json)
{
    readText(json, "def", def);
    readInt(json, "f", f);
    readInt(json, "lc", lc);
    readText(json, "copy", copy);
}

QJsonObject omTextField::toJson() const
{
    QJsonObject json = commonJson();
    if (f != 0)
        json.insert(QLatin1String("f"), f);
    if (!def.isEmpty())
        json.insert(QLatin1String("def"), def);
    if (lc != 0)
        json.insert(QLatin1String("lc"), lc);
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omTextField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    if (e.hasAttribute(QStringLiteral("def")))
        def = decodedIfBase64(e.attribute(QStringLiteral("def")));
    readInt(e, "f", f);
    readInt(e, "lc", lc);
    readText(e, "copy", copy);
}

QString omTextField::toXml() const
{
    QString out = commonXml();
    if (f != 0)
        out += attr("f", f);
    // Base64 keeps line breaks in def: an XML parser turns a raw line break within an attribute
    // into a space.
    if (!def.isEmpty())
        out += attr("def", toBase64(def));
    if (lc != 0)
        out += attr("lc", lc);
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
