/*
 * Moves a colour rule between its members and JSON or one XML element. Both writers start from the
 * common part and add col and fla, each left out when empty; fla is plain in JSON and base64 in
 * the element.
 */
#include "omPaintField.h"

#include <QDomElement>

omPaintField::omPaintField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Paint;
}

omPaintField::~omPaintField() = default;

void omPaintField::fromJson(const QJsonObject &json)
{
    readText(json, "col", col);
    readText(json, "fla", fla);
}

QJsonObject omPaintField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr | CK_Tip);
    if (!col.isEmpty())
        json.insert(QLatin1String("col"), col);
    if (!fla.isEmpty())
        json.insert(QLatin1String("fla"), fla);
    return json;
}

void omPaintField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readText(e, "col", col);
    // The older single condition: read, never written.
    if (e.hasAttribute(QStringLiteral("fid"))) {
        readInt(e, "fid", fid);
        // cond and val are looked at only beside a "fid".
        readInt(e, "cond", cond);
        readText(e, "val", val);
    }
    readText(e, "fla", fla);
    // toXml encodes fla, so it is decoded here; left as it is, the next write would encode it
    // twice.
    fla = decodedIfBase64(fla);
}

QString omPaintField::toXml() const
{
    QString out = commonXml(CK_Pr | CK_Tip);
    if (!col.isEmpty())
        out += attr("col", col);
    if (!fla.isEmpty())
        out += attr("fla", toBase64(fla));
    return out + QLatin1String("/>");
}
