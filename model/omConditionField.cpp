/*
 * Reads and writes a condition whose remaining settings depend on et: 1 brings ass_to and ass_val,
 * 2 brings b_m, and other values bring none. The readers therefore take et before they branch on
 * it. The condition text is "cond" in JSON and "fla" in the element text.
 */
#include "omConditionField.h"

#include <QDomElement>

omConditionField::omConditionField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Condition;
}

omConditionField::~omConditionField() = default;

void omConditionField::fromJson(const QJsonObject &json)
{
    readText(json, "cond", cond);
    // A missing key keeps the current value, but a present one counts as true only if it is the
    // JSON boolean true; the number 1 gives false.
    const QJsonValue active = json.value(QLatin1String("a"));
    if (!active.isUndefined())
        a = active.isBool() && active.toBool();
    readInt(json, "et", et);
    // The settings of the other kinds of `et` are not read.
    if (et == 1) {
        // Unlike readInt and readText, this clears the member when the key is missing.
        ass_to = jsonText(json.value(QLatin1String("ass_to")));
        ass_val = jsonText(json.value(QLatin1String("ass_val")));
    } else if (et == 2) {
        b_m = jsonText(json.value(QLatin1String("b_m")));
    }
}

QJsonObject omConditionField::toJson() const
{
    // Of the optional common keys only "pr" is written; gr, tip and sl do not reach the JSON.
    QJsonObject json = commonJson(CK_Pr);
    json.insert(QLatin1String("a"), a);
    if (!cond.isEmpty())
        json.insert(QLatin1String("cond"), cond);
    json.insert(QLatin1String("et"), et);
    if (et == 1) {
        json.insert(QLatin1String("ass_to"), ass_to);
        json.insert(QLatin1String("ass_val"), ass_val);
    } else if (et == 2) {
        json.insert(QLatin1String("b_m"), b_m);
    }
    return json;
}

void omConditionField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    // The condition text travels as the attribute "fla".
    readText(e, "fla", cond);
    cond = decodedIfBase64(cond);
    if (e.hasAttribute(QStringLiteral("a")))
        a = xmlInt(e, QStringLiteral("a")) != 0;
    readInt(e, "et", et);
    if (et == 1) {
        ass_to = e.attribute(QStringLiteral("ass_to"));
        ass_val = e.attribute(QStringLiteral("ass_val"));
    } else if (et == 2) {
        b_m = e.attribute(QStringLiteral("b_m"));
    }
}

QString omConditionField::toXml() const
{
    // The mask 0 leaves out all optional attributes, "pr" included.
    QString out = commonXml(0);
    // Only false is written, since a new field starts with true and fromXml keeps that when the
    // attribute is missing.
    if (!a)
        out += QLatin1String(" a=\"0\"");
    if (!cond.isEmpty())
        out += attr("fla", toBase64(cond));
    out += attr("et", et);
    if (et == 1) {
        out += attr("ass_to", ass_to);
        out += attr("ass_val", ass_val);
    } else if (et == 2) {
        out += attr("b_m", b_m);
    }
    return out + QLatin1String("/>");
}
