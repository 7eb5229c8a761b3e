/*
 * Copies, reads and writes one post calculation. Both readers share readPostCalc(), so JSON and
 * XML follow the same rules, and the writers leave out a tot of 0 and an empty formula.
 */
#include "omFormResPostCalc.h"

#include "omCalcField.h"
#include "omFormSource.h"
#include "omFormText.h"

omFormResPostCalc::omFormResPostCalc(QObject *parent) : QObject(parent) {}

// QObject cannot be copied, so the base is built anew and the copy starts without a parent.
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
    QJsonObject o = omFormText::namedHeadJson(id, n, pr, dec);
    if (tot != 0)
        o.insert("tot", tot);
    if (!fla.isEmpty())
        o.insert("fla", fla);
    return o;
}

// Stops at a bad head before touching tot and fla, so after false the object may be half filled
// and should be dropped.
static bool readPostCalc(omFormResPostCalc &c, const omFormSource &s)
{
    if (!omFormText::readNamedHead(s, c.id, c.n, c.pr, c.dec))
        return false;
    c.tot = s.number("tot", 0);
    s.take("fla", c.fla);
    return true;
}

bool omFormResPostCalc::fromJson(const QJsonObject &o) { return readPostCalc(*this, omFormSource(o)); }

bool omFormResPostCalc::fromXml(const QDomNode &node) { return readPostCalc(*this, omFormSource(node)); }

QString omFormResPostCalc::toXml() const
{
    using omFormText::esc;
    QString x = omFormText::namedHeadXml(QStringLiteral("PC"), id, n, pr, dec);
    if (tot != 0)
        x += QStringLiteral("tot=\"%1\" ").arg(tot);
    // The formula goes through esc() because it may hold characters such as quotes or "<" that
    // would break the attribute.
    if (!fla.isEmpty())
        x += QStringLiteral("fla=\"%1\" ").arg(esc(fla));
    return x + QStringLiteral("/>");
}

QStringList omFormResPostCalc::formulaFieldNames() const { return omCalcField::fieldNamesIn(fla); }
