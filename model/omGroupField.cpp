/*
 * Carries the four texts of a type 31 field between the object and its JSON or XML form. All four
 * are handled alike, under their member names and without Base64, and the writers put them after
 * the common members.
 */
#include "omGroupField.h"

#include <QDomElement>

omGroupField::omGroupField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Group;
}

omGroupField::~omGroupField() = default;

void omGroupField::fromJson(const QJsonObject &json)
{
    readText(json, "col", col);
    readText(json, "cnd_bg", cnd_bg);
    readText(json, "cnd_bl", cnd_bl);
    readText(json, "cnd_hd", cnd_hd);
}

QJsonObject omGroupField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr);
    // An empty text is left out, so the output does not tell a text that was set to empty from one
    // that was never set.
    if (!col.isEmpty())
        json.insert(QLatin1String("col"), col);
    if (!cnd_bg.isEmpty())
        json.insert(QLatin1String("cnd_bg"), cnd_bg);
    if (!cnd_bl.isEmpty())
        json.insert(QLatin1String("cnd_bl"), cnd_bl);
    if (!cnd_hd.isEmpty())
        json.insert(QLatin1String("cnd_hd"), cnd_hd);
    return json;
}

void omGroupField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readText(e, "col", col);
    readText(e, "cnd_bg", cnd_bg);
    readText(e, "cnd_bl", cnd_bl);
    readText(e, "cnd_hd", cnd_hd);
}

QString omGroupField::toXml() const
{
    QString out = commonXml(CK_Pr);
    if (!col.isEmpty())
        out += attr("col", col);
    if (!cnd_bg.isEmpty())
        out += attr("cnd_bg", cnd_bg);
    if (!cnd_bl.isEmpty())
        out += attr("cnd_bl", cnd_bl);
    if (!cnd_hd.isEmpty())
        out += attr("cnd_hd", cnd_hd);
    return out + QLatin1String("/>");
}
