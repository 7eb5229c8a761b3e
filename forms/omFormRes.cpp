/*
 * Holds a form made of field settings, result columns and post calculations, and converts it from
 * and to JSON and XML. Reading goes through the common values, the two number lists, the fields,
 * the RF part with its columns and last the PC part, and can stop early when a part is absent.
 * Plain copies share the part objects and deepCopy duplicates them; m_ownsParts tells releaseParts
 * whether to delete them. The lookups return pointers into the form's own lists, so callers must
 * not delete them.
 */
#include "omFormRes.h"

#include "Util.h"
#include "omField.h"
#include "omFieldType.h"
#include "omFormResFLinkField.h"
#include "omFormResField.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"
#include "omFormSource.h"
#include "omFormText.h"
#include "omObject.h"

#include <QJsonArray>

using namespace omFormText;

omFormRes::omFormRes()
{
    t = Enums::FM_Res;
}

omFormRes::omFormRes(int id_, const QString &n_, int oid_) : omForm(id_, n_, oid_)
{
    t = Enums::FM_Res;
}

// Copies the pointers and not the objects behind them, so both forms then refer to the same parts.
// The flag lp is set to true whatever the source holds.
omFormRes::omFormRes(const omFormRes &other) : omForm(other)
{
    lp = true;
    copyValues(other);
    fields = other.fields;
    resFields = other.resFields;
    postCalcs = other.postCalcs;
}

omFormRes &omFormRes::operator=(const omFormRes &other)
{
    if (this != &other) {
        // The old entries must be compared with the new ones before the lists are overwritten
        // below, as their pointers would be lost afterwards.
        bool kept = dropUnshared(fields, other.fields);
        // The call stands before kept on purpose: with the operands swapped, a true kept would
        // skip the call and leave this list unprocessed.
        kept = dropUnshared(resFields, other.resFields) || kept;
        kept = dropUnshared(postCalcs, other.postCalcs) || kept;
        omForm::operator=(other);
        lp = true;
        copyValues(other);
        fields = other.fields;
        resFields = other.resFields;
        postCalcs = other.postCalcs;
        // One true result out of the three calls is enough to make this form the owner of its
        // parts.
        m_ownsParts = kept;
    }
    return *this;
}

omFormRes::~omFormRes()
{
    releaseParts();
}

// Columns and post calculations that this form owns are its Qt children; a
// sharing copy must not let its QObject part delete them either.
void omFormRes::releaseParts()
{
    // Without ownership the lists are only emptied and the objects live on. Deleting a Qt child
    // also takes it off its parent's child list, so the QObject destructor does not delete it a
    // second time.
    if (m_ownsParts) {
        qDeleteAll(fields);
        qDeleteAll(resFields);
        qDeleteAll(postCalcs);
    }
    fields.clear();
    resFields.clear();
    postCalcs.clear();
}

void omFormRes::copyValues(const omFormRes &o)
{
    btn = o.btn;
    etabs = o.etabs;
    nrfid = o.nrfid;
    rt = o.rt;
    pcf = o.pcf;
}

void omFormRes::deepCopy(const omFormRes &source)
{
    // Releasing the parts of a form copied onto itself would empty the source before it is read.
    if (this == &source)
        return;
    releaseParts();
    omForm::operator=(source);
    lp = true;
    copyValues(source);
    m_ownsParts = true;
    for (const omFormResField *field : source.fields) {
        // Settings that clone answers with null are skipped, so the copy can hold fewer fields
        // than the source.
        if (omFormResField *copy = omFormResField::clone(field))
            fields.append(copy);
    }
    for (const omFormResResField *column : source.resFields) {
        omFormResResField *copy = omFormResResField::clone(*column);
        // The copy belongs to this form, so it becomes its Qt child like a column read by fromJson
        // or fromXml.
        copy->setParent(this);
        resFields.append(copy);
    }
    for (const omFormResPostCalc *calc : source.postCalcs) {
        auto *copy = new omFormResPostCalc(*calc);
        copy->setParent(this);
        postCalcs.append(copy);
    }
}

// Returns the first match in list order, or null if no field has the id.
omFormResField *omFormRes::fieldById(int fid) const
{
    for (omFormResField *field : fields) {
        if (field->id == fid)
            return field;
    }
    return nullptr;
}

QList<omFormResField *> omFormRes::fieldsOfType(int type) const
{
    QList<omFormResField *> list;
    for (omFormResField *field : fields) {
        if (field->t == type)
            list.append(field);
    }
    return list;
}

QList<omFormResField *> omFormRes::fieldsOfTypes(const QList<int> &types) const
{
    QList<omFormResField *> list;
    for (omFormResField *field : fields) {
        if (types.contains(field->t))
            list.append(field);
    }
    return list;
}

omFormResResField *omFormRes::resFieldById(int rid) const
{
    for (omFormResResField *column : resFields) {
        if (column->id == rid)
            return column;
    }
    return nullptr;
}

// Compares the full name exactly, including upper and lower case; the first match wins and no
// match gives null.
omFormResResField *omFormRes::resFieldByName(const QString &name) const
{
    for (omFormResResField *column : resFields) {
        if (column->fullName() == name)
            return column;
    }
    return nullptr;
}

omFormResPostCalc *omFormRes::postCalcByName(const QString &name) const
{
    for (omFormResPostCalc *calc : postCalcs) {
        if (calc->fullName() == name)
            return calc;
    }
    return nullptr;
}

// The order is fixed: object fields, then result columns, then post calculations. With 3 fields, 2
// columns and 1 calculation, index 3 is the first column and index 5 the calculation. The object
// must not be null, and equal names are not merged.
QStringList omFormRes::columnNames(const omObject *object) const
{
    QStringList names;
    for (const omField *field : object->fields)
        names.append(field->fullName());
    for (const omFormResResField *column : resFields)
        names.append(column->fullName());
    for (const omFormResPostCalc *calc : postCalcs)
        names.append(calc->fullName());
    return names;
}

// Always returns three texts: name, operator and value. In [Price]>=10 the brackets are at 0 and
// 6, so the name is Price; with >= as the operator the value starts at 6 + 1 + 2 = 9 and is 10.
// Without a bracket pair all three are empty.
QStringList omFormRes::splitCondition(const QString &condition)
{
    QString name, op, value;
    const int open = condition.indexOf(QLatin1Char('['));
    const int close = open < 0 ? -1 : condition.indexOf(QLatin1Char(']'), open);
    if (open >= 0 && close >= 0) {
        name = condition.mid(open + 1, close - open - 1);
        op = Util::leadingOperator(condition, close + 1);
        value = condition.mid(close + 1 + op.size());
    }
    return {name, op, value};
}

QStringList omFormRes::postConditionList() const
{
    return splitConditionList(pcf);
}

// Creates the setting from its id and type only; the caller then lets it parse the rest. An entry
// without id or type, or of a type create does not know, gives null.
static omFormResField *readField(const omFormSource &s)
{
    const int fid = s.number("id", -1);
    const int type = s.number("t", -1);
    if (fid == -1 || type == -1)
        return nullptr;
    omFormResField *field = omFormResField::create(type, fid);
    if (!field)
        return nullptr;
    // A field link wraps a second setting of type it under the same id. It has to be in place
    // before the caller has the field read its content.
    if (field->t == Enums::FT_FieldLink) {
        const int it = s.number("it", -1);
        if (it != -1)
            static_cast<omFormResFLinkField *>(field)->setInner(omFormResField::create(it, fid));
    }
    return field;
}

// A list that is absent from the source keeps its present value.
void omFormRes::readLists(const omFormSource &s)
{
    if (s.has("btn"))
        btn = parseIntList(s.text("btn"), false);
    if (s.has("etabs"))
        etabs = parseIntList(s.text("etabs"), true);
}

// Entries are appended and nothing is cleared first, so call it on a form whose lists are still
// empty.
void omFormRes::fromJson(const QJsonObject &o)
{
    readCommonJson(o, false, true);
    readLists(omFormSource(o));
    const QJsonArray ff = o.value("FF").toArray();
    for (const QJsonValue &v : ff) {
        const QJsonObject e = v.toObject();
        if (omFormResField *field = readField(omFormSource(e))) {
            field->fromJson(e);
            fields.append(field);
        }
    }
    const QJsonObject rf = o.value("RF").toObject();
    // Without nrfid reading ends here, which skips the PC part as well, although PC stands beside
    // RF and not inside it.
    if (!has(rf, "nrfid"))
        return;
    nrfid = omField::jsonInt(rf.value("nrfid"));
    if (has(rf, "rt"))
        rt = omField::jsonInt(rf.value("rt"));
    if (has(rf, "pcf"))
        pcf = omField::jsonText(rf.value("pcf"));
    const QJsonArray rl = rf.value("RL").toArray();
    for (const QJsonValue &v : rl) {
        // The column gets this form as its Qt parent at once; if it cannot be read, deleting it
        // also detaches it again.
        auto *column = new omFormResResField(this);
        if (column->fromJson(v.toObject()))
            resFields.append(column);
        else
            delete column;
    }
    const QJsonArray pc = o.value("PC").toArray();
    for (const QJsonValue &v : pc) {
        auto *calc = new omFormResPostCalc(this);
        if (calc->fromJson(v.toObject()))
            postCalcs.append(calc);
        else
            delete calc;
    }
}

void omFormRes::fromXml(const QDomNode &node)
{
    readCommonXml(node, false, true);
    readLists(omFormSource(node));
    const QDomElement ff = node.firstChildElement("FF");
    // A missing FF element ends the reading, so RF and PC are not looked at. In JSON a missing FF
    // only gives an empty field list.
    if (ff.isNull())
        return;
    for (QDomNode e = ff.firstChild(); !e.isNull(); e = e.nextSibling()) {
        if (omFormResField *field = readField(omFormSource(e))) {
            field->fromXml(e);
            fields.append(field);
        }
    }
    const QDomElement rf = node.firstChildElement("RF");
    if (!hasAttr(rf, "nrfid"))
        return;
    nrfid = attrInt(rf, "nrfid");
    if (hasAttr(rf, "rt"))
        rt = attrInt(rf, "rt");
    if (hasAttr(rf, "pcf"))
        pcf = attr(rf, "pcf");
    // toXml writes pcf as Base64; a value that is not Base64 is kept as it stands. JSON carries it
    // plain.
    if (Util::isBase64(pcf))
        pcf = Util::fromBase64(pcf);
    for (QDomNode e = rf.firstChild(); !e.isNull(); e = e.nextSibling()) {
        auto *column = new omFormResResField(this);
        if (column->fromXml(e))
            resFields.append(column);
        else
            delete column;
    }
    // If PC is missing, the element is null and so is its first child, so the loop does not run.
    const QDomElement pc = node.firstChildElement("PC");
    for (QDomNode e = pc.firstChild(); !e.isNull(); e = e.nextSibling()) {
        auto *calc = new omFormResPostCalc(this);
        if (calc->fromXml(e))
            postCalcs.append(calc);
        else
            delete calc;
    }
}

// The number lists, nrfid and the three part lists are written even when empty or at their
// defaults, so fromJson finds nrfid and goes on to PC. Only pcf is left out when empty.
QJsonObject omFormRes::toJson() const
{
    QJsonObject o;
    writeCommonJson(o, true, false, true);
    o.insert("btn", joinIntList(btn));
    o.insert("etabs", joinIntList(etabs));
    QJsonArray ff;
    for (const omFormResField *field : fields)
        ff.append(field->toJson());
    o.insert("FF", ff);
    QJsonObject rf;
    rf.insert("nrfid", nrfid);
    rf.insert("rt", rt);
    if (!pcf.isEmpty())
        rf.insert("pcf", pcf);
    QJsonArray rl;
    for (const omFormResResField *column : resFields)
        rl.append(column->toJson());
    rf.insert("RL", rl);
    o.insert("RF", rf);
    QJsonArray pc;
    for (const omFormResPostCalc *calc : postCalcs)
        pc.append(calc->toJson());
    o.insert("PC", pc);
    return o;
}

// Each attribute piece ends with a blank so that the next one can follow directly. The closing FR
// at the end needs xmlHead to have opened that element.
QString omFormRes::toXml() const
{
    QString x = xmlHead() + commonXmlTail(true);
    x += QStringLiteral("btn=\"%1\" etabs=\"%2\" ").arg(joinIntList(btn), joinIntList(etabs));
    x += QStringLiteral("><FF>");
    for (const omFormResField *field : fields)
        x += field->toXml();
    x += QStringLiteral("</FF>");
    // Turning both numbers into text allows a single arg call that fills both places in one pass.
    x += QStringLiteral("<RF nrfid=\"%1\" rt=\"%2\" ").arg(QString::number(nrfid), QString::number(rt));
    if (!pcf.isEmpty())
        x += QStringLiteral("pcf=\"%1\" ").arg(Util::toBase64(pcf));
    x += QLatin1Char('>');
    for (const omFormResResField *column : resFields)
        x += column->toXml();
    x += QStringLiteral("</RF><PC>");
    for (const omFormResPostCalc *calc : postCalcs)
        x += calc->toXml();
    return x + QStringLiteral("</PC></FR>");
}
