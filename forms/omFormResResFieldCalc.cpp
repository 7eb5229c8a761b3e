/*
 * Copies, reads and writes one calculation item and takes names and conditions out of its texts.
 * readCalc() serves both formats and insists on the three ids; the XML pair then adds Base64 for
 * cond, which JSON carries as plain text.
 */
#include "omFormResResFieldCalc.h"

#include "Util.h"
#include "omFormSource.h"
#include "omFormText.h"

omFormResResFieldCalc::omFormResResFieldCalc(QObject *parent) : QObject(parent) {}

omFormResResFieldCalc::omFormResResFieldCalc(const omFormResResFieldCalc &other)
    : QObject(), oid(other.oid), lfid(other.lfid), sfid(other.sfid), plus(other.plus),
      cond(other.cond), date_f(other.date_f)
{
}

omFormResResFieldCalc &omFormResResFieldCalc::operator=(const omFormResResFieldCalc &other)
{
    oid = other.oid;
    lfid = other.lfid;
    sfid = other.sfid;
    plus = other.plus;
    cond = other.cond;
    date_f = other.date_f;
    return *this;
}

QJsonObject omFormResResFieldCalc::toJson() const
{
    QJsonObject o;
    o.insert("oid", oid);
    o.insert("lfid", lfid);
    o.insert("sfid", sfid);
    if (plus)
        o.insert("plus", 1);
    if (!cond.isEmpty())
        o.insert("cond", cond);
    if (!date_f.isEmpty())
        o.insert("date_f", date_f);
    return o;
}

// Fills the item as it goes, so after false some ids may already be set and the caller should
// discard it.
static bool readCalc(omFormResResFieldCalc &c, const omFormSource &s)
{
    if (!s.has("oid"))
        return false;
    c.oid = s.number("oid");
    if (!s.has("lfid"))
        return false;
    c.lfid = s.number("lfid");
    if (!s.has("sfid"))
        return false;
    c.sfid = s.number("sfid");
    // A missing key means false here, although a new item starts with true, so the writers must
    // write "plus" whenever it is set.
    c.plus = s.has("plus");
    s.take("cond", c.cond);
    s.take("date_f", c.date_f);
    return true;
}

bool omFormResResFieldCalc::fromJson(const QJsonObject &o)
{
    return readCalc(*this, omFormSource(o));
}

bool omFormResResFieldCalc::fromXml(const QDomNode &node)
{
    if (!readCalc(*this, omFormSource(node)))
        return false;
    // Decodes only what looks like Base64, so a condition stored as plain text is kept as it is.
    if (Util::isBase64(cond))
        cond = Util::fromBase64(cond);
    return true;
}

QString omFormResResFieldCalc::toXml() const
{
    QString x = QStringLiteral("<S oid=\"%1\" lfid=\"%2\" sfid=\"%3\" ")
                    .arg(QString::number(oid), QString::number(lfid), QString::number(sfid));
    if (plus)
        x += QStringLiteral("plus=\"1\" ");
    if (!cond.isEmpty())
        x += QStringLiteral("cond=\"%1\" ").arg(Util::toBase64(cond));
    if (!date_f.isEmpty())
        x += QStringLiteral("date_f=\"%1\" ").arg(omFormText::esc(date_f));
    return x + QStringLiteral("/>");
}

// Each complete pair overwrites the name found before. For "[a][b]" the first pass gives a and
// moves pos to 3, the second gives b; for "[a][b" the open bracket ends the loop and a remains.
// Without a complete pair the result is empty.
QString omFormResResFieldCalc::dateFieldName() const
{
    QString name;
    int pos = 0;
    while (pos < date_f.size()) {
        const int open = date_f.indexOf(QLatin1Char('['), pos);
        if (open < 0)
            break;
        const int close = date_f.indexOf(QLatin1Char(']'), open);
        if (close < 0)
            break;
        name = date_f.mid(open + 1, close - open - 1);
        pos = close + 1;
    }
    return name;
}

QStringList omFormResResFieldCalc::conditionList() const
{
    return omFormText::splitConditionList(cond);
}
