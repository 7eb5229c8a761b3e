/*
 * Reads and writes the members of a type 10 field. In the writers two members bring others with
 * them: f brings ini and p_in, oid brings def. The XML form carries def and ini as Base64, the
 * JSON form as they are.
 */
#include "omObjLinkField.h"

#include <QDomElement>

omObjLinkField::omObjLinkField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_ObjLink;
}

omObjLinkField::~omObjLinkField() = default;

void omObjLinkField::fromJson(const QJsonObject &json)
{
    readInt(json, "oid", oid);
    // Presence alone counts, so "in_link": 0 or false also reads as true; the writers must
    // therefore leave the name out when in_link is false.
    in_link = json.contains(QLatin1String("in_link"));
    readText(json, "def", def);
    readInt(json, "bl_fid", bl_fid);
    // Without f in the input, ini and p_in are passed over and keep their values, even if the
    // input has them.
    if (json.contains(QLatin1String("f"))) {
        readInt(json, "f", f);
        readText(json, "ini", ini);
        readText(json, "p_in", p_in);
    }
    readText(json, "p_out", p_out);
    readText(json, "copy", copy);
}

QJsonObject omObjLinkField::toJson() const
{
    QJsonObject json = commonJson();
    if (f != 0) {
        json.insert(QLatin1String("f"), f);
        json.insert(QLatin1String("ini"), ini);
        if (!p_in.isEmpty())
            json.insert(QLatin1String("p_in"), p_in);
    }
    if (!p_out.isEmpty())
        json.insert(QLatin1String("p_out"), p_out);
    if (in_link)
        json.insert(QLatin1String("in_link"), 1);
    if (oid != -1) {
        // def goes along with oid even when it is empty, and without an oid it is not written at
        // all.
        json.insert(QLatin1String("oid"), oid);
        json.insert(QLatin1String("def"), def);
    }
    if (bl_fid != -1)
        json.insert(QLatin1String("bl_fid"), bl_fid);
    if (!copy.isEmpty())
        json.insert(QLatin1String("copy"), copy);
    return json;
}

void omObjLinkField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readInt(e, "oid", oid);
    in_link = e.hasAttribute(QStringLiteral("in_link"));
    readText(e, "def", def);
    def = decodedIfBase64(def);
    readInt(e, "bl_fid", bl_fid);
    if (e.hasAttribute(QStringLiteral("f"))) {
        readInt(e, "f", f);
        readText(e, "ini", ini);
        ini = decodedIfBase64(ini);
        readText(e, "p_in", p_in);
    }
    readText(e, "p_out", p_out);
    readText(e, "copy", copy);
}

QString omObjLinkField::toXml() const
{
    QString out = commonXml();
    if (f != 0) {
        out += attr("f", f);
        // ini accompanies a non-zero f even when empty, p_in only when it has text.
        out += attr("ini", toBase64(ini));
        if (!p_in.isEmpty())
            out += attr("p_in", p_in);
    }
    if (!p_out.isEmpty())
        out += attr("p_out", p_out);
    if (in_link)
        out += QLatin1String(" in_link=\"1\"");
    if (oid != -1)
        out += QStringLiteral(" oid=\"%1\" def=\"%2\"").arg(QString::number(oid), toBase64(def));
    if (bl_fid != -1)
        out += attr("bl_fid", bl_fid);
    if (!copy.isEmpty())
        out += attr("copy", copy);
    return out + QLatin1String("/>");
}
