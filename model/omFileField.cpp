/*
 * Reads and writes a type 22 field, whose one own value in both forms is the inherited f.
 */
#include "omFileField.h"

#include <QDomElement>

omFileField::omFileField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_File;
}

omFileField::~omFileField() = default;

void omFileField::fromJson(const QJsonObject &json)
{
    readInt(json, "f", f);
}

QJsonObject omFileField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr | CK_Sl);
    // A zero f is left out here and in toXml, so the output does not tell 0 from a value never
    // set.
    if (f != 0)
        json.insert(QLatin1String("f"), f);
    return json;
}

void omFileField::fromXml(const QDomNode &node)
{
    readInt(node.toElement(), "f", f);
}

QString omFileField::toXml() const
{
    QString out = commonXml(CK_Pr | CK_Tip | CK_Sl);
    if (f != 0)
        out += attr("f", f);
    return out + QLatin1String("/>");
}
