/*
 * Loads and saves the Composite setting. JSON and XML share one read, while saving is split:
 * toJson goes through write, and toXml builds its text by hand with encoded formulas.
 */
#include "omFormLinkCompositeField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"
#include "Util.h"

omFormLinkCompositeField::omFormLinkCompositeField(int id_) : omFormLinkField(id_)
{
    t = Enums::FT_Composite;
    init();
}

omFormLinkCompositeField::omFormLinkCompositeField(const omFormLinkCompositeField &other)
    : omFormLinkField(other), c_oid(other.c_oid),
      fla(other.fla),
      post_fla(other.post_fla)
{
}

// The value -1 for c_oid and empty texts mean not set, and both savers leave such values out.
void omFormLinkCompositeField::init()
{
    c_oid = -1;
    fla = QString();
    post_fla = QString();
}

void omFormLinkCompositeField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    c_oid = s.number("c_oid", -1);
    s.take("fla", fla);
    s.take("post_fla", post_fla);
    // Only the XML text carries the formulas encoded, so JSON values are taken as they stand. XML
    // text that isBase64 rejects is also kept as read.
    if (s.isXml()) {
        if (Util::isBase64(fla))
            fla = Util::fromBase64(fla);
        if (Util::isBase64(post_fla))
            post_fla = Util::fromBase64(post_fla);
    }
}

void omFormLinkCompositeField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormLinkCompositeField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

void omFormLinkCompositeField::write(omFormSink &s) const
{
    if (f != 0)
        s.number("f", f);
    if (c_oid != -1)
        s.number("c_oid", c_oid);
    if (!fla.isEmpty())
        s.text("fla", fla);
    if (!post_fla.isEmpty())
        s.text("post_fla", post_fla);
}

QJsonObject omFormLinkCompositeField::toJson() const
{
    omFormSink s(false);
    // The head has to be assigned before write runs, because assigning it afterwards would replace
    // everything write has inserted.
    s.json() = jsonHead();
    write(s);
    return s.json();
}

QString omFormLinkCompositeField::toXml() const
{
    QString x = QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t));
    if (l)
        x += QStringLiteral(" l=\"1\" ");
    if (f != 0)
        x += QStringLiteral(" f=\"%1\" ").arg(f);
    if (c_oid != -1)
        x += QStringLiteral(" c_oid=\"%1\" ").arg(c_oid);
    if (!fla.isEmpty())
        x += QStringLiteral(" fla=\"%1\" ").arg(Util::toBase64(fla));
    if (!post_fla.isEmpty())
        x += QStringLiteral(" post_fla=\"%1\" ").arg(Util::toBase64(post_fla));
    return x + QStringLiteral("/>");
}
