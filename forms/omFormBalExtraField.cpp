/*
 * Holds one extra column and converts it to and from JSON, and to XML.
 */
#include "omFormBalExtraField.h"

#include "omField.h"
#include "omFormText.h"

omFormBalExtraField::omFormBalExtraField(int t_, int id_, const QString &h_) : id(id_), t(t_), h(h_) {}

// The QObject base starts fresh, so the copy has no parent.
omFormBalExtraField::omFormBalExtraField(const omFormBalExtraField &other)
    : QObject(), id(other.id), t(other.t), h(other.h)
{
}

QJsonObject omFormBalExtraField::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("t", t);
    o.insert("h", h);
    return o;
}

// A missing key keeps the present value, which for a column made by the balance form's reader is
// the one passed to the constructor.
void omFormBalExtraField::fromJson(const QJsonObject &o)
{
    using omFormText::has;
    if (has(o, "id"))
        id = omField::jsonInt(o.value("id"));
    if (has(o, "t"))
        t = omField::jsonInt(o.value("t"));
    if (has(o, "h"))
        h = omField::jsonText(o.value("h"));
}

void omFormBalExtraField::fromXml(const QDomNode &) {}

QString omFormBalExtraField::toXml() const
{
    return QStringLiteral("<F id=\"%1\" t=\"%2\" h=\"%3\" />")
        .arg(QString::number(id), QString::number(t), omFormText::esc(h));
}
