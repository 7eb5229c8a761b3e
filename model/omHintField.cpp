/*
 * Reads and writes fla, the one member a type 29 field adds: as it is in JSON, as Base64 in XML.
 */
#include "omHintField.h"

#include <QDomElement>

omHintField::omHintField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Hint;
}

omHintField::~omHintField() = default;

void omHintField::fromJson(const QJsonObject &json)
{
    readText(json, "fla", fla);
}

QJsonObject omHintField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr);
    if (!fla.isEmpty())
        json.insert(QLatin1String("fla"), fla);
    return json;
}

void omHintField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    // Only an attribute that is present replaces fla; decodedIfBase64 is the counterpart of the
    // toBase64 call in toXml.
    if (e.hasAttribute(QStringLiteral("fla")))
        fla = decodedIfBase64(e.attribute(QStringLiteral("fla")));
}

QString omHintField::toXml() const
{
    QString out = commonXml(CK_Pr);
    if (!fla.isEmpty())
        out += attr("fla", toBase64(fla));
    return out + QLatin1String("/>");
}
