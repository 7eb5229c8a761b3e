/*
 * Carries a line of text between its members and JSON or one XML element. The value of sub decides
 * which other members take part: at 2, mask, regex, unq and afit are neither read nor written, and
 * at 6, afit and f are not. The same tests stand in both readers and both writers and have to
 * change together. In the element def, mask and regex are base64; in JSON they are plain.
 */
#include "omStringField.h"

#include <QDomElement>

omStringField::omStringField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_String;
}

omStringField::~omStringField() = default;

void omStringField::fromJson(const QJsonObject &json)
{
    readText(json, "def", def);
    // sub has to be read before the tests below, which otherwise would go by its old value.
    readInt(json, "sub", sub);
    if (sub != 2) {
        readText(json, "mask", mask);
        readText(json, "regex", regex);
        // Being present is what counts, not the value: "unq": false still sets unq. The writers
        // therefore leave the key out when it is off.
        unq = json.contains(QLatin1String("unq"));
        if (sub != 6)
            afit = json.contains(QLatin1String("afit"));
    }
    const QJsonValue width = json.value(QLatin1String("cw"));
    // Only the low 16 bits are kept, so 65537 becomes 1, and 65536 becomes 0, which toJson then
    // leaves out.
    if (!width.isUndefined())
        cw = quint16(jsonInt(width) & 0xFFFF);
    if (sub != 6)
        readInt(json, "f", f);
    readText(json, "copy", copy);
}

QJsonObject omStringField::toJson() const
{
    QJsonObject json = commonJson();
    json.insert(QLatin1String("sub"), sub);
    if (sub != 6 && f != 0)
        json.insert(QLatin1String("f"), f);
    if (!def.isEmpty())
        json.insert(QLatin1String("def"), def);
    if (sub != 2 && sub != 6 && afit)
        json.insert(QLatin1String("afit"), true);
    if (sub != 2 && !mask.isEmpty())
        json.insert(QLatin1String("mask"), mask);
    if (sub != 2 && !regex.isEmpty())
        json.insert(QLatin1String("regex"), regex);
    // The text "1" here and the true for afit are equally good to fromJson, which looks only for
    // the key.
    if (sub != 2 && unq)
        json.insert(QLatin1String("unq"), QStringLiteral("1"));
    if (cw != 0)
        json.insert(QLatin1String("cw"), int(cw));
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omStringField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    if (e.hasAttribute(QStringLiteral("def")))
        def = decodedIfBase64(e.attribute(QStringLiteral("def")));
    readInt(e, "sub", sub);
    if (sub != 2) {
        // The writer always encodes these two, so the reader always decodes.
        if (e.hasAttribute(QStringLiteral("mask")))
            mask = fromBase64(e.attribute(QStringLiteral("mask")));
        if (e.hasAttribute(QStringLiteral("regex")))
            regex = fromBase64(e.attribute(QStringLiteral("regex")));
        unq = e.hasAttribute(QStringLiteral("unq"));
        if (sub != 6)
            afit = e.hasAttribute(QStringLiteral("afit"));
    }
    if (e.hasAttribute(QStringLiteral("cw"))) {
        bool ok = false;
        const ushort width = e.attribute(QStringLiteral("cw")).toUShort(&ok, 10);
        // A text that is no number or does not fit 16 bits gives 0: "65537" ends as 0 here, where
        // fromJson would make it 1.
        cw = ok ? width : 0;
    }
    if (sub != 6)
        readInt(e, "f", f);
    readText(e, "copy", copy);
}

QString omStringField::toXml() const
{
    QString out = commonXml();
    out += attr("sub", sub);
    if (sub != 6 && f != 0)
        out += attr("f", f);
    if (!def.isEmpty())
        out += attr("def", toBase64(def));
    if (sub != 2 && sub != 6 && afit)
        out += QLatin1String(" afit=\"1\"");
    if (sub != 2 && !mask.isEmpty())
        out += attr("mask", toBase64(mask));
    if (sub != 2 && !regex.isEmpty())
        out += attr("regex", toBase64(regex));
    if (sub != 2 && unq)
        out += QLatin1String(" unq=\"1\"");
    if (cw != 0)
        out += attr("cw", int(cw));
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
