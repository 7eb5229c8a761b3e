/*
 * Creates and copies fields by type code, reads and writes the settings that all kinds share, and
 * tells which type codes suit which use. A reader first takes the common settings with
 * readCommonJson or readCommonXml, then the kind's own override adds the rest. For writing, the
 * override comes first and calls commonJson or commonXml to start its output. The conversion
 * helpers at the end give all kinds the same treatment of missing and malformed values.
 */
#include "omField.h"

#include "omCalcField.h"
#include "omCombiField.h"
#include "omCompositeField.h"
#include "omConditionField.h"
#include "omDateField.h"
#include "omExecField.h"
#include "omFieldLinkField.h"
#include "omFileField.h"
#include "omGroupField.h"
#include "omHintField.h"
#include "omLabelField.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omPaintField.h"
#include "omPeriodField.h"
#include "omRadioField.h"
#include "omSMSField.h"
#include "omStringField.h"
#include "omTextField.h"
#include "omTimeField.h"

#include "Util.h"

#include <QDomElement>
#include <QJsonValue>

#include <cmath>
#include <climits>
#include <initializer_list>

namespace {

bool isOneOf(int t, std::initializer_list<int> codes)
{
    for (int c : codes) {
        if (c == t)
            return true;
    }
    return false;
}

// A copy only of a field that really is of the kind its code names.
template <typename Kind>
omField *copyOf(const omField *source)
{
    // If the type code and the real class disagree, the cast gives null and no copy is made, so a
    // field is never copied as a class it does not have.
    const Kind *kind = qobject_cast<const Kind *>(source);
    return kind ? new Kind(*kind) : nullptr;
}

} // namespace

omField::omField() = default;

omField::omField(int id, const QString &n)
    : QObject(nullptr), id(id), n(n)
{
}

// QObject itself cannot be copied, so the copy starts with a fresh one without a parent, and the
// caller must take ownership. Only the settings come over, through the assignment below.
omField::omField(const omField &other)
    : QObject(nullptr)
{
    *this = other;
}

// Copies settings only; the QObject parent and connections of the target stay as they are. The
// defaulted assignments of the derived kinds call this before copying their own members, so a new
// common member must be added here or copies lose it.
omField &omField::operator=(const omField &other)
{
    id = other.id;
    n = other.n;
    pr = other.pr;
    t = other.t;
    d = other.d;
    tab = other.tab;
    tip = other.tip;
    sl = other.sl;
    f = other.f;
    gr = other.gr;
    return *this;
}

omField::~omField() = default;

// The base has no own keys; a kind that does not override these four methods reads nothing and
// writes an empty result.
void omField::fromJson(const QJsonObject &) {}

QJsonObject omField::toJson() const
{
    return QJsonObject();
}

void omField::fromXml(const QDomNode &) {}

QString omField::toXml() const
{
    return QString();
}

// The caller owns the result. A new kind needs a case both here and in clone, otherwise it can be
// created but not copied, or the reverse.
omField *omField::create(int t, int id, const QString &n)
{
    switch (t) {
    case Enums::FT_String: return new omStringField(id, n);
    case Enums::FT_Number: return new omNumberField(id, n);
    case Enums::FT_Date: return new omDateField(id, n);
    case Enums::FT_Text: return new omTextField(id, n);
    case Enums::FT_Time: return new omTimeField(id, n);
    case Enums::FT_Radio: return new omRadioField(id, n);
    case Enums::FT_Composite: return new omCompositeField(id, n);
    case Enums::FT_ObjLink: return new omObjLinkField(id, n);
    case Enums::FT_Label: return new omLabelField(id, n);
    case Enums::FT_Combi: return new omCombiField(id, n);
    case Enums::FT_File: return new omFileField(id, n);
    case Enums::FT_Paint: return new omPaintField(id, n);
    case Enums::FT_Calc: return new omCalcField(id, n);
    case Enums::FT_Period: return new omPeriodField(id, n);
    case Enums::FT_FieldLink: return new omFieldLinkField(id, n);
    case Enums::FT_SMS: return new omSMSField(id, n);
    case Enums::FT_Exec: return new omExecField(id, n);
    case Enums::FT_Hint: return new omHintField(id, n);
    case Enums::FT_Condition: return new omConditionField(id, n);
    case Enums::FT_Group: return new omGroupField(id, n);
    default: return nullptr;
    }
}

// The caller owns the copy. A null source gives null, as does a type code that does not match the
// source's class.
omField *omField::clone(const omField *source)
{
    if (!source)
        return nullptr;
    switch (source->t) {
    case Enums::FT_String: return copyOf<omStringField>(source);
    case Enums::FT_Number: return copyOf<omNumberField>(source);
    case Enums::FT_Date: return copyOf<omDateField>(source);
    case Enums::FT_Text: return copyOf<omTextField>(source);
    case Enums::FT_Time: return copyOf<omTimeField>(source);
    case Enums::FT_Radio: return copyOf<omRadioField>(source);
    case Enums::FT_Composite: return copyOf<omCompositeField>(source);
    case Enums::FT_ObjLink: return copyOf<omObjLinkField>(source);
    case Enums::FT_Label: return copyOf<omLabelField>(source);
    case Enums::FT_Combi: return copyOf<omCombiField>(source);
    case Enums::FT_File: return copyOf<omFileField>(source);
    case Enums::FT_Paint: return copyOf<omPaintField>(source);
    case Enums::FT_Calc: return copyOf<omCalcField>(source);
    case Enums::FT_Period: return copyOf<omPeriodField>(source);
    case Enums::FT_FieldLink: return copyOf<omFieldLinkField>(source);
    case Enums::FT_SMS: return copyOf<omSMSField>(source);
    case Enums::FT_Exec: return copyOf<omExecField>(source);
    case Enums::FT_Hint: return copyOf<omHintField>(source);
    case Enums::FT_Condition: return copyOf<omConditionField>(source);
    case Enums::FT_Group: return copyOf<omGroupField>(source);
    default: return nullptr;
    }
}

// Missing keys fall back to the values here, which differ from the member initialisers: d becomes
// 2 and tab 0, where a field made in code starts with 1 and 1. The keys "f" and "tip" are
// exceptions and keep what the field already has.
void omField::readCommonJson(const QJsonObject &json)
{
    d = json.contains(QLatin1String("d")) ? jsonInt(json.value(QLatin1String("d"))) : 2;
    tab = json.contains(QLatin1String("tab")) ? jsonInt(json.value(QLatin1String("tab"))) : 0;
    if (json.contains(QLatin1String("f")))
        f = jsonInt(json.value(QLatin1String("f")));
    pr = jsonText(json.value(QLatin1String("pr")));
    // The value -1 marks "not set"; the writers leave the key out for it, so it survives a round
    // trip.
    gr = json.contains(QLatin1String("gr")) ? jsonInt(json.value(QLatin1String("gr"))) : -1;
    if (json.contains(QLatin1String("tip")))
        tip = jsonText(json.value(QLatin1String("tip")));
    sl = json.contains(QLatin1String("sl"));
}

void omField::readCommonXml(const QDomNode &node)
{
    const QDomElement e = node.toElement();
    d = e.hasAttribute(QStringLiteral("d")) ? xmlInt(e, QStringLiteral("d")) : 2;
    tab = e.hasAttribute(QStringLiteral("tab")) ? xmlInt(e, QStringLiteral("tab")) : 0;
    if (e.hasAttribute(QStringLiteral("f")))
        f = xmlInt(e, QStringLiteral("f"));
    pr = e.attribute(QStringLiteral("pr"));
    gr = e.hasAttribute(QStringLiteral("gr")) ? xmlInt(e, QStringLiteral("gr")) : -1;
    // Differs from the JSON reader: a missing attribute clears the tip instead of keeping it.
    tip = decodedIfBase64(e.attribute(QStringLiteral("tip")));
    sl = e.hasAttribute(QStringLiteral("sl"));
}

// The prefix is joined without a separator, so any space between the two must be part of pr or n.
QString omField::fullName() const
{
    return pr + n;
}

// This and the other tests that exclude codes answer true for a code they do not list, even for
// the initial -1. Check for a known type first where that matters.
bool omField::hasStoredValue(int t)
{
    return !isOneOf(t, {20, 23, 27, 29, 30, 31});
}

bool omField::canBeMainField(int t)
{
    return !isOneOf(t, {20, 23, 26, 27, 29, 30, 31});
}

bool omField::isNotDecorative(int t)
{
    return !isOneOf(t, {20, 23, 30, 31});
}

bool omField::isNotGraphic(int t)
{
    return !isOneOf(t, {23, 29, 30, 31});
}

bool omField::isNotFileOrGraphic(int t)
{
    return !isOneOf(t, {22, 23, 29, 30, 31});
}

bool omField::isNotLabelFileOrGraphic() const
{
    return !isOneOf(t, {20, 22, 23, 29, 30, 31});
}

bool omField::isNotTextFileOrDecorative(int t)
{
    return !isOneOf(t, {4, 20, 22, 23, 29, 30, 31});
}

// From here on the tests list the accepted codes, so an unknown code gives false.
bool omField::isSimpleValueType(int t)
{
    return isOneOf(t, {1, 2, 3, 4, 5, 8, 10, 21});
}

bool omField::isColumnValueType(int t)
{
    return isOneOf(t, {1, 2, 3, 5, 8, 9, 10, 22, 24});
}

bool omField::isRangeType(int t)
{
    return isOneOf(t, {2, 3, 5, 10, 24});
}

bool omField::isExportable() const
{
    return isOneOf(t, {1, 2, 3, 8, 9, 10});
}

// A calculated field (24) is not in the list because its type code does not settle the matter: it
// is numeric only when its res is 1.
bool omField::isNumericValue(const omField *field)
{
    if (!field)
        return false;
    if (isOneOf(field->t, {2, 8, 9, 10}))
        return true;
    const auto *calc = kindOf<omCalcField>(field, Enums::FT_Calc);
    return calc && calc->res == 1;
}

// Radio fields are the only kind for which strict matters: without it each one qualifies, with it
// only those whose v is 1. Null is not choosable.
bool omField::isChoosable(const omField *field, bool strict)
{
    if (!field)
        return false;
    if (isOneOf(field->t, {1, 4, 9, 10, 20, 21, 22, 25, 27, 28}))
        return true;
    if (field->t != Enums::FT_Radio)
        return false;
    const auto *radio = kindOf<omRadioField>(field, Enums::FT_Radio);
    return !strict || (radio && radio->v == 1);
}

bool omField::isInLinkField(const omField *field)
{
    const auto *link = kindOf<omObjLinkField>(field, Enums::FT_ObjLink);
    return link && link->in_link;
}

bool omField::isTextWithoutLc(const omField *field)
{
    // kindOf checks code and class together and returns null for a null field, so lc is read only
    // from an object that has it and null ends in false.
    if (const auto *text = kindOf<omTextField>(field, Enums::FT_Text))
        return text->lc == 0;
    if (const auto *exec = kindOf<omExecField>(field, Enums::FT_Exec))
        return exec->lc == 0;
    return false;
}

// Kind 2 accepts the codes of kind 1 except 22, and kind 3 only four of them. Other kinds accept
// nothing.
bool omField::isAllowedForKind(int kind, int t)
{
    switch (kind) {
    case 1: return isOneOf(t, {1, 2, 3, 8, 9, 10, 21, 22, 24, 26});
    case 2: return isOneOf(t, {1, 2, 3, 8, 9, 10, 21, 24, 26});
    case 3: return isOneOf(t, {1, 8, 9, 10});
    default: return false;
    }
}

int omField::jsonInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double v = value.toDouble();
    // The range is tested before the cast, because converting a double outside int is undefined in
    // C++. So 7.0 gives 7, while 2.5 and 3000000000 both give 0.
    if (!std::isfinite(v) || std::floor(v) != v || v < double(INT_MIN) || v > double(INT_MAX))
        return 0;
    return int(v);
}

QString omField::jsonText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// A missing attribute, "abc" and "3000000000" all give 0. Callers that must tell a missing
// attribute from a zero ask hasAttribute first.
int omField::xmlInt(const QDomElement &element, const QString &name)
{
    bool ok = false;
    const int v = element.attribute(name).toInt(&ok, 10);
    return ok ? v : 0;
}

// Missing and malformed differ: without the key the member keeps its value, but a present key of
// the wrong type, such as the string "5", sets it to 0.
void omField::readInt(const QJsonObject &json, const char *key, int &member)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isUndefined())
        member = jsonInt(v);
}

void omField::readText(const QJsonObject &json, const char *key, QString &member)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isUndefined())
        member = jsonText(v);
}

void omField::readInt(const QDomElement &element, const char *name, int &member)
{
    const QString attrName = QLatin1String(name);
    if (element.hasAttribute(attrName))
        member = xmlInt(element, attrName);
}

// A present but empty attribute does clear the member; only a missing one leaves it alone.
void omField::readText(const QDomElement &element, const char *name, QString &member)
{
    const QString attrName = QLatin1String(name);
    if (element.hasAttribute(attrName))
        member = element.attribute(attrName);
}

// The counterpart of toBase64 in the toXml methods; the check lets texts that were stored
// unencoded be read too.
QString omField::decodedIfBase64(const QString &text)
{
    return Util::isBase64(text) ? Util::fromBase64(text) : text;
}

QString omField::toBase64(const QString &text)
{
    return Util::toBase64(text);
}

QString omField::fromBase64(const QString &text)
{
    return Util::fromBase64(text);
}

// Works in one pass over the source, so the ampersand that begins an inserted entity is not
// escaped again. Chained replacements would need the ampersand handled first.
QString omField::escaped(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("&quot;");
        else
            out += c;
    }
    return out;
}

QString omField::attr(const char *name, const QString &value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"") + escaped(value)
        + QLatin1Char('"');
}

// A number's digits and minus sign need no escaping.
QString omField::attr(const char *name, int value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QLatin1String("=\"") + QString::number(value)
        + QLatin1Char('"');
}

QString omField::quotedName() const
{
    // replace changes the string in place, so it works on a copy and n stays as it is. A name like
    // 5" pipe is written as 5'' pipe.
    QString name = n;
    return name.replace(QLatin1Char('"'), QLatin1String("''"));
}

// The first five keys are always present. An optional one needs both its bit in keys and a value
// that is set: with CK_Pr | CK_Gr, a field with an empty pr and gr 3 gets only "gr".
QJsonObject omField::commonJson(int keys) const
{
    QJsonObject json;
    json.insert(QLatin1String("id"), id);
    json.insert(QLatin1String("t"), t);
    json.insert(QLatin1String("d"), d);
    json.insert(QLatin1String("tab"), tab);
    json.insert(QLatin1String("n"), quotedName());
    if ((keys & CK_Pr) && !pr.isEmpty())
        json.insert(QLatin1String("pr"), pr);
    if ((keys & CK_Gr) && gr != -1)
        json.insert(QLatin1String("gr"), gr);
    if ((keys & CK_Tip) && !tip.isEmpty())
        json.insert(QLatin1String("tip"), tip);
    if ((keys & CK_Sl) && sl)
        json.insert(QLatin1String("sl"), true);
    return json;
}

// Leaves the element open on purpose: the kinds append their attributes and close it at the end of
// toXml.
QString omField::xmlHead() const
{
    return QStringLiteral("<F id=\"%1\" t=\"%2\" d=\"%3\" tab=\"%4\"")
        .arg(QString::number(id), QString::number(t), QString::number(d), QString::number(tab));
}

QString omField::commonXml(int keys) const
{
    // The parts are also usable one by one, so a kind can place something between the head, the
    // name and the optional attributes.
    return xmlHead() + attr("n", quotedName()) + commonXmlTail(keys);
}

// Follows the same conditions as commonJson; keep the two in step, or the formats will carry
// different settings. Only the tip is encoded, to match the decoding in readCommonXml.
QString omField::commonXmlTail(int keys) const
{
    QString out;
    if ((keys & CK_Pr) && !pr.isEmpty())
        out += attr("pr", pr);
    if ((keys & CK_Gr) && gr != -1)
        out += attr("gr", gr);
    if ((keys & CK_Tip) && !tip.isEmpty())
        out += attr("tip", toBase64(tip));
    if ((keys & CK_Sl) && sl)
        out += QLatin1String(" sl=\"1\"");
    return out;
}
