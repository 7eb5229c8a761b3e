/*
 * Reads, holds, copies and writes a balance form. Both readers take the common values first, then
 * the headings through an omFormSource, then the FF, BOO and FIF groups, turning each usable entry
 * into a heap object kept in one of three lists. The writers go through the same groups in the
 * same order, with an omFormSink collecting the headings for either format. m_ownsParts decides
 * whether assignment and destruction delete the listed objects.
 */
#include "omFormBal.h"

#include "omField.h"
#include "Translator.h"
#include "omFormBalExtraField.h"
#include "omFormBalField.h"
#include "omFormBalObj.h"
#include "omFormSink.h"
#include "omFormSource.h"
#include "omFormText.h"

#include <QJsonArray>

using namespace omFormText;

// The headings are looked up on each call and not kept, so defaults and comparisons use the
// translation in force at that moment.
static QString trOperation() { return Translator::translate(QStringLiteral("Operation")); }
static QString trDate() { return Translator::translate(QStringLiteral("Date")); }
static QString trIncome() { return Translator::translate(QStringLiteral("Income")); }
static QString trExpense() { return Translator::translate(QStringLiteral("Expense")); }
static QString trBalance() { return Translator::translate(QStringLiteral("Balance")); }

omFormBal::omFormBal()
{
    t = Enums::FM_Bal;
    setDefaultHeadings();
}

omFormBal::omFormBal(int id_, const QString &n_, int oid_) : omForm(id_, n_, oid_)
{
    t = Enums::FM_Bal;
    setDefaultHeadings();
}

// Only the pointers in the lists are copied, so both forms refer to the same parts; the base copy
// constructor has already marked this one as not owning them.
omFormBal::omFormBal(const omFormBal &other) : omForm(other)
{
    copyValues(other);
    extraFields = other.extraFields;
    balObjs = other.balObjs;
    fields = other.fields;
}

omFormBal &omFormBal::operator=(const omFormBal &other)
{
    if (this != &other) {
        // Must run before the lists and m_ownsParts change, since it needs the old values to
        // decide what to delete. In the next two lines the call stands left of ||, so it runs even
        // when kept is already true.
        bool kept = dropUnshared(extraFields, other.extraFields);
        kept = dropUnshared(balObjs, other.balObjs) || kept;
        kept = dropUnshared(fields, other.fields) || kept;
        omForm::operator=(other);
        copyValues(other);
        extraFields = other.extraFields;
        balObjs = other.balObjs;
        fields = other.fields;
        // Example: c is a copy of the owner f, and f = c is run. Each part of f is also in c, so
        // nothing is deleted, kept becomes true if there was a part, and f goes on owning them.
        // Assigning an unrelated form instead deletes f's old parts and makes f a sharer.
        m_ownsParts = kept;
    }
    return *this;
}

omFormBal::~omFormBal()
{
    releaseParts();
}

void omFormBal::setDefaultHeadings()
{
    oh = trOperation();
    dh = trDate();
    ih = trIncome();
    eh = trExpense();
    bh = trBalance();
}

void omFormBal::releaseParts()
{
    // A sharing copy only forgets its pointers. For an owner the clearing below matters too, as
    // qDeleteAll() leaves the dead pointers in the list.
    if (m_ownsParts) {
        qDeleteAll(extraFields);
        qDeleteAll(balObjs);
        qDeleteAll(fields);
    }
    extraFields.clear();
    balObjs.clear();
    fields.clear();
}

// Covers the plain members of this class only; callers handle the base values and the lists. A new
// plain member has to be added here, or copies will lose it.
void omFormBal::copyValues(const omFormBal &o)
{
    oh = o.oh;
    ov = o.ov;
    dh = o.dh;
    dsa = o.dsa;
    ih = o.ih;
    eh = o.eh;
    bh = o.bh;
    bv = o.bv;
    nid = o.nid;
}

omFormBalObj *omFormBal::balObjAt(int index) const
{
    return index >= 0 && index < balObjs.size() ? balObjs.at(index) : nullptr;
}

bool omFormBal::hasBalObj(int boid) const
{
    for (const omFormBalObj *binding : balObjs) {
        if (binding->oid == boid)
            return true;
    }
    return false;
}

// Returns the first match, as the readers do not check for repeated ids. The column still belongs
// to the form's list.
omFormBalExtraField *omFormBal::extraFieldById(int eid) const
{
    for (omFormBalExtraField *column : extraFields) {
        if (column->id == eid)
            return column;
    }
    return nullptr;
}

omFormBalField *omFormBal::fieldById(int fid) const
{
    for (omFormBalField *field : fields) {
        if (field->id == fid)
            return field;
    }
    return nullptr;
}

void omFormBal::insertBinding(omFormBalObj *binding)
{
    // This is a position, not a sort. Oids arriving as 2, 0, 1 go to positions 0, 0 and 1 and end
    // up as 0, 1, 2; but 5 followed by 3 stays 5, 3, because 3 is clamped to the list size of 1. A
    // negative oid goes to the front.
    const int pos = qBound(0, binding->oid, balObjs.size());
    balObjs.insert(pos, binding);
}

void omFormBal::readHeadings(const omFormSource &s)
{
    // A flag is true exactly when its key is present, so the member defaults of true do not
    // survive reading an element that lacks the keys.
    oh = s.has("oh") ? s.text("oh") : trOperation();
    ov = s.has("ov");
    dh = s.has("dh") ? s.text("dh") : trDate();
    dsa = s.has("dsa");
    ih = s.has("ih") ? s.text("ih") : trIncome();
    eh = s.has("eh") ? s.text("eh") : trExpense();
    bh = s.has("bh") ? s.text("bh") : trBalance();
    bv = s.has("bv");
}

// A heading is written only when it differs from its translation now.
void omFormBal::writeHeadings(omFormSink &s) const
{
    // A heading left out is read back as the translation of that time, so default headings follow
    // a change of language while custom ones stay.
    if (oh != trOperation())
        s.text("oh", oh);
    if (ov)
        s.flag("ov");
    if (dh != trDate())
        s.text("dh", dh);
    if (dsa)
        s.flag("dsa");
    if (ih != trIncome())
        s.text("ih", ih);
    if (eh != trExpense())
        s.text("eh", eh);
    if (bh != trBalance())
        s.text("bh", bh);
    if (bv)
        s.flag("bv");
}

void omFormBal::fromJson(const QJsonObject &o)
{
    // Expects a form with empty lists: entries are added to what is there, so a second read would
    // double the columns and field settings.
    readCommonJson(o, false, true);
    readHeadings(omFormSource(o));
    const QJsonObject ff = o.value("FF").toObject();
    // nid gates all that follows: without it the columns, bindings and field settings stay unread.
    if (!has(ff, "nid"))
        return;
    nid = omField::jsonInt(ff.value("nid"));
    const QJsonArray fl = ff.value("FL").toArray();
    for (const QJsonValue &v : fl) {
        const QJsonObject e = v.toObject();
        const int eid = has(e, "id") ? omField::jsonInt(e.value("id")) : -1;
        const int et = has(e, "t") ? omField::jsonInt(e.value("t")) : -1;
        if (eid == -1 || et == -1)
            continue;
        auto *column = new omFormBalExtraField(et, eid, omField::jsonText(e.value("h")));
        column->fromJson(e);
        extraFields.append(column);
    }
    const QJsonArray boo = o.value("BOO").toArray();
    for (const QJsonValue &v : boo) {
        auto *binding = new omFormBalObj;
        // Once inserted, the binding is held by the list. A rejected one is in no list, so it has
        // to be deleted here.
        if (binding->fromJson(v.toObject()))
            insertBinding(binding);
        else
            delete binding;
    }
    const QJsonArray fif = o.value("FIF").toArray();
    for (const QJsonValue &v : fif) {
        const QJsonObject e = v.toObject();
        const int fid = has(e, "id") ? omField::jsonInt(e.value("id")) : -1;
        const int ft = has(e, "t") ? omField::jsonInt(e.value("t")) : -1;
        if (fid == -1 || ft == -1)
            continue;
        // create() returns null for a field type without a balance setting, and such an entry is
        // dropped.
        if (omFormBalField *field = omFormBalField::create(ft, fid)) {
            field->fromJson(e);
            fields.append(field);
        }
    }
}

void omFormBal::fromXml(const QDomNode &node)
{
    readCommonXml(node, false, true);
    readHeadings(omFormSource(node));
    const QDomElement ff = node.firstChildElement("FF");
    // An absent FF is passed over and reading continues with BOO, while an FF present without nid
    // ends the reading.
    if (!ff.isNull()) {
        if (!hasAttr(ff, "nid"))
            return;
        nid = attrInt(ff, "nid");
        for (QDomNode e = ff.firstChild(); !e.isNull(); e = e.nextSibling()) {
            const int eid = attrInt(e, "id", -1);
            const int et = attrInt(e, "t", -1);
            if (eid == -1 || et == -1)
                continue;
            extraFields.append(new omFormBalExtraField(et, eid, attr(e, "h")));
        }
    }
    const QDomElement boo = node.firstChildElement("BOO");
    for (QDomNode e = boo.firstChild(); !e.isNull(); e = e.nextSibling()) {
        auto *binding = new omFormBalObj;
        if (binding->fromXml(e))
            insertBinding(binding);
        else
            delete binding;
    }
    const QDomElement fif = node.firstChildElement("FIF");
    for (QDomNode e = fif.firstChild(); !e.isNull(); e = e.nextSibling()) {
        const int ft = attrInt(e, "t", -1);
        if (ft == -1)
            continue;
        // Unlike the JSON reader, this one requires only t; a missing id is passed on as -1.
        if (omFormBalField *field = omFormBalField::create(ft, attrInt(e, "id", -1))) {
            field->fromXml(e);
            fields.append(field);
        }
    }
}

QJsonObject omFormBal::toJson() const
{
    omFormSink s(false);
    writeCommonJson(s.json(), true, false, true);
    writeHeadings(s);
    // A reference to the sink's own object, so the groups are added beside the common values and
    // headings already in it.
    QJsonObject &o = s.json();
    QJsonObject ff;
    // Written even when there are no columns, because fromJson() stops when nid is missing and
    // would lose the bindings and settings.
    ff.insert("nid", nid);
    QJsonArray fl;
    for (const omFormBalExtraField *column : extraFields)
        fl.append(column->toJson());
    ff.insert("FL", fl);
    o.insert("FF", ff);
    QJsonArray boo;
    for (const omFormBalObj *binding : balObjs)
        boo.append(binding->toJson());
    o.insert("BOO", boo);
    QJsonArray fif;
    for (const omFormBalField *field : fields)
        fif.append(field->toJson());
    o.insert("FIF", fif);
    return o;
}

QString omFormBal::toXml() const
{
    omFormSink s(true);
    writeHeadings(s);
    // The three pieces are all attributes of the FR start tag, which stays open until the ">" on
    // the next line. Nothing but attributes may be added before that.
    QString x = xmlHead() + commonXmlTail(true) + s.xml();
    x += QStringLiteral("><FF nid=\"%1\">").arg(nid);
    for (const omFormBalExtraField *column : extraFields)
        x += column->toXml();
    x += QStringLiteral("</FF><BOO>");
    for (const omFormBalObj *binding : balObjs)
        x += binding->toXml();
    x += QStringLiteral("</BOO><FIF>");
    for (const omFormBalField *field : fields)
        x += field->toXml();
    return x + QStringLiteral("</FIF></FR>");
}
