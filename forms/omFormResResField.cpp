/*
 * Copies, reads and writes a result column together with its calculation items. The readers take
 * the head first and give up if it is incomplete, then create items as Qt children of the column
 * and keep those that read well. Plain copies share the item pointers, while clone() makes new
 * items.
 */
#include "omFormResResField.h"

#include "omFormResResFieldCalc.h"
#include "omFormSource.h"
#include "omFormText.h"

#include <QJsonArray>

omFormResResField::omFormResResField(QObject *parent) : QObject(parent) {}

// Copies only the pointers in calcs: the items stay children of their own column, so this copy
// must not be used after that column is gone.
omFormResResField::omFormResResField(const omFormResResField &other)
    : QObject(), id(other.id), n(other.n), pr(other.pr), l(other.l), tot(other.tot), dec(other.dec),
      calcs(other.calcs), cd(other.cd), cp(other.cp)
{
}

omFormResResField &omFormResResField::operator=(const omFormResResField &other)
{
    id = other.id;
    n = other.n;
    pr = other.pr;
    l = other.l;
    tot = other.tot;
    dec = other.dec;
    calcs = other.calcs;
    cd = other.cd;
    cp = other.cp;
    return *this;
}

omFormResResField *omFormResResField::clone(const omFormResResField &source)
{
    auto *column = new omFormResResField;
    column->id = source.id;
    column->n = source.n;
    column->pr = source.pr;
    column->dec = source.dec;
    column->l = source.l;
    column->tot = source.tot;
    column->cd = source.cd;
    column->cp = source.cp;
    for (const omFormResResFieldCalc *calc : source.calcs) {
        auto *copy = new omFormResResFieldCalc(*calc);
        // The copied item has no parent yet; without this the new column would not delete it.
        copy->setParent(column);
        column->calcs.append(copy);
    }
    return column;
}

QJsonObject omFormResResField::toJson() const
{
    QJsonObject o = omFormText::namedHeadJson(id, n, pr, dec);
    if (l)
        o.insert("l", 1);
    if (tot != 0)
        o.insert("tot", tot);
    o.insert("cd", cd);
    o.insert("cp", cp);
    QJsonArray ca;
    for (const omFormResResFieldCalc *calc : calcs)
        ca.append(calc->toJson());
    o.insert("CA", ca);
    return o;
}

bool omFormResResField::fromJson(const QJsonObject &o)
{
    const omFormSource s(o);
    // The keys both readers share; `l` and the items differ between them.
    if (!omFormText::readNamedHead(s, id, n, pr, dec))
        return false;
    // In JSON the presence of the key decides, matching toJson(), which leaves it out when false.
    l = s.has("l");
    tot = s.number("tot", 0);
    s.take("cd", cd);
    s.take("cp", cp);
    const QJsonArray ca = o.value("CA").toArray();
    for (const QJsonValue &v : ca) {
        // The parent is set at once, so a kept item is freed with the column; deleting a rejected
        // one also removes it from the column's children.
        auto *calc = new omFormResResFieldCalc(this);
        if (calc->fromJson(v.toObject()))
            calcs.append(calc);
        else
            delete calc;
    }
    return true;
}

bool omFormResResField::fromXml(const QDomNode &node)
{
    const omFormSource s(node);
    if (!omFormText::readNamedHead(s, id, n, pr, dec))
        return false;
    // In XML a missing "l" means true and "0" means false, the reverse of the JSON rule for a
    // missing key.
    l = s.has("l") ? s.number("l") != 0 : true;
    tot = s.number("tot", 0);
    s.take("cd", cd);
    s.take("cp", cp);
    const QDomElement ca = node.firstChildElement("CA");
    for (QDomNode e = ca.firstChild(); !e.isNull(); e = e.nextSibling()) {
        auto *calc = new omFormResResFieldCalc(this);
        if (calc->fromXml(e))
            calcs.append(calc);
        else
            delete calc;
    }
    return true;
}

QString omFormResResField::toXml() const
{
    QString x = omFormText::namedHeadXml(QStringLiteral("C"), id, n, pr, dec);
    // Writes the 0 too, since fromXml() would read a missing "l" as true.
    x += l ? QStringLiteral("l=\"1\" ") : QStringLiteral("l=\"0\" ");
    if (tot != 0)
        x += QStringLiteral("tot=\"%1\" ").arg(tot);
    x += QStringLiteral("cd=\"%1\" cp=\"%2\" >").arg(QString::number(cd), QString::number(cp));
    x += QStringLiteral("<CA>");
    for (const omFormResResFieldCalc *calc : calcs)
        x += calc->toXml();
    return x + QStringLiteral("</CA></C>");
}
