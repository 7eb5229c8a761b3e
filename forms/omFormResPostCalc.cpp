#include "omFormResPostCalc.h"

#include "omCalcField.h"
#include "omFormSource.h"
#include "omFormText.h"

omFormResPostCalc::omFormResPostCalc(QObject *parent) : QObject(parent) {}

omFormResPostCalc::omFormResPostCalc(const omFormResPostCalc &other)
    : QObject(), id(other.id), n(other.n), pr(other.pr), tot(other.tot), dec(other.dec), fla(other.fla)
{
}

omFormResPostCalc &omFormResPostCalc::operator=(const omFormResPostCalc &other)
{
    id = other.id;
    n = other.n;
    pr = other.pr;
    tot = other.tot;
    dec = other.dec;
    fla = other.fla;
    return *this;
}

QJsonObject omFormResPostCalc::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("n", n);
    if (!pr.isEmpty())
        o.insert("pr", pr);
    if (dec != 0)
        o.insert("dec", dec);
    if (tot != 0)
        o.insert("tot", tot);
    if (!fla.isEmpty())
        o.insert("fla", fla);
    return o;
}

static bool readPostCalc(omFormResPostCalc &c, const omFormSource &s)
{
    if (!s.has("id"))
        return false;
    c.id = s.number("id");
    if (!s.has("n"))
        return false;
    c.n = s.text("n");
    s.take("pr", c.pr);
    s.take("dec", c.dec);
    c.tot = s.number("tot", 0);
    s.take("fla", c.fla);
    return true;
}

bool omFormResPostCalc::fromJson(const QJsonObject &o) { return readPostCalc(*this, omFormSource(o)); }

bool omFormResPostCalc::fromXml(const QDomNode &node) { return readPostCalc(*this, omFormSource(node)); }

QString omFormResPostCalc::toXml() const
{
    using omFormText::esc;
    QString x = QStringLiteral("<PC id=\"%1\" n=\"%2\" ").arg(QString::number(id), esc(n));
    if (!pr.isEmpty())
        x += QStringLiteral("pr=\"%1\" ").arg(esc(pr));
    if (dec != 0)
        x += QStringLiteral("dec=\"%1\" ").arg(dec);
    if (tot != 0)
        x += QStringLiteral("tot=\"%1\" ").arg(tot);
    if (!fla.isEmpty())
        x += QStringLiteral("fla=\"%1\" ").arg(esc(fla));
    return x + QStringLiteral("/>");
}

QStringList omFormResPostCalc::formulaFieldNames() const { return omCalcField::fieldNamesIn(fla); }
