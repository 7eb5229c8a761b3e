/*
 * Holds a link form with its field settings and child entries, and reads and writes it as JSON and
 * XML. Both readers go the same way: common values, `readValues`, then `readField` to make each
 * setting, which afterwards reads its own values; children are read last. The writers send each
 * setting through `fieldJson` or `fieldXml`, which treat the first one specially. Copy constructor
 * and assignment share the setting and child pointers, with `m_ownsParts` telling whether this
 * form deletes them, while `deepCopy` makes new ones that the form owns.
 */
#include "omFormLink.h"

#include "omFieldType.h"
#include "omFormChild.h"
#include "omFormLinkFLinkField.h"
#include "omFormLinkField.h"
#include "omFormSource.h"
#include "omFormText.h"

#include <QJsonArray>
#include <memory>

using namespace omFormText;

omFormLink::omFormLink()
{
    t = Enums::FM_Link;
}

omFormLink::omFormLink(int id_, const QString &n_, int oid_) : omForm(id_, n_, oid_)
{
    t = Enums::FM_Link;
}

omFormLink::omFormLink(const omFormLink &other) : omForm(other)
{
    copyValues(other);
    fields = other.fields;
    children = other.children;
}

omFormLink &omFormLink::operator=(const omFormLink &other)
{
    if (this != &other) {
        bool kept = dropUnshared(fields, other.fields);
        // The call stands left of `||` so that it runs even when `kept` is already true; the other
        // way round the children would be passed over. Both calls need the old lists, so they
        // precede the assignments.
        kept = dropUnshared(children, other.children) || kept;
        omForm::operator=(other);
        copyValues(other);
        fields = other.fields;
        children = other.children;
        m_ownsParts = kept;
    }
    return *this;
}

omFormLink::~omFormLink()
{
    releaseParts();
}

void omFormLink::releaseParts()
{
    // The lists are emptied either way; with `m_ownsParts` false the objects themselves live on.
    if (m_ownsParts) {
        qDeleteAll(fields);
        qDeleteAll(children);
    }
    fields.clear();
    children.clear();
}

void omFormLink::copyValues(const omFormLink &o)
{
    view = o.view;
    btn = o.btn;
    tabs = o.tabs;
    etabs = o.etabs;
    tsd = o.tsd;
    tt = o.tt;
    cfid = o.cfid;
    rfid = o.rfid;
    vfid = o.vfid;
    sc = o.sc;
    sr = o.sr;
    ec = o.ec;
    er = o.er;
    gv = o.gv;
}

void omFormLink::deepCopy(const omFormLink &source)
{
    // On itself, the release below would empty the very lists to be copied.
    if (this == &source)
        return;
    releaseParts();
    omForm::operator=(source);
    copyValues(source);
    // Everything appended below is newly made, so this form has to delete it.
    m_ownsParts = true;
    for (const omFormLinkField *field : source.fields) {
        // A setting that cannot be cloned is left out, so the copy can have fewer fields than the
        // source.
        if (omFormLinkField *copy = omFormLinkField::clone(field))
            fields.append(copy);
    }
    for (const omFormChild *child : source.children)
        children.append(new omFormChild(*child));
}

QList<omFormLinkField *> omFormLink::fieldsOfType(int type) const
{
    QList<omFormLinkField *> list;
    for (omFormLinkField *field : fields) {
        if (field->t == type)
            list.append(field);
    }
    return list;
}

// The result follows the order of `fields`, not that of `types`, and its pointers are the form's
// own settings, not copies.
QList<omFormLinkField *> omFormLink::fieldsOfTypes(const QList<int> &types) const
{
    QList<omFormLinkField *> list;
    for (omFormLinkField *field : fields) {
        if (types.contains(field->t))
            list.append(field);
    }
    return list;
}

omFormLinkField *omFormLink::fieldById(int fid) const
{
    for (omFormLinkField *field : fields) {
        if (field->id == fid)
            return field;
    }
    return nullptr;
}

omFormChild *omFormLink::childByObjectId(int objectId) const
{
    for (omFormChild *child : children) {
        if (child->c_oid == objectId)
            return child;
    }
    return nullptr;
}

// Makes a setting from the "id" and "t" of an entry; the caller fills it and adds it to the form.
// Null, for a missing number or an unknown kind, tells the caller to skip the entry.
static omFormLinkField *readField(const omFormSource &s)
{
    const int fid = s.number("id", -1);
    const int type = s.number("t", -1);
    if (fid == -1 || type == -1)
        return nullptr;
    omFormLinkField *field = omFormLinkField::create(type, fid);
    if (!field)
        return nullptr;
    if (field->t == Enums::FT_FieldLink) {
        const int it = s.number("it", -1);
        // The inner setting gets the same field id, and it is installed here so that it is in
        // place when the caller reads the entry's values.
        if (it != -1)
            static_cast<omFormLinkFLinkField *>(field)->setInner(omFormLinkField::create(it, fid));
    }
    return field;
}

void omFormLink::readValues(const omFormSource &s)
{
    if (s.has("btn"))
        btn = parseIntList(s.text("btn"), false);
    if (s.has("etabs"))
        etabs = parseIntList(s.text("etabs"), true);
    if (s.has("tabs"))
        tabs = parseIntList(s.text("tabs"), true);
    s.take("tsd", tsd);
    s.take("view", view);
    s.take("tt", tt);
    s.take("cfid", cfid);
    s.take("rfid", rfid);
    s.take("vfid", vfid);
    // These flags go by presence, not value, and a missing key clears them. The writers therefore
    // must leave a false flag out: a written 0 would be read back as set.
    sc = s.has("sc");
    sr = s.has("sr");
    ec = s.has("ec");
    er = s.has("er");
    gv = s.has("gv");
}

void omFormLink::fromJson(const QJsonObject &o)
{
    readCommonJson(o, true, true);
    readValues(omFormSource(o));
    const QJsonArray ff = o.value("FF").toArray();
    for (const QJsonValue &v : ff) {
        const QJsonObject e = v.toObject();
        if (omFormLinkField *field = readField(omFormSource(e))) {
            field->fromJson(e);
            fields.append(field);
        }
    }
    const QJsonArray cc = o.value("CC").toArray();
    for (const QJsonValue &v : cc) {
        // Every entry becomes a child, with no check such as `readField` makes for fields.
        auto *child = new omFormChild;
        child->fromJson(v.toObject());
        children.append(child);
    }
}

void omFormLink::fromXml(const QDomNode &node)
{
    readCommonXml(node, true, true);
    readValues(omFormSource(node));
    const QDomElement ff = node.firstChildElement("FF");
    if (ff.isNull())
        return;
    for (QDomNode e = ff.firstChild(); !e.isNull(); e = e.nextSibling()) {
        if (omFormLinkField *field = readField(omFormSource(e))) {
            field->fromXml(e);
            fields.append(field);
        }
    }
    const QDomElement cc = node.firstChildElement("CC");
    // Without "CC" the element is null, its first child is null too, and the loop does not run.
    for (QDomNode e = cc.firstChild(); !e.isNull(); e = e.nextSibling()) {
        auto *child = new omFormChild;
        child->fromXml(e);
        children.append(child);
    }
}

QJsonObject omFormLink::fieldJson(int index) const
{
    if (index != 0)
        return fields.at(index)->toJson();
    // The flag is raised on a clone, so the form's own setting keeps the value it was read with.
    // The setting is written unchanged if no clone can be made. `index` must lie within the list.
    std::unique_ptr<omFormLinkField> first(omFormLinkField::clone(fields.at(0)));
    if (!first)
        return fields.at(0)->toJson();
    first->l = true;
    return first->toJson();
}

QString omFormLink::fieldXml(int index) const
{
    if (index != 0)
        return fields.at(index)->toXml();
    std::unique_ptr<omFormLinkField> first(omFormLinkField::clone(fields.at(0)));
    if (!first)
        return fields.at(0)->toXml();
    first->l = true;
    return first->toXml();
}

QJsonObject omFormLink::toJson() const
{
    QJsonObject o;
    writeCommonJson(o, true, true, true);
    o.insert("btn", joinIntList(btn));
    o.insert("etabs", joinIntList(etabs));
    o.insert("tabs", joinIntList(tabs));
    if (!tsd.isEmpty())
        o.insert("tsd", tsd);
    o.insert("view", view);
    o.insert("tt", tt);
    if (cfid != -1)
        o.insert("cfid", cfid);
    if (rfid != -1)
        o.insert("rfid", rfid);
    if (vfid != -1)
        o.insert("vfid", vfid);
    if (sc)
        o.insert("sc", true);
    if (sr)
        o.insert("sr", true);
    if (ec)
        o.insert("ec", true);
    if (er)
        o.insert("er", true);
    if (gv)
        o.insert("gv", true);
    QJsonArray ff;
    for (int i = 0; i < fields.size(); ++i)
        ff.append(fieldJson(i));
    o.insert("FF", ff);
    if (!children.isEmpty()) {
        QJsonArray cc;
        for (const omFormChild *child : children)
            cc.append(child->toJson());
        o.insert("CC", cc);
    }
    return o;
}

QString omFormLink::toXml() const
{
    // All places are filled by one `arg` call, so a "%1" inside the name is not taken for a place
    // to fill.
    QString x = QStringLiteral("<FR t=\"%1\" id=\"%2\" n=\"%3\" oid=\"%4\" lp=\"%5\" ")
                    .arg(QString::number(t), QString::number(id), esc(n), QString::number(oid),
                         lp ? QStringLiteral("1") : QStringLiteral("0"));
    x += commonXmlTail(true);
    x += QStringLiteral("btn=\"%1\" etabs=\"%2\" tabs=\"%3\" ")
             .arg(joinIntList(btn), joinIntList(etabs), joinIntList(tabs));
    if (!tsd.isEmpty())
        x += QStringLiteral("tsd=\"%1\" ").arg(esc(tsd));
    x += QStringLiteral("view=\"%1\" ").arg(view);
    x += QStringLiteral("tt=\"%1\" ").arg(tt);
    if (cfid != -1)
        x += QStringLiteral("cfid=\"%1\" ").arg(cfid);
    if (rfid != -1)
        x += QStringLiteral("rfid=\"%1\" ").arg(rfid);
    if (vfid != -1)
        x += QStringLiteral("vfid=\"%1\" ").arg(vfid);
    if (sc)
        x += QStringLiteral("sc=\"1\" ");
    if (sr)
        x += QStringLiteral("sr=\"1\" ");
    if (ec)
        x += QStringLiteral("ec=\"1\" ");
    if (er)
        x += QStringLiteral("er=\"1\" ");
    if (gv)
        x += QStringLiteral("gv=\"1\" ");
    // This is written even with no fields, because `fromXml` stops before "CC" when "FF" is
    // missing.
    x += QStringLiteral("><FF>");
    for (int i = 0; i < fields.size(); ++i)
        x += fieldXml(i);
    x += QStringLiteral("</FF>");
    if (!children.isEmpty()) {
        x += QStringLiteral("<CC>");
        for (const omFormChild *child : children)
            x += child->toXml();
        x += QStringLiteral("</CC>");
    }
    return x + QStringLiteral("</FR>");
}
