#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class omFormSource;

// Small text rules shared by the form readers and writers: the integer lists
// ("btn", "tabs", "etabs"), attribute access on the structure's DOM, escaping
// of attribute values and the splitting of condition lists.
namespace omFormText {

// Attribute value with '"', '<' and '&' as entities, so that any name or text
// keeps the structure text well-formed (the DOM reader turns them back).
QString esc(const QString &value);

// A list text split at "," with empty parts dropped; with `unique` repeated
// parts are removed first (the first one stays). Parts that are not decimal
// integers are skipped.
QList<int> parseIntList(const QString &text, bool unique);
// The numbers in decimal joined by ",".
QString joinIntList(const QList<int> &list);

// JSON: a key counts when present (its value is not undefined).
inline bool has(const QJsonObject &o, const QString &key) { return !o.value(key).isUndefined(); }

// DOM attributes: presence, text and decimal integer (not a number gives 0).
bool hasAttr(const QDomNode &node, const QString &name);
QString attr(const QDomNode &node, const QString &name);
int attrInt(const QDomNode &node, const QString &name);
// The integer of the attribute, or `missing` when it is absent.
int attrInt(const QDomNode &node, const QString &name, int missing);

// The conditions of a condition list (Util::splitConditionList).
QStringList splitConditionList(const QString &text);

// User texts name a field in brackets: a bare name gets them, the empty
// text and a bracketed one stay as they are.
QString bracketed(const QString &text);

// The element text of a field-link setting: the inner setting's element with
// "t" replaced by `t` and "it" added as `innerT`, followed by a line break.
// The empty text when the inner text is not one well-formed element.
QString wrapInnerXml(const QString &innerXml, int t, int innerT);

// The named head of a result form column or post calculation: "id" and "n"
// (false when either is missing), "pr" and "dec" when present.
bool readNamedHead(const omFormSource &s, int &id, QString &n, QString &pr, int &dec);
// The head in JSON: "id", "n", and "pr" and "dec" when set.
QJsonObject namedHeadJson(int id, const QString &n, const QString &pr, int dec);
// The head as the start of a `tag` element, each attribute followed by a blank.
QString namedHeadXml(const QString &tag, int id, const QString &n, const QString &pr, int dec);

} // namespace omFormText
