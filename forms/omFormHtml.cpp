/*
 * Moves a page text and its number `v` in and out of JSON, and the text in and out of XML, next to
 * the common form values that omForm reads and writes.
 */
#include "omFormHtml.h"

#include "omField.h"
#include "Util.h"
#include "omFormText.h"

using namespace omFormText;

omFormHtml::omFormHtml()
{
    t = Enums::FM_Html;
}

omFormHtml::omFormHtml(int id_, const QString &n_) : omForm(id_, n_, -1)
{
    t = Enums::FM_Html;
}

omFormHtml::omFormHtml(const omFormHtml &other) : omForm(other), v(other.v), src(other.src)
{
    oid = -1;
}

omFormHtml &omFormHtml::operator=(const omFormHtml &other)
{
    omForm::operator=(other);
    // The base assignment may have brought in another `oid`, so it is reset afterwards.
    oid = -1;
    v = other.v;
    src = other.src;
    return *this;
}

void omFormHtml::fromJson(const QJsonObject &o)
{
    readCommonJson(o, false, false);
    if (has(o, "src"))
        src = omField::jsonText(o.value("src"));
    if (has(o, "v"))
        v = omField::jsonInt(o.value("v"));
}

QJsonObject omFormHtml::toJson() const
{
    QJsonObject o;
    writeCommonJson(o, false, false, false);
    o.insert("v", v);
    if (!src.isEmpty())
        o.insert("src", src);
    return o;
}

void omFormHtml::fromXml(const QDomNode &node)
{
    readCommonXml(node, false, false);
    if (hasAttr(node, "src"))
        src = attr(node, "src");
    // Text that is not Base64 is kept as it stands, so an unencoded page can be read too.
    if (Util::isBase64(src))
        src = Util::fromBase64(src);
}

QString omFormHtml::toXml() const
{
    QString x = QStringLiteral("<FR t=\"%1\" id=\"%2\" n=\"%3\" ")
                    .arg(QString::number(t), QString::number(id), esc(n));
    x += commonXmlTail(false);
    // Base64 has no quotes or angle brackets, so the text needs no escaping here.
    if (!src.isEmpty())
        x += QStringLiteral("src=\"%1\" ").arg(Util::toBase64(src));
    return x + QStringLiteral("></FR>");
}
