/*
 * Carries a period's four own values between its members and JSON or one XML element. The key
 * names are the same in both forms, and none of the texts is encoded, so a key added to one reader
 * needs its match in the writer of that form.
 */
#include "omPeriodField.h"

#include <QDomElement>

omPeriodField::omPeriodField(int id, const QString &n)
    : omField(id, n)
{
    t = Enums::FT_Period;
}

omPeriodField::~omPeriodField() = default;

void omPeriodField::fromJson(const QJsonObject &json)
{
    readText(json, "df1", df1);
    readText(json, "df2", df2);
    readInt(json, "perd", perd);
    readText(json, "neg", neg);
}

QJsonObject omPeriodField::toJson() const
{
    QJsonObject json = commonJson();
    if (!df1.isEmpty())
        json.insert(QLatin1String("df1"), df1);
    if (!df2.isEmpty())
        json.insert(QLatin1String("df2"), df2);
    // perd is written even at its starting value of 1, while the texts are left out when empty.
    json.insert(QLatin1String("perd"), perd);
    if (!neg.isEmpty())
        json.insert(QLatin1String("neg"), neg);
    return json;
}

void omPeriodField::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    readText(e, "df1", df1);
    readText(e, "df2", df2);
    readInt(e, "perd", perd);
    readText(e, "neg", neg);
}

QString omPeriodField::toXml() const
{
    QString out = commonXml();
    if (!df1.isEmpty())
        out += attr("df1", df1);
    if (!df2.isEmpty())
        out += attr("df2", df2);
    out += attr("perd", perd);
    if (!neg.isEmpty())
        out += attr("neg", neg);
    // commonXml() leaves the element open, so attributes have to be added before this closing.
    return out + QLatin1String("/>");
}
