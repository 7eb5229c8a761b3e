/*
 * Reads and writes a field whose choices are stored as one comma-separated text. The key "f" acts
 * as a switch in both formats: "ini" and "logic" are written only when it is not 0 and read only
 * when it is present.
 */
#include "omCombiField.h"

#include <QDomElement>

omCombiField::omCombiField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Combi;
}

omCombiField::~omCombiField() = default;

void omCombiField::fromJson(const QJsonObject &json)
{
    // Empty parts are dropped, so "a,,b" gives the two choices a and b. A missing key empties the
    // list.
    var = jsonText(json.value(QLatin1String("var"))).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (json.contains(QLatin1String("f"))) {
        readInt(json, "f", f);
        readText(json, "ini", ini);
        // Once "f" is present, a missing "logic" gives false, not the member's initial true; a
        // number does so too.
        const QJsonValue l = json.value(QLatin1String("logic"));
        logic = l.isBool() && l.toBool();
    }
}

QJsonObject omCombiField::toJson() const
{
    QJsonObject json = commonJson();
    json.insert(QLatin1String("var"), var.join(QLatin1Char(',')));
    if (f != 0) {
        json.insert(QLatin1String("f"), f);
        json.insert(QLatin1String("ini"), ini);
        json.insert(QLatin1String("logic"), logic);
    }
    return json;
}

void omCombiField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    var = decodedIfBase64(e.attribute(QStringLiteral("var")))
              .split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!e.hasAttribute(QStringLiteral("f")))
        return;
    readInt(e, "f", f);
    readText(e, "ini", ini);
    ini = decodedIfBase64(ini);
    // Here the attribute's presence means true, whatever its value, which is why toXml leaves it
    // out for false.
    logic = e.hasAttribute(QStringLiteral("logic"));
}

QString omCombiField::toXml() const
{
    QString out = commonXml();
    out += attr("var", toBase64(var.join(QLatin1Char(','))));
    if (f != 0) {
        out += attr("f", f);
        out += attr("ini", toBase64(ini));
        if (logic)
            out += QLatin1String(" logic=\"1\"");
    }
    return out + QLatin1String("/>");
}
