/*
 * Carries a choice field between its members and JSON or one XML element. The choices travel as
 * one text joined by commas, plain in JSON and base64 in the element. In both forms a nonzero f
 * decides whether fini and p_in are written, and the readers take those two only when "f" is
 * present. The two forms use the name "ini" for different members.
 */
#include "omRadioField.h"

#include <QDomElement>

omRadioField::omRadioField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Radio;
}

omRadioField::~omRadioField() = default;

void omRadioField::fromJson(const QJsonObject &json)
{
    // Empty parts stay: a missing "var" is one empty choice.
    var = jsonText(json.value(QLatin1String("var"))).split(QLatin1Char(','));
    readInt(json, "v", v);
    readInt(json, "stl", stl);
    readText(json, "ini", ini);
    // toJson leaves "f" out when it is zero, and fini and p_in go with it, so without the key
    // there is nothing to read for them.
    if (json.contains(QLatin1String("f"))) {
        readInt(json, "f", f);
        readText(json, "fini", fini);
        readText(json, "p_in", p_in);
    }
    readText(json, "p_out", p_out);
    readText(json, "copy", copy);
}

QJsonObject omRadioField::toJson() const
{
    QJsonObject json = commonJson();
    json.insert(QLatin1String("var"), var.join(QLatin1Char(',')));
    json.insert(QLatin1String("v"), v);
    json.insert(QLatin1String("stl"), stl);
    if (!ini.isEmpty())
        json.insert(QLatin1String("ini"), ini);
    if (f != 0) {
        json.insert(QLatin1String("f"), f);
        // fini is written beside f even when empty, unlike p_in.
        json.insert(QLatin1String("fini"), fini);
        if (!p_in.isEmpty())
            json.insert(QLatin1String("p_in"), p_in);
    }
    if (!p_out.isEmpty())
        json.insert(QLatin1String("p_out"), p_out);
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omRadioField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    // The whole joined list was encoded as one text, so decoding comes before splitting. Empty
    // parts stay here too: "a,,b" gives three choices, the middle one empty.
    var = decodedIfBase64(e.attribute(QStringLiteral("var"))).split(QLatin1Char(','));
    readInt(e, "v", v);
    readInt(e, "stl", stl);
    if (e.hasAttribute(QStringLiteral("f"))) {
        readInt(e, "f", f);
        // The element's "ini" carries fini; the JSON "ini" has no attribute.
        readText(e, "ini", fini);
        fini = decodedIfBase64(fini);
        readText(e, "p_in", p_in);
    }
    readText(e, "p_out", p_out);
    readText(e, "copy", copy);
}

QString omRadioField::toXml() const
{
    QString out = commonXml();
    out += attr("var", toBase64(var.join(QLatin1Char(','))));
    out += QStringLiteral(" v=\"%1\" stl=\"%2\"").arg(QString::number(v), QString::number(stl));
    if (f != 0) {
        out += attr("f", f);
        // This is fini under the name "ini", as fromXml expects; the member ini is not written
        // here.
        out += attr("ini", toBase64(fini));
        if (!p_in.isEmpty())
            out += attr("p_in", p_in);
    }
    if (!p_out.isEmpty())
        out += attr("p_out", p_out);
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
