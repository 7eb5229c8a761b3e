/*
 * Carries a child link's values to and from JSON and XML. One readChild() serves both formats
 * through omFormSource, but each format has its own writer, so a new member has to be added in
 * three places.
 */
#include "omFormChild.h"

#include "omFormSource.h"
#include "omFormText.h"

omFormChild::omFormChild(const omFormChild &other)
    : QObject(), n(other.n), c_oid(other.c_oid), rel(other.rel), ctrl(other.ctrl),
      goto_(other.goto_), d_oid(other.d_oid), don_coid(other.don_coid), df_oid(other.df_oid)
{
}

QJsonObject omFormChild::toJson() const
{
    QJsonObject o;
    o.insert("n", n);
    o.insert("c_oid", c_oid);
    o.insert("rel", rel);
    if (ctrl)
        o.insert("ctrl", 1);
    if (goto_ != -1)
        o.insert("goto", goto_);
    // With d_oid at -1 the other two are dropped as well, even if they hold values.
    if (d_oid != -1) {
        o.insert("d_oid", d_oid);
        o.insert("don_coid", don_coid);
        o.insert("df_oid", df_oid);
    }
    return o;
}

static void readChild(omFormChild &c, const omFormSource &s)
{
    s.take("n", c.n);
    s.take("c_oid", c.c_oid);
    s.take("rel", c.rel);
    // Set from the presence of the key, so a missing key switches it off; the writers therefore
    // omit it when false.
    c.ctrl = s.has("ctrl");
    s.take("goto", c.goto_);
    s.take("d_oid", c.d_oid);
    s.take("don_coid", c.don_coid);
    s.take("df_oid", c.df_oid);
}

void omFormChild::fromJson(const QJsonObject &o) { readChild(*this, omFormSource(o)); }

void omFormChild::fromXml(const QDomNode &node) { readChild(*this, omFormSource(node)); }

QString omFormChild::toXml() const
{
    // The values go in with one pass, so a "%2" inside the name stays as it is.
    QString x = QStringLiteral("<C n=\"%1\" c_oid=\"%2\" rel=\"%3\" ")
                    .arg(omFormText::esc(n), QString::number(c_oid), QString::number(rel));
    if (ctrl)
        x += QStringLiteral("ctrl=\"1\" ");
    if (goto_ != -1)
        x += QStringLiteral("goto=\"%1\" ").arg(goto_);
    if (d_oid != -1)
        x += QStringLiteral("d_oid=\"%1\" don_coid=\"%2\" df_oid=\"%3\"")
                 .arg(QString::number(d_oid), QString::number(don_coid), QString::number(df_oid));
    return x + QStringLiteral("/>");
}
