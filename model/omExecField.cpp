/*
 * Reads and writes the settings of an action field. The mode is written even when it is 0, lc only
 * when it is not, and cons as a mark whose presence means true.
 */
#include "omExecField.h"

#include <QDomElement>

omExecField::omExecField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Exec;
    // Replaces the base default of 1 with the 2 that the common readers also assume when "d" is
    // missing.
    d = 2;
    f = 0;
}

omExecField::~omExecField() = default;

void omExecField::fromJson(const QJsonObject &json)
{
    readInt(json, "lc", lc);
    cons = json.contains(QLatin1String("cons"));
    readInt(json, "mode", mode);
}

QJsonObject omExecField::toJson() const
{
    // The tip is the one optional common key this kind leaves out.
    QJsonObject json = commonJson(CK_Pr | CK_Gr | CK_Sl);
    if (lc != 0)
        json.insert(QLatin1String("lc"), lc);
    if (cons)
        json.insert(QLatin1String("cons"), 1);
    json.insert(QLatin1String("mode"), mode);
    return json;
}

void omExecField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "lc", lc);
    cons = e.hasAttribute(QStringLiteral("cons"));
    readInt(e, "mode", mode);
}

QString omExecField::toXml() const
{
    QString out = commonXml(CK_Pr | CK_Gr | CK_Sl);
    if (lc != 0)
        out += attr("lc", lc);
    if (cons)
        out += QLatin1String(" cons=\"1\"");
    out += attr("mode", mode);
    return out + QLatin1String("/>");
}
