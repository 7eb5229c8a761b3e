/*
 * Turns short, separator-delimited request texts into small SELECT statements and packs the
 * results into reply strings. FieldRequest takes the sub-type, table name and text from the
 * request and passes them to dispatch, which picks the handler. A handler checks the shape of its
 * text and that the database is open, then resolves object and field ids to table and column names
 * through the structure and binds the values. Malformed text is answered with a message or through
 * refuse, which sends the error at once and returns an empty string. Nothing but one cached
 * separator is kept between calls; the rest of the state comes from the Germ.
 */
#include "FieldRequests.h"

#include "DBManager.h"
#include "Germ.h"
#include "RecordAdding.h"
#include "SqlNames.h"
#include "SqlText.h"
#include "Str.h"
#include "omObject.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringList>
#include <QVector>

namespace {

const QString &sepMessages()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QString s = Str::sepMessages();
    return s;
}

// "||m;", the sub-type, "||;" and the data.
QString dataReply(int subType, const QString &data)
{
    // The text starts with the separator because the messages part in front of it is empty.
    return sepMessages() + QString::number(subType) + Str::sepFields() + data;
}

// A message for the user in place of the data.
QString messageReply(const QString &message)
{
    // Mirror image of dataReply: the message stands before the separator and the data after it is
    // empty.
    return message + sepMessages();
}

// Database failures of every sub-type go out under code 6, also in a
// code-25 batch.
QString refuse(Germ &germ, const QString &text)
{
    // The error leaves here, not with the reply, so callers return the empty string straight away
    // and add nothing to it.
    germ.sendError(text, Enums::RC_FieldRequest);
    return QString();
}

bool databaseReady(const Germ &germ)
{
    return germ.dbOpen();
}

// A stored value as the client reads it: NULL is the empty text.
QString valueText(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// The integer a text reads as; 0 for a text that is no number.
int intOrZero(const QString &text)
{
    int v = 0;
    // Callers cannot tell a real 0 from unreadable text; where that matters they call readInt
    // themselves.
    return SqlNames::readInt(text, &v) ? v : 0;
}

// The column of a field of an object given by numbers, with its table;
// false when the structure has no such object or field.
// A step of a chain (`linkStep`) shows no password.
bool columnOf(const Germ &germ, const QString &objectText, const QString &fieldText, QString *table,
              QString *column, bool linkStep = false)
{
    int oid = 0, fid = 0;
    // Names cannot be bound as SQL parameters, so both ids must read as integers and exist in the
    // structure before a name is made from them.
    if (!SqlNames::readInt(objectText, &oid) || !SqlNames::readInt(fieldText, &fid))
        return false;
    const omObject *object = linkStep ? germ.linkedObject(oid) : germ.object(oid);
    if (!object || !SqlNames::hasField(object, fid))
        return false;
    *table = SqlNames::table(object);
    *column = SqlNames::column(fid);
    // The two outputs are set only on this path, so callers must test the result before using
    // them.
    return true;
}

// The first value of the first row, or nothing when the statement fails or
// finds no row.
bool firstValue(const Germ &germ, const SqlText &statement, QVariant *value)
{
    QSqlQuery q;
    // A failed statement and an empty result both give false; callers that need to tell them apart
    // have to run the query themselves.
    if (!statement.exec(germ.db(), &q) || !q.next())
        return false;
    *value = q.value(0);
    // The value was copied out above, so it outlives the local query.
    return true;
}

// The number the first value reads as, else `fallback`.
double numberOr(const Germ &germ, const SqlText &statement, double fallback)
{
    QVariant v;
    // MAX over a table without rows still returns one row, holding NULL, so a found row alone does
    // not mean there is a number.
    if (!firstValue(germ, statement, &v) || v.isNull())
        return fallback;
    // Going through text lets a number stored as text count too: "12" gives 12, while "12a" gives
    // the fallback.
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok ? d : fallback;
}

// A condition "column = value" where the value "-1" also matches an empty or
// NULL column (the "no link" of a dependent field).
SqlText equalsOrUnset(const QString &column, const QString &value)
{
    // The brackets keep the three OR parts together if the condition is later joined to others by
    // AND. The value is still bound once, for the single placeholder.
    if (value == QLatin1String("-1"))
        return SqlText(QStringLiteral("(%1 = ? OR %1 IS NULL OR %1 = '')").arg(column), {value});
    return SqlText(QStringLiteral("%1 = ?").arg(column), {value});
}

} // namespace

QString FieldRequests::FieldRequest(Germ &germ)
{
    // 0 matches no case in dispatch, so a sub-type left at this start value ends in the refusal
    // there.
    int subType = 0;
    SqlNames::readInt(germ.field(2), &subType);
    return dispatch(germ, subType, germ.field(1), germ.field(3));
}

// Sub-types that share a handler pass their number on because it goes into the reply and may
// change the parsing or the error text. The table name matters only to 1, 4, 2 and 14; the others
// name objects by number or use the request's own object.
QString FieldRequests::dispatch(Germ &germ, int subType, const QString &tableName, const QString &text)
{
    switch (subType) {
    case 1:
    case 4:
        return recordFieldValues(germ, subType, tableName, text);
    case 2:
        return nextNumber(germ, tableName, text);
    case 3:
        return fieldValuesById(germ, text);
    case 5:
        return fieldValueByKey(germ, text);
    case 6:
        return distinctFieldValues(germ, text);
    case 7:
        return findTakenValue(germ, text);
    case 8:
    case 9:
        return linkedFieldValues(germ, subType, text);
    case 12:
    case 13:
    case 15:
        return linkChainValue(germ, subType, text);
    case 14:
        return checkUniqueValues(germ, tableName, text);
    default:
        return refuse(germ, Str::errWrongRequestFormat());
    }
}

// The first item is the record id and the rest are field ids: items 7, 2, 5 read fields 2 and 5 of
// record 7. Sub-types 1 and 4 differ only in the error message and the number in the reply.
QString FieldRequests::recordFieldValues(Germ &germ, int subType, const QString &tableName, const QString &text)
{
    const QStringList items = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    qint64 recordId = 0;
    if (items.isEmpty() || !SqlNames::readInt64(items.first(), &recordId))
        return messageReply(subType == 1 ? Str::errDataRead() : Str::errWrongRequestFormat());
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());

    const QStringList fieldIds = items.mid(1);
    const omObject *object = germ.objectOfTable(tableName);
    QStringList columns;
    for (const QString &id : fieldIds) {
        int fid = 0;
        // One unknown id drops the whole list, because values are matched to ids by position. No
        // statement runs then, and the reply carries no pairs.
        if (!object || !SqlNames::readInt(id, &fid) || !SqlNames::hasField(object, fid)) {
            columns.clear();
            break;
        }
        columns << SqlNames::column(fid);
    }
    QStringList pairs;
    // Also covers a request with a record id but no field ids, which would give a SELECT without
    // columns.
    if (!columns.isEmpty()) {
        const SqlText select(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                                 .arg(columns.join(QStringLiteral(", ")), SqlNames::table(object)),
                             {recordId});
        QSqlQuery q;
        if (select.exec(germ.db(), &q)) {
            // A missing record still returns the requested ids, with empty values; a failed
            // statement returns no pairs at all.
            const bool found = q.next();
            for (int i = 0; i < fieldIds.size(); ++i)
                pairs << fieldIds.at(i) + Str::sepValue() + (found ? valueText(q.value(i)) : QString());
        }
    }
    return dataReply(subType, pairs.join(Str::sepItems()));
}

// The parts are field, mode and decimals, optionally followed by a condition field and its value.
// Mode 1 gives the maximum plus one, mode 2 the value in the newest row by rowid. With a maximum
// of 41 and 2 decimals, mode 1 replies "42.00".
QString FieldRequests::nextNumber(Germ &germ, const QString &tableName, const QString &text)
{
    // Empty parts are dropped, so an empty condition value leaves four parts and is refused; an
    // unset condition is asked for with "-1".
    const QStringList parts = text.split(Str::sepPair(), Qt::SkipEmptyParts);
    if (parts.size() != 3 && parts.size() != 5)
        return messageReply(Str::errWrongRequestFormat());
    const int field = intOrZero(parts.at(0));
    const int mode = intOrZero(parts.at(1));
    // Decimals beyond what a double holds only pad the reply.
    const int decimals = qBound(0, intOrZero(parts.at(2)), 17);
    if (mode != 1 && mode != 2)
        return messageReply(Str::errWrongRequestFormat());
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());

    const omObject *object = germ.objectOfTable(tableName);
    // The answer when no number can be read: numbering starts at 1 in mode 1, and mode 2 reports 0
    // as the last number.
    double number = mode == 1 ? 1 : 0;
    // Stays invalid unless a branch below builds a statement, so that numberOr falls back to the
    // start value.
    SqlText statement = SqlText::invalidText();
    if (object && SqlNames::hasField(object, field)) {
        const QString table = SqlNames::table(object);
        const QString column = SqlNames::column(field);
        if (mode == 2) {
            // This is the value of the row with the highest rowid, which need not be the largest
            // value in the column.
            statement = SqlText(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid DESC LIMIT 1").arg(column, table));
        } else if (parts.size() == 3) {
            statement = SqlText(QStringLiteral("SELECT MAX(%1) + 1 FROM %2").arg(column, table));
        } else {
            int conditionField = 0;
            // An unusable condition field leaves the statement invalid, so the reply is 1 and not
            // the maximum over the whole table.
            if (SqlNames::readInt(parts.at(3), &conditionField) && SqlNames::hasField(object, conditionField)) {
                statement = SqlText(QStringLiteral("SELECT MAX(%1) + 1 FROM %2 WHERE ").arg(column, table));
                // Appending the condition as SqlText, not as a plain string, keeps its bound value
                // with its placeholder.
                statement.append(equalsOrUnset(SqlNames::column(conditionField), parts.at(4)));
            }
        }
    }
    number = numberOr(germ, statement, number);
    return dataReply(2, QString::number(field) + Str::sepFields() + QString::number(number, 'f', decimals));
}

// The parts are a number to hand back, the object id, the field id and the record id.
QString FieldRequests::fieldValuesById(Germ &germ, const QString &text)
{
    const QStringList parts = text.split(Str::sepPair(), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return messageReply(Str::errWrongRequestFormat());
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());
    QStringList values;
    QString table, column;
    if (columnOf(germ, parts.at(1), parts.at(2), &table, &column)) {
        const SqlText select(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?").arg(column, table),
                             {intOrZero(parts.at(3))});
        QSqlQuery q;
        if (select.exec(germ.db(), &q)) {
            while (q.next())
                values << valueText(q.value(0));
        }
    }
    // The first part plays no role in the query; it is returned as an integer, so unreadable text
    // comes back as 0.
    return dataReply(3, QString::number(intOrZero(parts.at(0))) + Str::sepFields() + values.join(Str::sepItems()));
}

QString FieldRequests::fieldValueByKey(Germ &germ, const QString &text)
{
    // Empty parts are kept here, so an empty key value still holds its place among the six.
    const QStringList parts = text.split(Str::sepItems());
    if (parts.size() != 6)
        return messageReply(Str::errWrongRequestFormat());
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());
    QString value;
    QString table, column, keyTable, keyColumn;
    // Both columns are looked up in the same object, so keyTable equals table and only the column
    // is needed from the second call.
    if (columnOf(germ, parts.at(1), parts.at(2), &table, &column)
        && columnOf(germ, parts.at(1), parts.at(3), &keyTable, &keyColumn)) {
        QVariant v;
        // Without an ORDER BY, several records with the same key value leave it open which of them
        // supplies the answer.
        if (firstValue(germ, SqlText(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? LIMIT 1").arg(column, table, keyColumn),
                                     {parts.at(4)}),
                       &v))
            value = valueText(v);
    }
    // The first and last parts go back exactly as they came.
    return dataReply(5, parts.at(0) + Str::sepItems() + value + Str::sepItems() + parts.at(5));
}

QString FieldRequests::distinctFieldValues(Germ &germ, const QString &text)
{
    const QStringList parts = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return messageReply(Str::errWrongRequestFormat());
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());
    QStringList values;
    QString table, column;
    // The field id comes first in this text and the object id second, the reverse of
    // fieldValuesById and fieldValueByKey.
    if (columnOf(germ, parts.at(1), parts.at(0), &table, &column)) {
        // LOCALE is not one of SQLite's built-in collations, so it must be registered on the
        // connection; otherwise the statement fails and the list comes back empty.
        const SqlText select(
            QStringLiteral("SELECT DISTINCT %1 FROM %2 ORDER BY %1 COLLATE LOCALE ASC").arg(column, table));
        QSqlQuery q;
        if (select.exec(germ.db(), &q)) {
            // NULL and the empty text are distinct to SQL but both read as empty here, so the list
            // can hold two empty entries.
            while (q.next())
                values << valueText(q.value(0));
        }
    }
    return dataReply(6, parts.at(0) + Str::sepItems() + values.join(Str::sepPair()));
}

// The first item is the id of the record being edited, and the others are pairs of field id and
// value. The reply names the first field, in request order, whose value another record holds, or
// is empty if none is found.
QString FieldRequests::findTakenValue(Germ &germ, const QString &text)
{
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());
    const QStringList items = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    const qint64 editedId = items.isEmpty() ? 0 : intOrZero(items.first());
    // The pairs are all checked before the first query, so a malformed one rejects the request
    // whatever stands before it.
    QVector<QStringList> checks;
    for (int i = 1; i < items.size(); ++i) {
        const QStringList pair = items.at(i).split(Str::sepPair());
        if (pair.size() != 2)
            return messageReply(Str::errWrongRequestFormat());
        checks << pair;
    }
    const omObject *object = germ.object();
    QString answer;
    for (const QStringList &pair : qAsConst(checks)) {
        int fid = 0;
        if (!object || !SqlNames::readInt(pair.at(0), &fid) || !SqlNames::hasField(object, fid))
            continue;
        // Another record holding the value is what counts, wherever it stands.
        QVariant v;
        // Leaving out the edited record keeps its own stored value from being reported as taken
        // when the form is saved unchanged.
        const SqlText select(QStringLiteral("SELECT f0 FROM %1 WHERE %2 = ? AND f0 <> ? LIMIT 1")
                                 .arg(SqlNames::table(object), SqlNames::column(fid)),
                             {pair.at(1), editedId});
        if (firstValue(germ, select, &v)) {
            answer = pair.at(0);
            break;
        }
    }
    return dataReply(7, answer);
}

// Item 0 is handed back, item 1 is the record id, and the others pair a field id with a chain of
// steps, where a step is an object id and a field id. One-step chains are gathered into a single
// statement; longer ones are followed link by link.
QString FieldRequests::linkedFieldValues(Germ &germ, int subType, const QString &text)
{
    const QStringList items = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    qint64 recordId = 0;
    if (items.size() < 2 || !SqlNames::readInt64(items.at(1), &recordId))
        return messageReply(Str::errWrongRequestFormat());

    // One requested value. Slots keep the request order, and `direct` marks those filled by the
    // combined statement and skipped by the chain loop.
    struct resultSlot {
        QString fieldId;
        QStringList steps;
        QString value;
        bool direct = false;
    };
    QVector<resultSlot> resultSlots;
    // Holds indexes, not pointers, because appending to the vector can move the slots.
    QHash<int, int> directByField; // field id -> slot
    for (int i = 2; i < items.size(); ++i) {
        const QStringList parts = items.at(i).split(Str::sepPair());
        if (parts.size() != 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty())
            continue;
        resultSlot s;
        s.fieldId = parts.at(0);
        s.steps = parts.at(1).split(Str::sepParts(), Qt::SkipEmptyParts);
        // The text was not empty, so this happens only when it consists of nothing but separators.
        if (s.steps.isEmpty())
            return refuse(germ, Str::errDataRead());
        resultSlots << s;
        if (s.steps.size() == 1) {
            const QStringList step = s.steps.first().split(Str::sepValue(), Qt::SkipEmptyParts);
            int fid = 0;
            if (step.size() == 2 && SqlNames::readInt(step.at(1), &fid)) {
                // A later slot on the same field takes the direct read; the
                // earlier one is then read as a chain.
                const auto previous = directByField.constFind(fid);
                if (previous != directByField.cend())
                    resultSlots[previous.value()].direct = false;
                resultSlots.last().direct = true;
                // Replaces the entry of an earlier slot on the same field, so a field is selected
                // once and fills one slot.
                directByField.insert(fid, resultSlots.size() - 1);
            }
        }
    }
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());

    const omObject *own = germ.object();
    // Direct slots: one statement over the request's own object.
    QList<int> directFields;
    for (auto it = directByField.cbegin(); it != directByField.cend(); ++it) {
        // A field unknown to the object is left out of the statement; its slot stays direct, so
        // its value goes back empty.
        if (own && SqlNames::hasField(own, it.key()))
            directFields << it.key();
    }
    // QHash has no fixed order; sorting gives the same statement text for the same set of fields.
    std::sort(directFields.begin(), directFields.end());
    if (!directFields.isEmpty()) {
        QStringList columns;
        for (int fid : qAsConst(directFields))
            columns << SqlNames::column(fid);
        const SqlText select(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                                 .arg(columns.join(QStringLiteral(", ")), SqlNames::table(own)),
                             {recordId});
        QSqlQuery q;
        // Result column i belongs to directFields.at(i), since the column list was built from that
        // list. If the record is missing, the values stay empty.
        if (select.exec(germ.db(), &q) && q.next()) {
            for (int i = 0; i < directFields.size(); ++i)
                resultSlots[directByField.value(directFields.at(i))].value = valueText(q.value(i));
        }
    }
    // Chains: one read per step, following the link values.
    for (resultSlot &s : resultSlots) {
        if (s.direct)
            continue;
        // With record 9 and steps (object 1, field 4) and (object 2, field 7), field 4 of record 9
        // is read first; if it holds 15, the value comes from field 7 of record 15.
        qint64 current = recordId;
        for (int i = 0; i < s.steps.size(); ++i) {
            const QStringList step = s.steps.at(i).split(Str::sepValue(), Qt::SkipEmptyParts);
            // A malformed single step also arrives here, because it was never marked direct, and
            // it refuses the whole request.
            if (step.size() != 2)
                return refuse(germ, Str::errWrongRequestFormat());
            QString table, column;
            QVariant v;
            // The order matters: the statement may be built only after columnOf has filled in the
            // names.
            const bool read = columnOf(germ, step.at(0), step.at(1), &table, &column, true)
                              && firstValue(germ, SqlText(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?").arg(column, table),
                                                          {current}),
                                            &v);
            if (i + 1 < s.steps.size()) {
                qint64 next = 0;
                // A broken or unreadable link does not end the loop; the next step looks for
                // record 0.
                current = read && SqlNames::readInt64(valueText(v), &next) ? next : 0;
            } else {
                s.value = read ? valueText(v) : QString();
            }
        }
    }
    QStringList data{items.first()};
    for (const resultSlot &s : qAsConst(resultSlots))
        data << s.fieldId + Str::sepPair() + s.value;
    return dataReply(subType, data.join(Str::sepItems()));
}

// Follows one chain of links from a start record and returns the value at its end. Sub-type 13
// sends chain, start id, a part that is only counted, and a part to hand back; 12 and 15 send a
// number to hand back, the chain and the start id.
QString FieldRequests::linkChainValue(Germ &germ, int subType, const QString &text)
{
    const QStringList parts = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    const bool byField = subType == 13;
    if (parts.size() != (byField ? 4 : 3))
        return messageReply(Str::errWrongRequestFormat());
    const QString chain = byField ? parts.at(0) : parts.at(1);
    const QString start = byField ? parts.at(1) : parts.at(2);
    // The step separator depends on the sub-type as well, so the same chain text is not
    // interchangeable between 13 and the others.
    const QStringList steps = chain.split(byField ? Str::sepPair() : Str::sepParts(), Qt::SkipEmptyParts);
    if (steps.isEmpty())
        return messageReply(Str::errDataRead());
    // Parsing the whole chain first means a malformed late step is reported before any query runs.
    QVector<QStringList> parsed;
    for (const QString &step : steps) {
        const QStringList pair = step.split(Str::sepValue(), Qt::SkipEmptyParts);
        if (pair.size() != 2)
            return messageReply(Str::errWrongRequestFormat());
        parsed << pair;
    }
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());

    qint64 current = intOrZero(start);
    QString value;
    for (int i = 0; i < parsed.size(); ++i) {
        QString table, column;
        QVariant v;
        const bool found = columnOf(germ, parsed.at(i).at(0), parsed.at(i).at(1), &table, &column, true)
                           && firstValue(germ, SqlText(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?").arg(column, table),
                                                       {current}),
                                         &v);
        if (i + 1 < parsed.size()) {
            qint64 next = 0;
            // A link that cannot be read continues as -1 for sub-type 13 and as 0 for the others.
            // A link that is found but empty or not a number continues as 0 for all three.
            if (!found)
                current = byField ? -1 : 0;
            else
                current = SqlNames::readInt64(valueText(v), &next) ? next : 0;
        } else {
            value = found ? valueText(v) : QString();
        }
    }
    // Sub-type 13 identifies its answer by the field id of the last step, followed by the value
    // and the handed-back part.
    if (byField)
        return dataReply(13, parsed.last().at(1) + Str::sepItems() + value + Str::sepItems() + parts.at(3));
    return dataReply(subType, QString::number(intOrZero(parts.at(0))) + Str::sepFields() + value);
}

// An item holds field id, wanted value, dependent field id and dependent value. The answer pairs
// the field id with the value sent or with what NextUniqueNumber puts in its place.
QString FieldRequests::checkUniqueValues(Germ &germ, const QString &tableName, const QString &text)
{
    if (!databaseReady(germ))
        return refuse(germ, Str::errDbAccess());
    const QStringList items = text.split(Str::sepItems(), Qt::SkipEmptyParts);
    QVector<QStringList> checks;
    for (const QString &item : items) {
        // Empty parts are kept, so an empty value or dependent value does not shift the others.
        const QStringList parts = item.split(Str::sepPair());
        if (parts.size() != 4)
            return messageReply(Str::errWrongRequestFormat());
        checks << parts;
    }
    const omObject *object = germ.objectOfTable(tableName);
    QStringList answers;
    for (const QStringList &c : qAsConst(checks)) {
        // A field outside the structure cannot be counted: the value counts as free.
        int fid = 0, dependent = -1;
        // Starts as the value sent, which is what goes back when the check below is skipped.
        QString answer = c.at(1);
        // -1 stands for no dependent field, and unreadable text is treated the same way.
        if (!SqlNames::readInt(c.at(2), &dependent))
            dependent = -1;
        // Field 0 is excluded because f0 is the column that holds the record id. A dependent field
        // that is given must exist as well, or the check is skipped.
        if (object && SqlNames::readInt(c.at(0), &fid) && fid != 0 && SqlNames::hasField(object, fid)
            && (dependent == -1 || SqlNames::hasField(object, dependent))) {
            // One failure gives up the whole batch, so answers already gathered are not sent.
            if (!RecordAdding::NextUniqueNumber(germ, SqlNames::table(object), SqlNames::column(fid), c.at(1),
                                                dependent == -1 ? QString() : SqlNames::column(dependent), c.at(3),
                                                &answer))
                return refuse(germ, Str::errDataRead());
        }
        answers << c.at(0) + Str::sepPair() + answer;
    }
    // Unlike the replies made by dataReply, this one carries no sub-type number after the
    // separator.
    return sepMessages() + answers.join(Str::sepItems());
}
