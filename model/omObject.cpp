/*
 * Holds an object's fields and rows, converts them to and from JSON and XML, and answers questions
 * about the field list. Reading goes through fieldFromJson or fieldFromXml, which create a field
 * of the right kind, have the common members read and then let the kind read its own. Writing
 * first picks the main field, which may go out as an altered copy. List order matters, since the
 * lookups return the first match, and queries that take an object pointer accept null. Copies
 * share the field pointers; m_ownsFields tells whether an object deletes them.
 */
#include "omObject.h"

#include "omCalcField.h"
#include "omDateField.h"
#include "omField.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omRadioField.h"
#include "omStringField.h"
#include "omTextField.h"
#include "omTimeField.h"

#include "Str.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QDate>
#include <QDomElement>
#include <QJsonArray>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <climits>
#include <memory>

namespace {

// In JSON, FF is an object with nid and the list FL, and IR is an array of rows. In XML the field
// elements sit directly in FF, so FL does not occur there.
const QLatin1String kFF("FF");
const QLatin1String kFL("FL");
const QLatin1String kIR("IR");

// A row item's field id: a whole number, else -1 (no entry).
int rowFieldId(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double v = value.toDouble();
    // The range is checked before the cast, because converting a double that int cannot hold is
    // undefined. 3.0 passes as 3, while 2.5 and 1e12 give -1.
    if (!std::isfinite(v) || std::floor(v) != v || v < double(INT_MIN) || v > double(INT_MAX))
        return -1;
    return int(v);
}

// QHash has no fixed order, so the writers go by sorted ids to give the same output for the same
// row: keys 12 and 3 come out as 3, 12.
QList<int> sortedKeys(const QHash<int, QString> &row)
{
    QList<int> keys = row.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The main field is always shown: the writers put it out with d 1, without
// touching the field itself.
bool showsAsMain(const omField *field, const omField *mainField)
{
    return field == mainField && omField::isNotDecorative(field->t) && field->d != 1;
}

QJsonObject fieldJson(const omField *field, const omField *mainField)
{
    if (!showsAsMain(field, mainField))
        return field->toJson();
    // The change of d is made on a clone that unique_ptr frees on return, so a const field can be
    // written differently from what it holds.
    std::unique_ptr<omField> shown(omField::clone(field));
    shown->d = 1;
    return shown->toJson();
}

// The XML counterpart of fieldJson; both must apply the same test, or the two forms would disagree
// about the main field.
QString fieldXml(const omField *field, const omField *mainField)
{
    if (!showsAsMain(field, mainField))
        return field->toXml();
    std::unique_ptr<omField> shown(omField::clone(field));
    shown->d = 1;
    return shown->toXml();
}

// ` name="value" ` as the object's element writes its attributes.
QString objectAttr(const char *name, const QString &value)
{
    // The blank comes after the closing quote, so calls can be strung together right behind "<O ".
    return QLatin1String(name) + QLatin1String("=\"") + omField::escaped(value)
        + QLatin1String("\" ");
}

QString objectAttr(const char *name, int value)
{
    return objectAttr(name, QString::number(value));
}

} // namespace

// An id or nid of -1 is replaced by 1, so a new object does not start with -1 in either.
omObject::omObject(int id, const QString &n, int nid)
    : QObject(nullptr), id(id == -1 ? 1 : id), n(n), nid(nid == -1 ? 1 : nid)
{
}

// A QObject cannot be copied, so the base starts afresh without a parent and the assignment does
// the rest. The new object has no fields of its own yet, so it ends up not owning the shared ones
// and may use them only while they exist elsewhere.
omObject::omObject(const omObject &other)
    : QObject(nullptr), id(other.id), nid(other.nid)
{
    *this = other;
}

omObject &omObject::operator=(const omObject &other)
{
    // Without this test, clearing the list below would empty the source as well, and the fields
    // would be lost.
    if (this == &other)
        return *this;
    // Taking the list back from a copy of this object (they share fields)
    // keeps them owned here; owned fields the new list drops go.
    bool keepsOwnership = false;
    // If this object owns A and B and the other lists only A, B is deleted, A stays and ownership
    // is kept. If the two share nothing, all the old fields go and the new ones are only borrowed.
    if (m_ownsFields) {
        for (omField *field : qAsConst(fields)) {
            if (other.fields.contains(field))
                keepsOwnership = true;
            else
                delete field;
        }
    }
    // The list may still hold pointers to fields just deleted, so it is emptied before anything
    // else uses it.
    fields.clear();
    id = other.id;
    n = other.n;
    t = other.t;
    fields = other.fields;
    nid = other.nid;
    sf = other.sf;
    sf2 = other.sf2;
    s = other.s;
    s2 = other.s2;
    lp = other.lp;
    pr = other.pr;
    g = other.g;
    t_d = other.t_d;
    IR = other.IR;
    // Otherwise the fields stay with the object they were copied from.
    m_ownsFields = keepsOwnership;
    return *this;
}

omObject::~omObject()
{
    clearFields();
}

// Deletes the fields only if this object owns them, but empties the list either way, so a second
// call finds nothing to delete. A borrowing copy just forgets its pointers.
void omObject::clearFields()
{
    if (m_ownsFields)
        qDeleteAll(fields);
    fields.clear();
}

// The prefix is joined without a separator: pr "a_" and n "b" give "a_b".
QString omObject::fullName() const
{
    return pr + n;
}

// Returns a new field that the caller must take over, or null when the item has no id or its type
// has no class. fromJson skips such items and reads on.
omField *omObject::fieldFromJson(const QJsonObject &item)
{
    if (!item.contains(QLatin1String("id")))
        return nullptr;
    const int fieldId = omField::jsonInt(item.value(QLatin1String("id")));
    int type = omField::jsonInt(item.value(QLatin1String("t")));
    // A String item of sub-kind 2 is a Text field.
    if (type == Enums::FT_String && item.contains(QLatin1String("sub"))
        && omField::jsonInt(item.value(QLatin1String("sub"))) == 2)
        type = Enums::FT_Text;
    const QString name = omField::jsonText(item.value(QLatin1String("n")));
    omField *field = omField::create(type, fieldId, name);
    if (!field)
        return nullptr;
    // Each kind's fromJson reads only what the kind adds, so both calls are needed to fill the
    // field.
    field->readCommonJson(item);
    field->fromJson(item);
    return field;
}

// Takes any child node: text and comments turn into a null element without attributes and so give
// null. Unlike the JSON reader it also insists on t.
omField *omObject::fieldFromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    if (!e.hasAttribute(QStringLiteral("t")) || !e.hasAttribute(QStringLiteral("id")))
        return nullptr;
    int type = omField::xmlInt(e, QStringLiteral("t"));
    const int fieldId = omField::xmlInt(e, QStringLiteral("id"));
    // The name is passed on as found; the omLabelField constructor does the decoding for labels.
    const QString name = e.attribute(QStringLiteral("n"));
    if (type == Enums::FT_String && e.hasAttribute(QStringLiteral("sub"))
        && omField::xmlInt(e, QStringLiteral("sub")) == 2)
        type = Enums::FT_Text;
    omField *field = omField::create(type, fieldId, name);
    if (!field)
        return nullptr;
    // tab is set here because only the XML reader takes it from the item; without the attribute it
    // is 0.
    field->tab = e.hasAttribute(QStringLiteral("tab")) ? omField::xmlInt(e, QStringLiteral("tab")) : 0;
    field->readCommonXml(e);
    field->fromXml(e);
    return field;
}

// Meant for a fresh object: fields and rows are appended to what is there. Texts such as n and pr
// are assigned even when their name is absent.
void omObject::fromJson(const QJsonObject &json)
{
    omField::readInt(json, "id", id);
    n = omField::jsonText(json.value(QLatin1String("n")));
    omField::readInt(json, "t", t);
    omField::readInt(json, "sf", sf);
    omField::readInt(json, "sf2", sf2);
    // The sort flags go by presence, so "s": false also reads as true.
    s = json.contains(QLatin1String("s"));
    s2 = json.contains(QLatin1String("s2"));
    const QJsonValue listed = json.value(QLatin1String("lp"));
    // An lp that is present counts only as a JSON true; the number 1 gives false. An absent lp
    // leaves the member alone.
    if (!listed.isUndefined())
        lp = listed.isBool() && listed.toBool();
    t_d = omField::jsonText(json.value(QLatin1String("t_d")));
    pr = omField::jsonText(json.value(QLatin1String("pr")));
    g = omField::jsonText(json.value(QLatin1String("g")));

    // Without fields the structure carries no rows for the object either.
    const QJsonObject ff = json.value(kFF).toObject();
    if (ff.isEmpty() || !ff.contains(QLatin1String("nid")))
        return;
    nid = omField::jsonInt(ff.value(QLatin1String("nid")));
    const QJsonArray list = ff.value(kFL).toArray();
    if (list.isEmpty())
        return;
    for (const QJsonValue &item : list) {
        if (omField *field = fieldFromJson(item.toObject()))
            fields.append(field);
    }

    const QJsonArray rows = json.value(kIR).toArray();
    for (const QJsonValue &rowValue : rows) {
        QHash<int, QString> row;
        const QJsonArray items = rowValue.toArray();
        for (const QJsonValue &itemValue : items) {
            const QJsonObject item = itemValue.toObject();
            const int fid = rowFieldId(item.value(QLatin1String("fid")));
            // If a row names the same field twice, the later value replaces the earlier one.
            if (fid != -1)
                row.insert(fid, omField::jsonText(item.value(QLatin1String("val"))));
        }
        // A row without usable entries is still appended, which keeps the positions of the rows
        // after it.
        IR.append(row);
    }
}

QJsonObject omObject::toJson() const
{
    // Looked up once for the whole list. Without a main field the id is -1 and the lookup normally
    // gives null, so each field is written as it is.
    const omField *mainField = fieldById(this, mainFieldId(this));
    QJsonObject json;
    json.insert(QLatin1String("id"), id);
    json.insert(QLatin1String("n"), n);
    json.insert(QLatin1String("t"), t);
    json.insert(QLatin1String("lp"), lp);
    if (!t_d.isEmpty())
        json.insert(QLatin1String("t_d"), t_d);
    if (!pr.isEmpty())
        json.insert(QLatin1String("pr"), pr);
    if (!g.isEmpty())
        json.insert(QLatin1String("g"), g);
    // A second sort field only goes with a first one.
    if (sf != -1) {
        json.insert(QLatin1String("sf"), sf);
        // Written only when set, because the reader takes the mere presence of s or s2 as true.
        if (s)
            json.insert(QLatin1String("s"), true);
        if (sf2 != -1) {
            json.insert(QLatin1String("sf2"), sf2);
            if (s2)
                json.insert(QLatin1String("s2"), true);
        }
    }
    QJsonArray list;
    for (const omField *field : fields)
        list.append(fieldJson(field, mainField));
    QJsonObject ff;
    ff.insert(QLatin1String("nid"), nid);
    ff.insert(kFL, list);
    json.insert(kFF, ff);
    if (!IR.isEmpty()) {
        QJsonArray rows;
        for (const QHash<int, QString> &row : IR) {
            QJsonArray items;
            for (int fid : sortedKeys(row)) {
                QJsonObject item;
                item.insert(QLatin1String("fid"), fid);
                item.insert(QLatin1String("val"), row.value(fid));
                items.append(item);
            }
            rows.append(items);
        }
        json.insert(kIR, rows);
    }
    return json;
}

void omObject::fromXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    omField::readInt(e, "id", id);
    omField::readText(e, "n", n);
    // Without t the type follows from eq_link: 2 if the attribute is there, whatever its value,
    // else 1.
    if (e.hasAttribute(QStringLiteral("t")))
        t = omField::xmlInt(e, QStringLiteral("t"));
    else
        t = e.hasAttribute(QStringLiteral("eq_link")) ? 2 : 1;
    omField::readInt(e, "sf", sf);
    omField::readInt(e, "sf2", sf2);
    s = e.hasAttribute(QStringLiteral("s"));
    s2 = e.hasAttribute(QStringLiteral("s2"));
    // Here a number decides, so lp="1" is true and lp="0" false, whereas the JSON form needs a
    // boolean.
    if (e.hasAttribute(QStringLiteral("lp")))
        lp = omField::xmlInt(e, QStringLiteral("lp")) != 0;
    omField::readText(e, "t_d", t_d);
    omField::readText(e, "pr", pr);
    omField::readText(e, "g", g);

    const QDomElement ff = e.firstChildElement(kFF);
    if (ff.isNull() || !ff.hasAttribute(QStringLiteral("nid")))
        return;
    nid = omField::xmlInt(ff, QStringLiteral("nid"));
    // An FF element with nid but no fields does not end the reading, unlike an empty list in
    // fromJson; the rows are still taken.
    for (QDomNode item = ff.firstChild(); !item.isNull(); item = item.nextSibling()) {
        if (omField *field = fieldFromXml(item))
            fields.append(field);
    }

    const QDomElement rows = e.firstChildElement(kIR);
    if (rows.isNull())
        return;
    for (QDomNode item = rows.firstChild(); !item.isNull(); item = item.nextSibling()) {
        const QDomElement rowElement = item.toElement();
        if (!rowElement.hasAttribute(QStringLiteral("v")))
            continue;
        QHash<int, QString> row;
        const QString text = omField::decodedIfBase64(rowElement.attribute(QStringLiteral("v")));
        // The decoded text lists id and value pairs: "3:abc;;5:x" gives abc for field 3 and x for
        // field 5.
        const QStringList parts = text.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            // Only the first colon separates, so "7:10:30" gives field 7 the value "10:30". Parts
            // without a colon or with an id that is not a number are skipped.
            const int colon = part.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            bool ok = false;
            const int fid = part.left(colon).toInt(&ok, 10);
            if (ok)
                row.insert(fid, part.mid(colon + 1));
        }
        IR.append(row);
    }
}

QString omObject::toXml() const
{
    const omField *mainField = fieldById(this, mainFieldId(this));
    // The start tag is left open here; the optional attributes follow, and the text that begins FF
    // closes it.
    QString out = QStringLiteral("<O ") + objectAttr("id", id) + objectAttr("n", n)
        + objectAttr("t", t) + objectAttr("lp", lp ? 1 : 0);
    if (!t_d.isEmpty())
        out += objectAttr("t_d", t_d);
    if (!pr.isEmpty())
        out += objectAttr("pr", pr);
    if (!g.isEmpty())
        out += objectAttr("g", g);
    if (sf != -1) {
        out += objectAttr("sf", sf);
        if (s)
            out += objectAttr("s", 1);
        if (sf2 != -1) {
            out += objectAttr("sf2", sf2);
            if (s2)
                out += objectAttr("s2", 1);
        }
    }
    out += QStringLiteral("><FF nid=\"%1\">").arg(nid);
    for (const omField *field : fields)
        out += fieldXml(field, mainField);
    out += QLatin1String("</FF>");
    if (!IR.isEmpty()) {
        out += QLatin1String("<IR>");
        for (const QHash<int, QString> &row : IR) {
            // Empty rows get no element, while toJson writes them as empty arrays.
            if (row.isEmpty())
                continue;
            QStringList entries;
            for (int fid : sortedKeys(row))
                entries.append(QString::number(fid) + QLatin1Char(':') + row.value(fid));
            // A row with x for field 5 and abc for field 3 becomes "3:abc;;5:x" before the
            // encoding, which is the form fromXml splits.
            out += QStringLiteral("<I v=\"%1\"/>").arg(omField::toBase64(entries.join(QStringLiteral(";;"))));
        }
        out += QLatin1String("</IR>");
    }
    return out + QLatin1String("</O>");
}

omField *omObject::fieldById(const omObject *object, int id)
{
    return object ? object->fieldWithId(id) : nullptr;
}

// Returns the first match, so a later field with the same id cannot be reached this way.
omField *omObject::fieldWithId(int id) const
{
    for (omField *field : fields) {
        if (field->id == id)
            return field;
    }
    return nullptr;
}

// Compares the whole name exactly, case included, and returns the first match.
omField *omObject::fieldByFullName(const omObject *object, const QString &name)
{
    if (!object)
        return nullptr;
    for (omField *field : object->fields) {
        if (field->fullName() == name)
            return field;
    }
    return nullptr;
}

// The main field is the first in list order whose type allows it, so moving fields can change it.
// -1 means there is none.
int omObject::mainFieldId(const omObject *object)
{
    if (!object)
        return -1;
    for (const omField *field : object->fields) {
        if (omField::canBeMainField(field->t))
            return field->id;
    }
    return -1;
}

omField *omObject::firstField(const omObject *object)
{
    if (!object)
        return nullptr;
    for (omField *field : object->fields) {
        if (field->t != Enums::FT_Label)
            return field;
    }
    return nullptr;
}

QList<omField *> omObject::fieldsOfType(const omObject *object, int type)
{
    return fieldsOfTypes(object, {type});
}

// The result follows the order of the object's list, not that of types. The pointers still belong
// to whoever owns the fields.
QList<omField *> omObject::fieldsOfTypes(const omObject *object, const QList<int> &types)
{
    QList<omField *> result;
    if (!object)
        return result;
    for (omField *field : object->fields) {
        if (types.contains(field->t))
            result.append(field);
    }
    return result;
}

QList<omField *> omObject::fieldsNotOfType(const omObject *object, int type)
{
    QList<omField *> result;
    if (!object)
        return result;
    for (omField *field : object->fields) {
        if (field->t != type)
            result.append(field);
    }
    return result;
}

QList<int> omObject::fieldIds(const omObject *object)
{
    QList<int> result;
    if (!object)
        return result;
    for (const omField *field : object->fields)
        result.append(field->id);
    return result;
}

// A null object needs no test here, since fieldsOfType returns an empty list for it.
QList<int> omObject::fieldIdsOfType(const omObject *object, int type)
{
    QList<int> result;
    for (const omField *field : fieldsOfType(object, type))
        result.append(field->id);
    return result;
}

bool omObject::hasFieldOfType(const omObject *object, int type)
{
    if (!object)
        return false;
    return std::any_of(object->fields.cbegin(), object->fields.cend(),
                       [type](const omField *field) { return field->t == type; });
}

// Labels count only when all is true: three strings and two labels give 5 with it and 3 without.
int omObject::fieldCount(const omObject *object, bool all)
{
    if (!object)
        return 0;
    if (all)
        return object->fields.size();
    return int(std::count_if(object->fields.cbegin(), object->fields.cend(),
                             [](const omField *field) { return field->t != Enums::FT_Label; }));
}

QList<omField *> omObject::inLinkFields(const omObject *object)
{
    QList<omField *> result;
    if (!object)
        return result;
    for (omField *field : object->fields) {
        if (omField::isInLinkField(field))
            result.append(field);
    }
    return result;
}

omField *omObject::inLinkFieldTo(const omObject *object, int oid)
{
    for (omField *field : inLinkFields(object)) {
        // The cast is unchecked and relies on inLinkFields returning ObjLink fields only.
        if (static_cast<const omObjLinkField *>(field)->oid == oid)
            return field;
    }
    return nullptr;
}

// Takes every ObjLink field that points to oid, whether or not it counts as an in-link, unlike
// inLinkFieldTo.
QList<omField *> omObject::linkFieldsTo(const omObject *object, int oid)
{
    QList<omField *> result;
    for (omField *field : fieldsOfType(object, Enums::FT_ObjLink)) {
        const auto *link = omField::kindOf<omObjLinkField>(field, Enums::FT_ObjLink);
        if (link && link->oid == oid)
            result.append(field);
    }
    return result;
}

bool omObject::isFileOnly(const omObject *object)
{
    if (!object)
        return false;
    int files = 0;
    for (const omField *field : object->fields) {
        if (field->t == Enums::FT_File)
            ++files;
        else if (!omField::isInLinkField(field))
            return false;
    }
    // In-link fields are ignored, but a label or other field has already ended the loop with
    // false. An object without fields gives false too.
    return files == 1;
}

bool omObject::hasFileWithOthers(const omObject *object)
{
    if (!object)
        return false;
    int files = 0;
    bool others = false;
    for (const omField *field : object->fields) {
        if (field->t == Enums::FT_File)
            ++files;
        else if (!omField::isInLinkField(field))
            others = true;
    }
    // The opposite of isFileOnly for objects with at least one file: a second file is enough, even
    // if nothing else is there.
    return files > 0 && (others || files > 1);
}

QString omObject::tableName(const omObject *object)
{
    if (!object)
        return QString();
    if (object->t != 2)
        return QStringLiteral("t%1").arg(object->id);
    // A link object's table is named after the two objects it links.
    const QList<omField *> links = inLinkFields(object);
    // The name needs exactly two links, both with a target; otherwise it is empty and callers must
    // expect that.
    if (links.size() != 2)
        return QString();
    // inLinkFields holds ObjLink fields only.
    const int a = static_cast<const omObjLinkField *>(links.at(0))->oid;
    const int b = static_cast<const omObjLinkField *>(links.at(1))->oid;
    if (a == -1 || b == -1)
        return QString();
    // Ordering the ids makes the name independent of the field order: links to 7 and 3, or to 3
    // and 7, both give t3_7.
    return QStringLiteral("t%1_%2").arg(qMin(a, b)).arg(qMax(a, b));
}

QStringList omObject::tdParts(const omObject *object)
{
    QStringList parts;
    if (!object)
        return parts;
    // Empty parts go before the trimming, so "a,,b" gives two parts, but "a, ,b" gives three with
    // an empty one in the middle.
    const QStringList raw = object->t_d.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : raw)
        parts.append(part.trimmed());
    return parts;
}

// Accepts a name only as a single path step. Both kinds of slash, a null character and two dots in
// a row anywhere rule it out, so "a..b" is refused too.
bool omObject::isSafeFolderName(const QString &name)
{
    // "." would name the templates folder itself.
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

// The joined name is tested, not n alone, because pr can bring in a slash as well. An empty result
// means there is no usable folder name.
QString omObject::folderName() const
{
    const QString name = fullName();
    return isSafeFolderName(name) ? name : QString();
}

// Tries the kinds in turn and returns an empty text for those not handled. compact changes only
// dates and times, blankNumbering only numbers whose ni is not 0.
QString omObject::initialValue(const omField *field, bool compact, bool blankNumbering)
{
    if (!field)
        return QString();
    if (const auto *string = omField::kindOf<omStringField>(field, Enums::FT_String))
        return string->def;
    if (const auto *text = omField::kindOf<omTextField>(field, Enums::FT_Text))
        return text->def;
    if (const auto *link = omField::kindOf<omObjLinkField>(field, Enums::FT_ObjLink))
        return link->def;
    if (const auto *number = omField::kindOf<omNumberField>(field, Enums::FT_Number)) {
        if (number->ni != 0)
            return blankNumbering ? QString() : QStringLiteral("0");
        // dec is held between 0 and maxDecimals: niv 1.5 with dec 2 gives "1.50", and a negative
        // dec counts as 0, giving no decimals.
        return QString::number(number->niv, 'f', qBound(0, number->dec, omNumberField::maxDecimals));
    }
    if (const auto *date = omField::kindOf<omDateField>(field, Enums::FT_Date)) {
        if (date->v != 0)
            return QString();
        const QDate today = QDate::currentDate();
        // The compact date is a Julian day number, so 1 January 2000 gives 2451545.
        if (compact)
            return QString::number(today.toJulianDay());
        const usefulFunctions *helper = usefulFunctions::instance();
        return today.toString(helper ? helper->dateFormat : QStringLiteral("dd.MM.yyyy"));
    }
    if (const auto *time = omField::kindOf<omTimeField>(field, Enums::FT_Time)) {
        if (time->v != 0)
            return QString();
        QTime value;
        if (!time->ini.isEmpty())
            value = QTime::fromString(time->ini, QStringLiteral("HH:mm"));
        // An empty ini and one that does not parse as HH:mm both end here, and the current time is
        // used.
        if (!value.isValid())
            value = QTime::currentTime();
        // A bound that is not a time bounds nothing.
        if (time->max.isValid() && value > time->max)
            value = time->max;
        // The lower bound is applied last and so wins if the two conflict: 12:00 with max 10:00
        // and min 11:00 becomes 11:00.
        if (time->min.isValid() && value < time->min)
            value = time->min;
        return value.toString(compact ? Str::fmtHHmm() : QStringLiteral("HH:mm"));
    }
    if (const auto *radio = omField::kindOf<omRadioField>(field, Enums::FT_Radio)) {
        // Without options there is no value, even if ini is set. Otherwise ini is returned without
        // checking that it is among the options.
        if (radio->var.isEmpty())
            return QString();
        return radio->ini.isEmpty() ? radio->var.first() : radio->ini;
    }
    return QString();
}

int omObject::alignmentOfType(int type)
{
    switch (type) {
    case Enums::FT_Date:
    case Enums::FT_Radio:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case Enums::FT_Number:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// linked is the object an ObjLink field points to and matters for that type alone; with null, such
// a field is aligned left.
int omObject::alignmentOfField(const omField *field, const omObject *linked)
{
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int centred = Qt::AlignHCenter | Qt::AlignVCenter;
    if (!field)
        return left;
    switch (field->t) {
    case Enums::FT_Time:
    case Enums::FT_Date:
    case Enums::FT_Radio:
        return centred;
    case Enums::FT_Number:
        return right;
    case Enums::FT_Calc: {
        const auto *calc = omField::kindOf<omCalcField>(field, Enums::FT_Calc);
        // The condition covers both tests, so a failed kindOf also gives right.
        return calc && calc->res == 2 ? centred : right;
    }
    case Enums::FT_ObjLink: {
        // The shown value is the linked object's main field; one step only.
        const omField *main = fieldById(linked, mainFieldId(linked));
        if (!main || main->t == Enums::FT_ObjLink)
            return left;
        // main is not a link at this point, so the nested call has no use for a linked object and
        // cannot go deeper.
        return alignmentOfField(main, nullptr);
    }
    default:
        return left;
    }
}

QStringList omObject::splitConditionList(const QString &text)
{
    return Util::splitConditionList(text);
}

// Returns name, operator and value, or an empty list if there is no bracketed name. With ">=" as
// the operator found, "[Price]>=10" gives Price, >= and 10; text before the first bracket is
// ignored.
QStringList omObject::splitCondition(const QString &text)
{
    const int open = text.indexOf(QLatin1Char('['));
    if (open < 0)
        return QStringList();
    // The search starts at the opening bracket, so a stray closing one before it does not matter.
    const int close = text.indexOf(QLatin1Char(']'), open);
    if (close < 0)
        return QStringList();
    const QString name = text.mid(open + 1, close - open - 1);
    const QString op = Util::leadingOperator(text, close + 1);
    // The value starts right behind the operator, so its length has to match the text it was read
    // from. Brackets are removed, and "[A]=[B]" gives the value B.
    QString value = text.mid(close + 1 + op.size());
    value.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    return {name, op, value};
}
