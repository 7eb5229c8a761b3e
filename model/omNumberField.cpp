/*
 * Reads and writes a type 2 field, where ni decides which further member counts: niv for 0,
 * max_dep for 1, neither for other values. Both readers therefore take ni before they branch, and
 * both writers follow the same split.
 */
#include "omNumberField.h"

#include <QDomElement>

omNumberField::omNumberField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Number;
}

omNumberField::~omNumberField() = default;

void omNumberField::fromJson(const QJsonObject &json)
{
    readInt(json, "dec", dec);
    readInt(json, "ni", ni);
    if (ni == 0) {
        const QJsonValue v = json.value(QLatin1String("niv"));
        // An absent niv keeps the present value, but one that is there and is not a JSON number,
        // such as the string "5", gives 0.0.
        if (!v.isUndefined())
            niv = v.isDouble() ? v.toDouble() : 0.0;
    } else if (ni == 1) {
        readInt(json, "max_dep", max_dep);
    }
    readText(json, "suf", suf);
    readText(json, "copy", copy);
}

QJsonObject omNumberField::toJson() const
{
    QJsonObject json = commonJson();
    if (dec != 0)
        json.insert(QLatin1String("dec"), dec);
    // niv goes out even at 0.0, while ni itself is written only when it is not 0; output without
    // ni thus stands for ni 0.
    if (ni == 0)
        json.insert(QLatin1String("niv"), niv);
    if (ni != 0)
        json.insert(QLatin1String("ni"), ni);
    if (ni == 1 && max_dep != -1)
        json.insert(QLatin1String("max_dep"), max_dep);
    if (!suf.isEmpty())
        json.insert(QLatin1String("suf"), suf);
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omNumberField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "dec", dec);
    readInt(e, "ni", ni);
    if (ni == 0) {
        if (e.hasAttribute(QStringLiteral("niv"))) {
            bool ok = false;
            const double v = e.attribute(QStringLiteral("niv")).toDouble(&ok);
            niv = ok ? v : 0.0;
        }
    } else if (ni == 1) {
        readInt(e, "max_dep", max_dep);
    }
    readText(e, "suf", suf);
    readText(e, "copy", copy);
}

QString omNumberField::toXml() const
{
    QString out = commonXml();
    if (dec != 0)
        out += attr("dec", dec);
    if (ni == 0) {
        // With dec up to 6 the 'g' format drops trailing zeros, so 2.5 gives 2.5; with dec 8 it
        // gives 2.50000000.
        const QString value = dec <= 6 ? QString::number(niv, 'g', 6) : QString::number(niv, 'f', qMin(dec, maxDecimals));
        out += attr("niv", value);
    }
    if (ni != 0)
        out += attr("ni", ni);
    if (ni == 1 && max_dep != -1)
        out += attr("max_dep", max_dep);
    if (!suf.isEmpty())
        out += attr("suf", suf);
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
