/*
 * Builds forms of the right subclass from JSON or XML and keeps the values they share. The static
 * readers pull out kind, id, oid and name, let create() choose the class, then hand the same
 * element to the new object's virtual fromJson() or fromXml() for the rest. A subclass such as
 * omFormBal in turn calls the common read and write helpers, with flags for the optional keys its
 * format has. The XML helpers yield pieces of one start tag, which the caller joins in order and
 * closes.
 */
#include "omForm.h"

#include "omField.h"
#include "omFormBal.h"
#include "omFormEmailNotify.h"
#include "omFormHtml.h"
#include "omFormLink.h"
#include "omFormRes.h"
#include "omFormSMS.h"
#include "omFormText.h"
#include "omObject.h"

using namespace omFormText;

omForm::omForm() = default;

// An id of -1 counts as not given and becomes 1, the member's default; other ids, 0 included, are
// kept.
omForm::omForm(int id_, const QString &n_, int oid_)
    : id(id_ == -1 ? 1 : id_), n(n_), oid(oid_)
{
}

// QObject cannot be copied, so that base starts fresh and the copy has no parent.
omForm::omForm(const omForm &other)
    : QObject(), t(other.t), id(other.id), n(other.n), oid(other.oid), pr(other.pr), g(other.g),
      hrc(other.hrc), lp(other.lp), m_ownsParts(false)
{
}

omForm &omForm::operator=(const omForm &other)
{
    // m_ownsParts is left alone here, because only the subclass knows which parts it keeps;
    // omFormBal sets it after this call.
    if (this != &other) {
        t = other.t;
        id = other.id;
        n = other.n;
        oid = other.oid;
        pr = other.pr;
        g = other.g;
        hrc = other.hrc;
        lp = other.lp;
    }
    return *this;
}

omForm::~omForm() = default;

omForm *omForm::create(int kind, int id, const QString &name, int oid)
{
    switch (kind) {
    case Enums::FM_Link: return new omFormLink(id, name, oid);
    case Enums::FM_Res: return new omFormRes(id, name, oid);
    case Enums::FM_Bal: return new omFormBal(id, name, oid);
    case Enums::FM_Html: return new omFormHtml(id, name);
    case Enums::FM_SMS: return new omFormSMS(id, name, oid);
    case Enums::FM_EmailNotify: return new omFormEmailNotify(id, name, oid);
    default: return nullptr;
    }
}

QList<omForm *> omForm::readFormList(const QJsonArray &vf)
{
    QList<omForm *> forms;
    for (const QJsonValue &v : vf) {
        if (omForm *form = fromStructureItem(v.toObject()))
            forms.append(form);
    }
    return forms;
}

omForm *omForm::fromStructureItem(const QJsonObject &o)
{
    const int kind = has(o, "t") ? omField::jsonInt(o.value("t")) : -1;
    const int id = has(o, "id") ? omField::jsonInt(o.value("id")) : -1;
    const int oid = has(o, "oid") ? omField::jsonInt(o.value("oid")) : -1;
    const QString name = omField::jsonText(o.value("n"));
    // -1 stands for a missing key, so an explicit -1 is refused too, while an id of 0 passes. A
    // missing oid is no obstacle and stays -1.
    if (kind == -1 || id == -1 || name.isEmpty())
        return nullptr;
    omForm *form = create(kind, id, name, oid);
    if (form)
        form->fromJson(o);
    return form;
}

omForm *omForm::fromXmlElement(const QDomNode &element)
{
    const int kind = attrInt(element, "t", -1);
    const int id = attrInt(element, "id", -1);
    const int oid = attrInt(element, "oid", -1);
    const QString name = attr(element, "n");
    if (kind == -1 || id == -1 || name.isEmpty())
        return nullptr;
    omForm *form = create(kind, id, name, oid);
    if (form)
        form->fromXml(element);
    return form;
}

void omForm::fromJson(const QJsonObject &) {}

QJsonObject omForm::toJson() const { return QJsonObject(); }

void omForm::fromXml(const QDomNode &) {}

QString omForm::toXml() const { return QString(); }

QString omForm::fullName() const { return pr + n; }

QString omForm::folderName() const
{
    const QString name = fullName();
    return omObject::isSafeFolderName(name) ? name : QString();
}

void omForm::writeCommonJson(QJsonObject &o, bool withOid, bool withLp, bool withHrc) const
{
    o.insert("t", t);
    o.insert("id", id);
    o.insert("n", n);
    if (withOid)
        o.insert("oid", oid);
    if (withLp)
        o.insert("lp", lp);
    if (!pr.isEmpty())
        o.insert("pr", pr);
    if (!g.isEmpty())
        o.insert("g", g);
    // Written only when true, because the readers take the presence of the key as the value.
    if (withHrc && hrc)
        o.insert("hrc", 1);
}

void omForm::readCommonJson(const QJsonObject &o, bool withLp, bool withHrc)
{
    // A missing pr, g or lp leaves the member as it was, but a missing hrc sets it to false.
    if (has(o, "pr"))
        pr = omField::jsonText(o.value("pr"));
    if (has(o, "g"))
        g = omField::jsonText(o.value("g"));
    if (withLp && has(o, "lp"))
        lp = o.value("lp").toBool();
    if (withHrc)
        hrc = has(o, "hrc");
}

void omForm::readCommonXml(const QDomNode &node, bool withLp, bool withHrc)
{
    if (hasAttr(node, "pr"))
        pr = attr(node, "pr");
    if (hasAttr(node, "g"))
        g = attr(node, "g");
    if (withLp && hasAttr(node, "lp"))
        lp = attrInt(node, "lp") != 0;
    if (withHrc)
        hrc = hasAttr(node, "hrc");
}

QString omForm::xmlHead() const
{
    // One arg() call fills the four markers in a single pass. With chained calls, a name
    // containing "%4" would have the oid put into it.
    return QStringLiteral("<FR t=\"%1\" id=\"%2\" n=\"%3\" oid=\"%4\" ")
        .arg(QString::number(t), QString::number(id), esc(n), QString::number(oid));
}

QString omForm::commonXmlTail(bool withHrc) const
{
    QString s;
    // Each piece ends with a space, so further attributes can be appended directly.
    if (!pr.isEmpty())
        s += QStringLiteral("pr=\"%1\" ").arg(esc(pr));
    if (!g.isEmpty())
        s += QStringLiteral("g=\"%1\" ").arg(esc(g));
    if (withHrc && hrc)
        s += QStringLiteral("hrc=\"1\" ");
    return s;
}
