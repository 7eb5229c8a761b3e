/*
 * Carries a text message field between its members and JSON or one XML element, with the same key
 * names in both. The two texts are left out when empty and the four numbers when they are -1, the
 * value the class starts them with, so a new field writes none of its own keys.
 */
#include "omSMSField.h"

#include <QDomElement>

omSMSField::omSMSField(int id, const QString &n)
    : omField(id, n)
{
    // These three members belong to omField, so they cannot stand in the initializer list; set
    // here, they replace whatever the base constructor gave them.
    t = Enums::FT_SMS;
    d = 2;
    f = 0;
}

omSMSField::~omSMSField() = default;

void omSMSField::fromJson(const QJsonObject &json)
{
    readText(json, "rp", rp);
    readText(json, "rg", rg);
    readInt(json, "ttf", ttf);
    readInt(json, "dateFid", dateFid);
    readInt(json, "timeFid", timeFid);
    readInt(json, "resFid", resFid);
}

QJsonObject omSMSField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr | CK_Gr);
    if (!rp.isEmpty())
        json.insert(QLatin1String("rp"), rp);
    if (!rg.isEmpty())
        json.insert(QLatin1String("rg"), rg);
    // Only -1 counts as unset: a ttf of 0 is written as 0. The three numbers below follow the same
    // rule.
    if (ttf != -1)
        json.insert(QLatin1String("ttf"), ttf);
    if (dateFid != -1)
        json.insert(QLatin1String("dateFid"), dateFid);
    if (timeFid != -1)
        json.insert(QLatin1String("timeFid"), timeFid);
    if (resFid != -1)
        json.insert(QLatin1String("resFid"), resFid);
    return json;
}

void omSMSField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readText(e, "rp", rp);
    readText(e, "rg", rg);
    readInt(e, "ttf", ttf);
    readInt(e, "dateFid", dateFid);
    readInt(e, "timeFid", timeFid);
    readInt(e, "resFid", resFid);
}

QString omSMSField::toXml() const
{
    QString out = commonXml(CK_Gr);
    if (!rp.isEmpty())
        out += attr("rp", rp);
    if (!rg.isEmpty())
        out += attr("rg", rg);
    if (ttf != -1)
        out += attr("ttf", ttf);
    if (dateFid != -1)
        out += attr("dateFid", dateFid);
    if (timeFid != -1)
        out += attr("timeFid", timeFid);
    if (resFid != -1)
        out += attr("resFid", resFid);
    return out + QLatin1String("/>");
}
