/*
 * Reads and writes the members a type 26 field adds to omField, in JSON and as one XML element.
 * The readers take only these members, since omObject has the common ones read first, while the
 * writers here begin with the common ones.
 */
#include "omFieldLinkField.h"

#include <QDomElement>

omFieldLinkField::omFieldLinkField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_FieldLink;
}

omFieldLinkField::~omFieldLinkField() = default;

void omFieldLinkField::fromJson(const QJsonObject &json)
{
    readInt(json, "olfid", olfid);
    readInt(json, "fidlo", fidlo);
    readText(json, "p_out", p_out);
}

QJsonObject omFieldLinkField::toJson() const
{
    QJsonObject json = commonJson();
    // The two ids count only as a pair.
    if (olfid != -1 && fidlo != -1) {
        json.insert(QLatin1String("olfid"), olfid);
        json.insert(QLatin1String("fidlo"), fidlo);
    }
    if (!p_out.isEmpty())
        json.insert(QLatin1String("p_out"), p_out);
    return json;
}

void omFieldLinkField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "olfid", olfid);
    readInt(e, "fidlo", fidlo);
    readText(e, "p_out", p_out);
}

QString omFieldLinkField::toXml() const
{
    QString out = commonXml();
    // As in toJson, an olfid of 5 with fidlo still at -1 writes neither attribute, while p_out
    // goes out on its own.
    if (olfid != -1 && fidlo != -1)
        out += QStringLiteral(" olfid=\"%1\" fidlo=\"%2\"").arg(QString::number(olfid), QString::number(fidlo));
    if (!p_out.isEmpty())
        out += attr("p_out", p_out);
    return out + QLatin1String("/>");
}
