/*
 * Turns the filter and sort texts of a client into the SQL behind a table: conditions with bound
 * values, joins and ORDER BY. A filter is split into items, and where() joins their conditions
 * with AND; condition() writes one test by field kind, and chain() follows links to other objects
 * through nested subqueries, calling condition() again for the last one. Texts to compare travel
 * as bound values, while ids and range numbers pass a number conversion or check before they enter
 * the SQL itself. An empty result means no restriction, an invalid one means that the text names
 * something the objects do not have. orderBy() comes last, because it wraps the finished WHERE
 * part between its joins and the sort.
 */
#include "ClauseBuilder.h"

#include "Str.h"
#include "omField.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QRegularExpression>

namespace {

// Ids of a filter or sort text read as the client writes them: a text that is not a
// number reads as 0.
int idOf(const QString &text)
{
    // A number beyond the range of int reads as 0 too, since toInt() gives 0 on every failure.
    return text.trimmed().toInt();
}

// A trailing "*" asks for a prefix match, otherwise the value may stand anywhere: "abc*" gives
// "abc%", "abc" gives "%abc%".
QString likePattern(const QString &value)
{
    if (value.endsWith(QLatin1Char('*')))
        return value.left(value.size() - 1) + QLatin1Char('%');
    return QLatin1Char('%') + value + QLatin1Char('%');
}

// A plain decimal number: optional sign, digits, optional fraction.
bool plainNumber(const QString &text, QString *out)
{
    // Range numbers are written into the SQL text instead of being bound, so this pattern is what
    // limits them to a sign, digits and a point. "1e5", "1,5" and an empty text all fail.
    static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d+(?:\\.\\d*)?|\\.\\d+)$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    // *out stays untouched on failure, and a leading plus is dropped on success: "+.5" gives ".5",
    // "-3" stays "-3".
    if (!m.hasMatch())
        return false;
    *out = (m.captured(1) == QLatin1String("-") ? QStringLiteral("-") : QString()) + m.captured(2);
    return true;
}

// One bound of a range: an accepted operator and a number, or a bare number
// that takes the range's own operator (">=" below, "<=" above).
QString rangePart(const QString &column, const QString &part, const char *bareOperator)
{
    // The two-character operators must stand before "=", "<" and ">", because the first match
    // wins. With "<" tried first, "<=5" would leave "=5", which is no plain number, and the bound
    // would be lost.
    static const QStringList operators{QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("=="),
                                       QStringLiteral("!="), QStringLiteral("<>"), QStringLiteral("="),
                                       QStringLiteral("<"),  QStringLiteral(">")};
    const QString text = part.trimmed();
    QString op;
    for (const QString &candidate : operators) {
        if (text.startsWith(candidate)) {
            op = candidate;
            break;
        }
    }
    QString number;
    if (op.isEmpty()) {
        // An empty result tells the caller to leave this bound out; the other bound of the range
        // still counts.
        if (!plainNumber(text, &number))
            return QString();
        op = QLatin1String(bareOperator);
    } else if (!plainNumber(text.mid(op.size()), &number)) {
        return QString();
    }
    return QStringLiteral("%1 %2 %3").arg(column, op, number);
}

// One sort key as the client sent it. The fields hold partial values until usable is set, so
// callers check that flag first.
struct SortKey {
    bool usable = false;  // three or five parts of numbers
    bool linked = false;
    int field = 0;
    int linkObject = 0;
    int linkField = 0;
    QString collation;
    QString direction;
};

// Reads "flag:field:direction", optionally followed by ":linkObject:linkField". For example
// "0:5:desc" sorts by field 5 with LOCALE, descending, and "1:5:asc:7:3" sorts by field 3 of
// object 7, reached through link field 5, with BINARY.
SortKey readKey(const QString &text)
{
    SortKey key;
    const QStringList parts = text.split(Str::colon(), Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return key;
    bool ok = false;
    const int flag = parts.at(0).trimmed().toInt(&ok);
    if (!ok)
        return key;
    key.field = parts.at(1).trimmed().toInt(&ok);
    if (!ok)
        return key;
    // Collation and direction go into the SQL as text, so both are chosen from fixed words; a
    // direction other than DESC counts as ASC.
    key.collation = flag != 0 ? QStringLiteral("BINARY") : QStringLiteral("LOCALE");
    const QString direction = parts.at(2).trimmed().toUpper();
    key.direction = direction == QLatin1String("DESC") ? direction : QStringLiteral("ASC");
    if (parts.size() == 5) {
        bool ok2 = false;
        key.linkObject = parts.at(3).trimmed().toInt(&ok);
        key.linkField = parts.at(4).trimmed().toInt(&ok2);
        if (!ok || !ok2)
            return key;
        key.linked = true;
    }
    // Set last, so that each early return above hands back an unusable key.
    key.usable = true;
    return key;
}

} // namespace

ClauseBuilder::ClauseBuilder(SqlNames::ObjectLookup lookup, const omObject *head)
    : m_lookup(std::move(lookup)), m_head(head)
{
}

// The head object wins over the lookup, so its own id resolves even when no lookup was given. Null
// means that the object is unknown.
const omObject *ClauseBuilder::listed(int objectId) const
{
    if (m_head && m_head->id == objectId)
        return m_head;
    return m_lookup ? m_lookup(objectId) : nullptr;
}

// Gives the linked object only if linkField is a link field (kind 10) of the object and points at
// just that linkedId. The client names both, and a mismatch yields null, so a filter or sort
// cannot join objects that the field does not connect.
const omObject *ClauseBuilder::linkTarget(const omObject *object, int linkField, int linkedId) const
{
    const auto *link = object ? omField::kindOf<omObjLinkField>(object->fieldWithId(linkField), 10) : nullptr;
    if (!link || link->oid != linkedId)
        return nullptr;
    return m_lookup ? m_lookup(linkedId) : nullptr;
}

SqlText ClauseBuilder::withWhere(const SqlText &conditions)
{
    // Without conditions no keyword may be written, as a bare WHERE would break the statement.
    if (conditions.sql.isEmpty())
        return conditions;
    SqlText out(QStringLiteral(" WHERE "));
    out.append(conditions);
    return out;
}

// Builds the conditions without the WHERE keyword, which withWhere() adds. The two locate
// arguments are written only by an item of kind 100 and otherwise keep the caller's values. Items
// with the wrong number of parts are skipped, but an unknown object or field makes the whole
// result invalid rather than silently widening the selection.
SqlText ClauseBuilder::where(int objectId, const QString &filter, const QString &alias, int &locateFlag,
                             int &locateId) const
{
    SqlText out;
    if (filter.isEmpty())
        return out;
    const omObject *object = listed(objectId);
    if (!object)
        return SqlText::invalidText();
    // Empty conditions are passed over before the AND is written, so the text never starts or ends
    // with a dangling AND.
    auto add = [&out](const SqlText &condition) {
        if (!condition.valid) {
            out.valid = false;
            return;
        }
        if (condition.sql.isEmpty())
            return;
        if (!out.sql.isEmpty())
            out.sql += QStringLiteral(" AND ");
        out.append(condition);
    };
    for (const QString &item : filter.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList headBody = item.split(Str::sepPair());
        if (headBody.size() != 2)
            continue;
        const QStringList head = headBody.at(0).split(Str::sepParts());
        const int kind = idOf(head.at(0));
        const int subKind = head.size() == 2 ? idOf(head.at(1)) : 0;
        const QStringList body = headBody.at(1).split(Str::sepParts());
        if (body.size() != 2)
            continue;
        const QString &fieldPart = body.at(0);
        const QString &value = body.at(1);

        // This item restricts nothing: it only hands the id of a record to the caller.
        if (kind == 100) {
            locateFlag = 0;
            locateId = idOf(fieldPart);
            continue;
        }
        if (kind == 102) {
            QStringList ids;
            // Each id goes through a number and back, so only digits, a sign and commas reach the
            // IN list; "3, x" becomes "3,0".
            for (const QString &id : fieldPart.split(Str::comma(), Qt::SkipEmptyParts))
                ids << QString::number(idOf(id));
            add(SqlText(QStringLiteral(" %1.f0 IN (%2)").arg(alias, ids.join(Str::comma()))));
            continue;
        }
        const int fieldId = idOf(fieldPart);
        if (!SqlNames::hasField(object, fieldId)) {
            out.valid = false;
            continue;
        }
        // A list of texts of which one must match: "a,b" gives two LIKE tests joined by OR. The
        // field was checked above and kind 1 always yields a test, so no OR is left without its
        // right side.
        if (kind == 1 && subKind == 8) {
            SqlText any;
            for (const QString &text : value.split(Str::comma(), Qt::SkipEmptyParts)) {
                const SqlText one = condition(1, object, fieldId, text, alias);
                if (!any.sql.isEmpty())
                    any.sql += QStringLiteral(" OR ");
                any.append(one);
            }
            if (!any.sql.isEmpty()) {
                // AND binds tighter than OR, so without the parentheses the conditions of
                // neighbouring items would apply to only one of the alternatives.
                any.sql = QStringLiteral("( %1 )").arg(any.sql);
                add(any);
            }
            continue;
        }
        // The value -1 stands for no link here, and a column never filled holds NULL, which "= ?"
        // alone would not match.
        if (kind == 10 && value == QLatin1String("-1")) {
            const QString column = alias + QLatin1Char('.') + SqlNames::column(fieldId);
            add(SqlText(QStringLiteral("(%1 = ? OR %1 IS NULL)").arg(column), {value}));
            continue;
        }
        add(condition(kind, object, fieldId, value, alias));
    }
    // Tested after the loop, so a kind 100 item that follows a bad one has still set the locate
    // arguments.
    if (!out.valid)
        return SqlText::invalidText();
    return out;
}

// Writes one test on a field, without AND or WHERE around it. A value of the wrong shape gives an
// empty text, hence no restriction, while a field the object lacks gives an invalid one.
SqlText ClauseBuilder::condition(int kind, const omObject *object, int fieldId, const QString &value,
                                 const QString &alias) const
{
    // A chain carries its own field ids in the value, so fieldId is not looked at on this path.
    if (kind == 26)
        return chain(object, value, alias);
    if (!SqlNames::hasField(object, fieldId))
        return SqlText::invalidText();
    const QString column = alias + QLatin1Char('.') + SqlNames::column(fieldId);
    switch (kind) {
    case 2:   // Number
    case 24: { // Calc: "[op]lower;[op]upper"
        const QStringList parts = value.split(Str::semicolon());
        if (parts.size() != 2)
            return SqlText();
        QStringList comparisons;
        for (int i = 0; i < 2; ++i) {
            // A blank side leaves the range open: "5;10" gives ">= 5 AND <= 10" on the column,
            // "<5;" gives only "< 5".
            if (parts.at(i).trimmed().isEmpty())
                continue;
            const QString c = rangePart(column, parts.at(i), i == 0 ? ">=" : "<=");
            if (!c.isEmpty())
                comparisons << c;
        }
        return SqlText(comparisons.join(QStringLiteral(" AND ")));
    }
    case 3: { // Date: "first day;last day" as Julian day numbers
        const QStringList parts = value.split(Str::semicolon());
        if (parts.size() < 2)
            return SqlText();
        QStringList comparisons;
        for (int i = 0; i < 2; ++i) {
            QString number;
            // Unlike the number range, a day takes no operator of its own; a side that is not a
            // plain number is left out.
            if (!parts.at(i).trimmed().isEmpty() && plainNumber(parts.at(i), &number))
                comparisons << QStringLiteral("%1 %2 %3").arg(column, i == 0 ? QStringLiteral(">=") : QStringLiteral("<="), number);
        }
        return SqlText(comparisons.join(QStringLiteral(" AND ")));
    }
    case 21: { // Combi: tags framed by "#"
        const QStringList parts = value.split(Str::sepValue(), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            return SqlText();
        const bool all = idOf(parts.at(0)) != 0;
        SqlText tests;
        // Splitting at "##" strips the inner frames: "#a##b#" falls into "#a" and "b#", and the
        // lines below restore "#a#" and "#b#". The full frame keeps tag "a" from matching inside
        // "#ab#".
        for (QString tag : parts.at(1).split(QStringLiteral("##"), Qt::SkipEmptyParts)) {
            if (!tag.startsWith(QLatin1Char('#')))
                tag.prepend(QLatin1Char('#'));
            if (!tag.endsWith(QLatin1Char('#')) || tag.size() == 1)
                tag.append(QLatin1Char('#'));
            if (!tests.sql.isEmpty())
                tests.sql += all ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
            tests.append(QStringLiteral("%1 LIKE ?").arg(column), {QLatin1Char('%') + tag + QLatin1Char('%')});
        }
        if (tests.sql.isEmpty())
            return SqlText();
        tests.sql = QLatin1Char('(') + tests.sql + QLatin1Char(')');
        return tests;
    }
    case 8:  // Radio
    case 10: // ObjLink
        return SqlText(QStringLiteral("%1 = ?").arg(column), {value});
    case 1: // String
    case 9: // Composite
        // Both sides upper-cased: LIKE alone may fold ASCII only.
        return SqlText(QStringLiteral("UPPER(%1) LIKE UPPER(?)").arg(column), {likePattern(value)});
    default:
        return SqlText(QStringLiteral("%1 LIKE ?").arg(column), {likePattern(value)});
    }
}

// Each step holds five parts: link field, linked object, tested field, kind and value; the last
// three are read only in the final step. Two steps give "link1 IN (SELECT f0 FROM T1 WHERE
// T1.link2 IN (SELECT f0 FROM T2 WHERE test))". Only the final step binds values, so their order
// matches the placeholders.
SqlText ClauseBuilder::chain(const omObject *object, const QString &value, const QString &alias) const
{
    const QStringList steps = value.split(QStringLiteral("||*"), Qt::SkipEmptyParts);
    const omObject *current = object;
    QString currentAlias = alias;
    QString nested; // the text so far, with "XXX" where the next step goes
    QVariantList values;
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList parts = steps.at(i).split(QStringLiteral("||^"));
        // A chain that breaks off would leave its placeholder in the SQL.
        if (parts.size() != 5)
            return nested.isEmpty() ? SqlText() : SqlText::invalidText();
        const int linkField = idOf(parts.at(0));
        const int linkedId = idOf(parts.at(1));
        const omObject *linked = linkTarget(current, linkField, linkedId);
        if (!SqlNames::hasField(current, linkField) || linkField == 0)
            return SqlText::invalidText();
        const QString link = currentAlias + QLatin1Char('.') + SqlNames::column(linkField);
        QString piece;
        if (i + 1 < steps.size()) {
            if (!linked)
                return SqlText::invalidText();
            piece = QStringLiteral("%1 IN (SELECT f0 FROM %2 WHERE XXX)").arg(link, SqlNames::table(linked));
        } else {
            const int kind = idOf(parts.at(3));
            const QString &last = parts.at(4);
            // "No link" is tested on the link column itself, without a subquery, since there is no
            // linked record to look into.
            if (kind == 10 && last == QLatin1String("-1")) {
                piece = QStringLiteral("(%1 = ? OR %1 IS NULL)").arg(link);
                values << last;
            } else {
                if (!linked)
                    return SqlText::invalidText();
                const SqlText inner = condition(kind, linked, idOf(parts.at(2)), last, SqlNames::table(linked));
                if (!inner.valid)
                    return SqlText::invalidText();
                // An inner test without restriction drops the whole chain; an empty WHERE inside
                // the subquery would be malformed.
                if (inner.sql.isEmpty())
                    return SqlText();
                piece = QStringLiteral("%1 IN (SELECT f0 FROM %2 WHERE %3)")
                            .arg(link, SqlNames::table(linked), inner.sql);
                values += inner.values;
            }
        }
        if (nested.isEmpty())
            nested = piece;
        else
            nested.replace(QLatin1String("XXX"), piece);
        // The next step starts from the linked object, and its columns are named by that object's
        // table, as the subquery gives it no alias.
        current = linked;
        currentAlias = SqlNames::table(linked);
    }
    return SqlText(nested, values);
}

// Returns the joins, then the given where part, then ORDER BY, the order SQL demands; where must
// therefore already carry its keyword. A sort text that cannot be read, or one with more than two
// keys, leaves the rows unsorted, while a readable key with an unknown field or link makes the
// result invalid.
SqlText ClauseBuilder::orderBy(int objectId, const QString &alias, const QString &sort, const SqlText &where) const
{
    if (sort.isEmpty())
        return where;
    const QStringList keyTexts = sort.split(Str::sepItems(), Qt::SkipEmptyParts);
    if (keyTexts.isEmpty() || keyTexts.size() > 2)
        return where;
    QList<SortKey> keys;
    for (const QString &text : keyTexts) {
        const SortKey key = readKey(text);
        if (!key.usable)
            return where;
        keys << key;
    }
    const omObject *object = listed(objectId);
    QString joins;
    QStringList order;
    QStringList joined;
    for (const SortKey &key : qAsConst(keys)) {
        if (!SqlNames::hasField(object, key.field))
            return SqlText::invalidText();
        if (!key.linked) {
            order << QStringLiteral("%1.%2 COLLATE %3 %4").arg(alias, SqlNames::column(key.field), key.collation,
                                                               key.direction);
            continue;
        }
        const omObject *linked = linkTarget(object, key.field, key.linkObject);
        if (!linked || !SqlNames::hasField(linked, key.linkField) || key.field == 0)
            return SqlText::invalidText();
        // Two keys through the same object, or a link of the object to
        // itself, need another name for the joined table.
        const QString table = SqlNames::table(linked);
        // The plain table name is kept if free; otherwise a number is added until the name is
        // unused, so a second join of table T becomes "T_2".
        QString name = table;
        for (int n = 2; name == alias || joined.contains(name); ++n)
            name = table + QStringLiteral("_%1").arg(n);
        joined << name;
        // LEFT JOIN keeps the records whose link is empty; an inner join would drop them from the
        // list just because it is sorted.
        joins += name == table ? QStringLiteral(" LEFT JOIN %1").arg(table)
                               : QStringLiteral(" LEFT JOIN %1 AS %2").arg(table, name);
        joins += QStringLiteral(" ON %1.%2=%3.f0").arg(alias, SqlNames::column(key.field), name);
        order << QStringLiteral("%1.%2 COLLATE %3 %4").arg(name, SqlNames::column(key.linkField), key.collation,
                                                           key.direction);
    }
    SqlText tail(joins + QLatin1Char(' '));
    tail.append(where);
    tail.append(QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", ")));
    return tail;
}
