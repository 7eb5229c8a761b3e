/*
 * Reads and writes the setting of a radio field, which adds the text `fini` to the common values.
 * `fini` belongs to `f`: with `f` at 0 neither is written and "fini" is not read.
 */
#include "omFormEmailRadioField.h"

#include "omFieldType.h"
#include "omFormSource.h"
#include "omFormText.h"

omFormEmailRadioField::omFormEmailRadioField(int id_) : omFormEmailField(Enums::FT_Radio)
{
    id = id_;
}

omFormEmailRadioField::omFormEmailRadioField(const omFormEmailRadioField &other)
    : omFormEmailField(other), fini(other.fini)
{
}

void omFormEmailRadioField::read(const omFormSource &s)
{
    l = s.has("l");
    // Reading `f` first matters, as the test below uses the new number.
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormEmailRadioField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailRadioField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormEmailRadioField::toJson() const
{
    QJsonObject o = jsonHead();
    if (f != 0) {
        o.insert("f", f);
        if (!fini.isEmpty())
            o.insert("fini", fini);
    }
    return o;
}

QString omFormEmailRadioField::toXml() const
{
    QString x = QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t));
    if (l)
        x += QStringLiteral("l=\"1\" ");
    if (f != 0) {
        x += QStringLiteral("f=\"%1\" ").arg(f);
        // Only `fini` needs escaping; the other attributes are numbers.
        if (!fini.isEmpty())
            x += QStringLiteral("fini=\"%1\" ").arg(omFormText::esc(fini));
    }
    return x + QStringLiteral("/>");
}
