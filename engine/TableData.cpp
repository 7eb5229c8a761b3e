/*
 * Answers the read-only record and table requests by turning field lists into SELECT statements
 * and link walks. A list is parsed into items kept in key order; an item of one step becomes a
 * column of one shared statement, and a longer one is resolved from the record ids afterwards.
 * Single records go through recordValues and readRecord, filtered tables through readTable, and
 * AllRows builds its own short statement. Plain columns are checked against the structure before
 * they enter the SQL text. Finished replies leave through replyFitting, which swaps an oversized
 * one for an error.
 */
#include "TableData.h"

#include "ClauseBuilder.h"
#include "DBManager.h"
#include "Germ.h"
#include "ListCore.h"
#include "OperationTimer.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "omObject.h"

#include <QMap>
#include <QRegularExpression>
#include <QSqlQuery>

namespace {

// A field list of the record and table requests: key "||," path, the path's
// steps joined by "||.", a step object "||+" field.
struct FieldList {
    // By key: a later item with the same key replaces an earlier one.
    QMap<int, ListCore::Item> items;
    bool badSingleStep = false;
    bool badChainStep = false;
};

// Parses without stopping: a malformed step only raises a flag, so callers must test both flags
// before they use the items. For example "3||,5||+4||.7||+2" gives key 3 with the steps (5, 4) and
// (7, 2). An item that is not exactly one key and one path is skipped.
FieldList readFieldList(const QString &text)
{
    FieldList list;
    for (const QString &itemText : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = itemText.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        const QStringList steps = parts.at(1).split(Str::sepParts(), Qt::SkipEmptyParts);
        if (steps.isEmpty())
            continue;
        ListCore::Item item;
        qint64 key = 0;
        ListCore::readInteger(parts.at(0), &key);
        item.key = int(key);
        for (const QString &step : steps) {
            const QStringList halves = step.split(Str::sepValue(), Qt::SkipEmptyParts);
            ListCore::Step s;
            if (halves.size() != 2) {
                (steps.size() == 1 ? list.badSingleStep : list.badChainStep) = true;
                continue;
            }
            if (!ListCore::readStepObject(halves.at(0), &s))
                s.objectId = -1;
            ListCore::readInteger(halves.at(1), &s.fieldId);
            item.steps << s;
        }
        item.plain = steps.size() == 1;
        if (item.plain && !item.steps.isEmpty())
            item.fieldId = item.steps.first().fieldId;
        list.items.insert(item.key, item);
    }
    return list;
}

bool knownField(const omObject *object, qint64 fieldId)
{
    // The range is tested on the 64-bit value before it is narrowed: 4294967296 cast to int would
    // become 0 and pass for the id column f0.
    return fieldId >= 0 && fieldId <= INT_MAX && SqlNames::hasField(object, int(fieldId));
}

// Sends the reply, or the error of a reply beyond the packet limit.
void replyFitting(Germ &g, const QString &reply)
{
    if (!ListCore::fitsPacket(g.manager(), reply))
        g.sendError(ListCore::errReplyTooLarge(), Enums::RC_ErrData);
    else
        g.reply(reply);
}

// Values of one record; false (and *error set) on a malformed request.
bool readRecord(Germ &g, qint64 objectId, qint64 recordId, const FieldList &list, QString *reply,
                bool *malformed)
{
    const omObject *object = objectId >= 0 && objectId <= INT_MAX ? g.object(int(objectId)) : nullptr;
    QStringList columns;
    QList<int> plainKeys;
    for (auto it = list.items.cbegin(); it != list.items.cend(); ++it) {
        if (!it->plain)
            continue;
        if (!knownField(object, it->fieldId)) {
            *malformed = true;
            return false;
        }
        columns << SqlNames::column(int(it->fieldId));
        // Keeps the key of each selected column: with items 1 (f3), 2 (a chain) and 4 (f5),
        // plainKeys is {1, 4}, so the second result column goes to key 4.
        plainKeys << it.key();
    }
    QHash<int, QString> values;
    if (!columns.isEmpty()) {
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        const SqlText sql(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                              .arg(columns.join(QStringLiteral(", ")), SqlNames::table(object)),
                          {recordId});
        if (!sql.exec(query))
            return false;
        // No row is no error: the plain values stay empty and the reply still lists every key.
        if (query.next()) {
            for (int c = 0; c < plainKeys.size(); ++c)
                values.insert(plainKeys.at(c), ListCore::cellText(query.value(c)));
        }
    }
    const ListCore::StepStatement statement = ListCore::literalSteps(g);
    QStringList parts;
    for (auto it = list.items.cbegin(); it != list.items.cend(); ++it) {
        QString value = values.value(it.key());
        if (!it->plain)
            value = ListCore::resolveChain(g.db(), it->steps, {QString::number(recordId)}, statement).first();
        parts << QString::number(it.key()) + Str::sepPair() + value;
    }
    *reply = parts.join(Str::sepItems());
    return true;
}

// The tables of requests 17 and 39: "t" and digits, optionally "_" and
// digits, naming a table of an object the requester may reach.
const omObject *namedTable(const Germ &g, const QString &name)
{
    return g.objectOfTable(name);
}

// Requests 16 and 17: the chosen columns of every matching row, one item
// per field-list item but the id item, each the column's values joined by
// "||.".
void readTable(Germ &g, bool byTemplate)
{
    OperationTimer timer(g);
    // Request 17 carries the table name as an extra second field, so it needs five fields, and
    // shift moves the list, filter and order by one: the filter is field 2 for request 16 and
    // field 3 for request 17.
    const int minimum = byTemplate ? 5 : 4;
    if (g.fields.size() < minimum) {
        g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
        return;
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), Enums::RC_ErrData);
        return;
    }
    qint64 objectId = -1;
    ListCore::readInteger(g.field(0), &objectId);
    const omObject *object = byTemplate ? namedTable(g, g.field(1))
                                        : (objectId >= 0 && objectId <= INT_MAX ? g.object(int(objectId)) : nullptr);
    const QString alias = byTemplate ? g.field(1) : SqlNames::table(object);
    const int shift = byTemplate ? 1 : 0;
    if (!object) {
        g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
        return;
    }
    int locateFlag = -1;
    int locateId = -1;
    const SqlText where =
        ClauseBuilder::withWhere(g.BuildWhereClause(object->id, g.field(2 + shift), alias, locateFlag, locateId));
    // The condition is handed to the order builder, and tail is all that is appended to the SELECT
    // below, so the filter reaches the statement through this call.
    const SqlText tail = g.BuildOrderByClause(object->id, alias, g.field(3 + shift), where);
    const FieldList list = readFieldList(g.field(1 + shift));
    if (list.badSingleStep || list.badChainStep) {
        // Only request 16 with a malformed one-step item gets the bare error number as its text,
        // even if a chain is malformed too; the other cases get the data-read error.
        const bool dataRead = byTemplate || !list.badSingleStep;
        g.sendError(dataRead ? Str::errDataRead() : QString::number(Enums::RC_ErrData), Enums::RC_ErrData);
        return;
    }
    if (!where.valid || !tail.valid) {
        g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
        return;
    }

    // Items in key order; the id item is the one-step item of field 0,
    // else the first.
    QVector<ListCore::Item> items;
    int idk = -1;
    // The last plain item of field 0 wins if there are several. Without one, index 0 supplies the
    // start ids of the chains, and an empty list leaves idk at -1.
    for (const ListCore::Item &item : list.items) {
        if (item.plain && item.fieldId == 0)
            idk = items.size();
        items << item;
    }
    if (idk < 0)
        idk = items.isEmpty() ? -1 : 0;
    QStringList columns;
    QVector<int> columnItems;
    for (int k = 0; k < items.size(); ++k) {
        if (!items.at(k).plain)
            continue;
        if (!knownField(object, items.at(k).fieldId)) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
            return;
        }
        columns << alias + QLatin1Char('.') + SqlNames::column(int(items.at(k).fieldId));
        // Ties result columns to item positions: for f0, a chain and f4, columnItems is {0, 2},
        // which leaves cell 1 of each row for the chain to fill later.
        columnItems << k;
    }

    ListCore::RowTable rows;
    if (!columnItems.isEmpty()) {
        SqlText sql;
        if (byTemplate)
            sql = SqlText(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {alias, columns.join(QStringLiteral(", "))}));
        else
            sql = SqlText(QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), alias));
        // An absent template has to be marked invalid before the tail is appended; afterwards the
        // text may no longer be empty, and exec's test for empty text would not stop the fragment.
        if (sql.isEmpty())
            sql = SqlText::invalidText();
        sql.append(tail);
        if (!ListCore::readRows(g.db(), sql, columnItems, items.size(), &rows)) {
            // When overrun returns true, no other error is sent. The clamp keeps the object id
            // within int, so an oversized id becomes INT_MAX instead of wrapping to another
            // object's number.
            if (!timer.overrun(g.objectText(int(qBound<qint64>(-1, objectId, INT_MAX))), QString()))
                g.sendError(Str::errDataRead(), Enums::RC_ErrData);
            return;
        }
    }

    // Request 17 reads steps in the request's own object from the named table.
    const ListCore::StepStatement literal = ListCore::literalSteps(g);
    const ListCore::StepStatement steps =
        byTemplate ? ListCore::StepStatement([&](const ListCore::Step &step) {
            // The literal statement is asked first so that an empty text from it is passed on
            // unchanged; only steps in the request's own object are redirected to the named table.
            const QString text = literal(step);
            if (text.isEmpty() || step.objectId != objectId)
                return text;
            return QStringLiteral("SELECT f0, %1 FROM %2").arg(SqlNames::column(int(step.fieldId)), alias);
        })
                   : ListCore::templateSteps(g);
    if (idk >= 0 && !rows.isEmpty()) {
        // Copied out before the loop writes into rows: if the start column is itself a chain,
        // filling it must not change the ids that later chains start from.
        QStringList ids;
        ids.reserve(rows.size());
        for (const QStringList &row : qAsConst(rows))
            ids << row.at(idk);
        for (int k = 0; k < items.size(); ++k) {
            if (items.at(k).plain)
                continue;
            const QStringList cells = ListCore::resolveChain(g.db(), items.at(k).steps, ids, steps);
            for (int r = 0; r < rows.size(); ++r)
                rows[r][k] = cells.at(r);
        }
    }

    QString reply;
    // With no matching rows, request 16 still lists its keys with empty values, while request 17
    // replies with an empty text.
    if (!byTemplate || !rows.isEmpty()) {
        QStringList parts;
        for (int k = 0; k < items.size(); ++k) {
            // Only a true id item is left out; a first item standing in for it is still sent. Two
            // rows (7, a) and (8, b) with key 1 for f0 and key 2 for f3 give "2||,a||.b".
            if (k == idk && items.at(k).plain && items.at(k).fieldId == 0)
                continue;
            QStringList column;
            column.reserve(rows.size());
            for (const QStringList &row : qAsConst(rows))
                column << row.at(k);
            parts << QString::number(items.at(k).key) + Str::sepPair() + column.join(Str::sepParts());
        }
        reply = parts.join(Str::sepItems());
    }
    if (timer.overrun(g.objectText(int(qBound<qint64>(-1, objectId, INT_MAX))), QString()))
        return;
    replyFitting(g, reply);
}

// The values of one record (15, and each element of 18) from the texts of
// its object id, record id and field list; the error text, or empty.
QString recordValues(Germ &g, const QString &objectText, const QString &recordText, const QString &listText,
                     qint64 *objectId, QString *values)
{
    ListCore::readInteger(objectText, objectId);
    const FieldList list = readFieldList(listText);
    if (list.badSingleStep || list.badChainStep)
        return QString::number(Enums::RC_ErrData);
    qint64 recordId = 0;
    ListCore::readInteger(recordText, &recordId);
    bool malformed = false;
    if (!readRecord(g, *objectId, recordId, list, values, &malformed))
        return malformed ? Str::errWrongRequestFormat() : Str::errDataRead();
    return QString();
}

} // namespace

void TableData::RecordValues(Germ &g)
{
    OperationTimer timer(g);
    if (g.fields.size() < 4) {
        g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
        return;
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess());
        return;
    }
    qint64 objectId = 0;
    QString values;
    const QString fault = recordValues(g, g.field(0), g.field(1), g.field(3), &objectId, &values);
    // Tested before the fault, so when overrun returns true neither the fault nor the values are
    // sent.
    if (timer.overrun(g.objectText(int(qBound<qint64>(-1, objectId, INT_MAX))), g.field(2)))
        return;
    if (!fault.isEmpty()) {
        g.sendError(fault, Enums::RC_ErrData);
        return;
    }
    replyFitting(g, g.field(2) + Str::sepFields() + values);
}

void TableData::RecordValues2(Germ &g)
{
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), Enums::RC_ErrData);
        return;
    }
    QStringList parts;
    for (const QString &request : g.text().split(Str::sepRequests(), Qt::SkipEmptyParts)) {
        // Empty fields are kept here, so a request with an empty field list still counts three
        // fields and adds an empty part, which keeps the answers in step with the requests.
        const QStringList fields = request.split(Str::sepFields());
        if (fields.size() < 3) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrData);
            return;
        }
        qint64 objectId = 0;
        QString values;
        const QString fault = recordValues(g, fields.at(0), fields.at(1), fields.at(2), &objectId, &values);
        if (!fault.isEmpty()) {
            g.sendError(fault, Enums::RC_ErrData);
            return;
        }
        parts << values;
    }
    replyFitting(g, parts.join(Str::sepRequests()));
}

void TableData::TableRows(Germ &g)
{
    readTable(g, false);
}

void TableData::TableIds(Germ &g)
{
    readTable(g, true);
}

void TableData::AllRows(Germ &g)
{
    // A malformed request gets no answer at all.
    const QStringList fields = g.text().split(Str::sepFields(), Qt::SkipEmptyParts);
    if (fields.size() != 2)
        return;
    const omObject *object = namedTable(g, fields.at(0));
    if (!object)
        return;
    static const QRegularExpression columnShape(QStringLiteral("^f(\\d+)$"));
    QStringList names{QStringLiteral("f0")};
    bool known = true;
    for (const QString &raw : fields.at(1).split(Str::comma())) {
        const QRegularExpressionMatch m = columnShape.match(raw.trimmed());
        if (!m.hasMatch())
            return;
        // An unknown column does not end the loop, since a later malformed name must still
        // suppress the answer; an unknown one alone yields an empty reply.
        known = known && knownField(object, m.captured(1).toLongLong());
        names << raw.trimmed();
    }
    QStringList rows;
    if (known && g.dbOpen()) {
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        // The rows of one fetch of the client program's driver.
        if (query.exec(QStringLiteral("SELECT %1 FROM %2 LIMIT 256").arg(names.join(QStringLiteral(", ")), fields.at(0)))) {
            while (query.next()) {
                QStringList cells;
                // f0 leads each row whether it was asked for or not: a request for f3 gives rows
                // such as "f0||+12||.f3||+x".
                for (int c = 0; c < names.size(); ++c)
                    cells << names.at(c) + Str::sepValue() + ListCore::cellText(query.value(c));
                rows << cells.join(Str::sepParts());
            }
        }
    }
    replyFitting(g, rows.join(Str::sepPair()));
}
