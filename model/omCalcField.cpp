/*
 * Reads and writes the settings of a formula field as structure JSON and as element text, and
 * lists the field names its formula holds. Both writers start from the common part built by
 * omField and add the own keys; both readers handle own keys only. The formula is plain text in
 * JSON but Base64 in the element text.
 */
#include "omCalcField.h"

#include <QDomElement>

omCalcField::omCalcField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Calc;
}

omCalcField::~omCalcField() = default;

void omCalcField::fromJson(const QJsonObject &json)
{
    readInt(json, "res", res);
    readInt(json, "dec", dec);
    readText(json, "suf", suf);
    readText(json, "fla", fla);
    // Presence alone counts: a key with the value 0 or false still sets the flag, and a missing
    // key clears it, while the keys above keep the member when missing.
    sc = json.contains(QLatin1String("sc"));
}

QJsonObject omCalcField::toJson() const
{
    QJsonObject json = commonJson();
    json.insert(QLatin1String("res"), res);
    // The decimals count only for a numeric result.
    if (res == 1 && dec != 0)
        json.insert(QLatin1String("dec"), dec);
    if (!suf.isEmpty())
        json.insert(QLatin1String("suf"), suf);
    if (!fla.isEmpty())
        json.insert(QLatin1String("fla"), fla);
    if (sc)
        json.insert(QLatin1String("sc"), 1);
    return json;
}

void omCalcField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "res", res);
    readInt(e, "dec", dec);
    readText(e, "suf", suf);
    readText(e, "fla", fla);
    // Plain text passes through unchanged, so both an encoded and an unencoded formula can be
    // read.
    fla = decodedIfBase64(fla);
    sc = e.hasAttribute(QStringLiteral("sc"));
}

QString omCalcField::toXml() const
{
    QString out = commonXml();
    out += attr("res", res);
    if (res == 1 && dec != 0)
        out += attr("dec", dec);
    if (!suf.isEmpty())
        out += attr("suf", suf);
    if (!fla.isEmpty())
        out += attr("fla", toBase64(fla));
    if (sc)
        out += QLatin1String(" sc=\"1\"");
    return out + QLatin1String("/>");
}

QStringList omCalcField::formulaFieldNames() const { return fieldNamesIn(fla); }

QStringList omCalcField::fieldNamesIn(const QString &fla)
{
    // For "[a]+[b]*[a]+[sum(c)]" the scan collects a, b, a, sum(c); the duplicate a goes, then
    // sum(c) for its parenthesis, which leaves a, b. A "[" without a later "]" ends the scan, and
    // the names found before it are kept.
    QStringList names;
    int pos = 0;
    while (pos < fla.size()) {
        const int open = fla.indexOf(QLatin1Char('['), pos);
        if (open < 0)
            break;
        const int close = fla.indexOf(QLatin1Char(']'), open);
        if (close < 0)
            break;
        names.append(fla.mid(open + 1, close - open - 1));
        pos = close + 1;
    }
    names.removeDuplicates();
    QStringList result;
    for (const QString &name : qAsConst(names)) {
        // A bracketed function call is no field name.
        if (!name.contains(QLatin1Char('(')))
            result.append(name);
    }
    return result;
}
