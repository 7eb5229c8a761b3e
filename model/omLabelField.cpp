#include "omLabelField.h"

#include <QDomElement>

omLabelField::omLabelField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Label;
    d = 2;
    // The element text carries a label's name as Base64, and the structure
    // readers hand the name over as they found it.
    this->n = decodedIfBase64(this->n);
}

omLabelField::~omLabelField() = default;

void omLabelField::fromJson(const QJsonObject &json)
{
    readText(json, "col", col);
}

QJsonObject omLabelField::toJson() const
{
    QJsonObject json = commonJson(CK_Pr | CK_Gr | CK_Sl);
    if (!col.isEmpty())
        json.insert(QLatin1String("col"), col);
    return json;
}

void omLabelField::fromXml(const QDomNode &node)
{
    readText(node.toElement(), "col", col);
}

QString omLabelField::toXml() const
{
    QString out = xmlHead() + attr("n", toBase64(n)) + commonXmlTail(CK_Pr | CK_Gr);
    if (!col.isEmpty())
        out += attr("col", col);
    if (sl)
        out += QLatin1String(" sl=\"1\"");
    return out + QLatin1String("/>");
}
