/*
 * Carries a time field between its members and JSON or one XML element. The bounds are turned into
 * texts and back with the one format from Str, so readers and writers agree. The value of v
 * selects one more member: ivl at 2, list at 3, neither otherwise. ini travels in JSON only.
 */
#include "omTimeField.h"

#include "Str.h"

#include <QDomElement>

omTimeField::omTimeField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Time;
}

omTimeField::~omTimeField() = default;

void omTimeField::fromJson(const QJsonObject &json)
{
    readInt(json, "f", f);
    // v is read ahead of the test at the end, which picks ivl or list by it.
    readInt(json, "v", v);
    const QJsonValue from = json.value(QLatin1String("min"));
    // Without the key the bound keeps its value, 00:00 in a new field. A text that does not fit
    // the format gives an invalid QTime instead, which toJson writes as an empty text.
    if (!from.isUndefined())
        min = QTime::fromString(jsonText(from), Str::fmtHHmm());
    const QJsonValue to = json.value(QLatin1String("max"));
    if (!to.isUndefined())
        max = QTime::fromString(jsonText(to), Str::fmtHHmm());
    const QJsonValue initial = json.value(QLatin1String("ini"));
    // An initial text of blanks alone becomes empty here, and toJson then leaves it out.
    if (!initial.isUndefined())
        ini = jsonText(initial).trimmed();
    if (v == 2) {
        readInt(json, "ivl", ivl);
    } else if (v == 3) {
        const QJsonValue times = json.value(QLatin1String("list"));
        // Empty parts are dropped, so "0800,,1200" gives two entries and an empty text gives an
        // empty list.
        if (!times.isUndefined())
            list = jsonText(times).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
}

QJsonObject omTimeField::toJson() const
{
    QJsonObject json = commonJson();
    if (f != 0)
        json.insert(QLatin1String("f"), f);
    json.insert(QLatin1String("v"), v);
    // Both bounds are written even when they still span the whole day from 00:00 to 23:59.
    json.insert(QLatin1String("min"), min.toString(Str::fmtHHmm()));
    json.insert(QLatin1String("max"), max.toString(Str::fmtHHmm()));
    if (!ini.isEmpty())
        json.insert(QLatin1String("ini"), ini);
    if (v == 2)
        json.insert(QLatin1String("ivl"), ivl);
    else if (v == 3)
        json.insert(QLatin1String("list"), list.join(QLatin1Char(',')));
    return json;
}

void omTimeField::fromXml(const QDomNode &node)
{
    // The element form carries no "ini".
    const QDomElement e = node.toElement();
    readInt(e, "f", f);
    readInt(e, "v", v);
    if (e.hasAttribute(QStringLiteral("min")))
        min = QTime::fromString(e.attribute(QStringLiteral("min")), Str::fmtHHmm());
    if (e.hasAttribute(QStringLiteral("max")))
        max = QTime::fromString(e.attribute(QStringLiteral("max")), Str::fmtHHmm());
    if (v == 2) {
        readInt(e, "ivl", ivl);
    } else if (v == 3 && e.hasAttribute(QStringLiteral("list"))) {
        // The list is plain text in the element, not base64, so it is split as it stands.
        list = e.attribute(QStringLiteral("list")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
}

QString omTimeField::toXml() const
{
    QString out = commonXml();
    if (f != 0)
        out += attr("f", f);
    out += attr("v", v);
    out += QStringLiteral(" min=\"%1\" max=\"%2\"")
               .arg(min.toString(Str::fmtHHmm()), max.toString(Str::fmtHHmm()));
    if (v == 2)
        out += attr("ivl", ivl);
    else if (v == 3)
        out += attr("list", list.join(QLatin1Char(',')));
    return out + QLatin1String("/>");
}
