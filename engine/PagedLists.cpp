/*
 * Answers the paged list and the table view through one shared request object. Both resolve the
 * table and its clauses, count the table, parse the field list, read the plain columns, and
 * finally add totals and link chains before joining the reply. The order matters, because the
 * clauses and field checks need the resolved object, and the chains need the rows already read.
 * Each way out asks the timer first, so a late request sends its notice in place of a reply or an
 * error. An empty return value means that a notice or an error was sent instead.
 */
#include "PagedLists.h"

#include "ClauseBuilder.h"
#include "DBManager.h"
#include "Germ.h"
#include "ListCore.h"
#include "OperationTimer.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "omObject.h"

#include <QSqlQuery>

namespace {

QString shortReply(const QString &mode, qint64 total, qint64 matched, const QString &fourth)
{
    // The last, empty field stands where the rows would be, so the reply keeps the five fields of
    // a full one.
    return QStringList{mode, QString::number(total), QString::number(matched), fourth, QString()}.join(
        Str::sepFields());
}

// What the two list kinds share once their own fields are read.
struct ListRequest {
    Germ &g;
    OperationTimer &timer;
    QString recordKey; // "<list>" or "<table>"
    const omObject *object = nullptr;
    QString table;
    // The condition alone, for counts and sums.
    SqlText where;
    // Everything the row statements append after the table, so it has to carry the condition as
    // well as the order.
    SqlText tail;
    // -1 means that no record is to be located. Both locate members are handed to BuildWhereClause
    // and assigned nowhere else here.
    int locateFlag = -1;
    int locateId = -1;
    QVector<ListCore::Item> items;
    QVector<int> columnItems; // item of each column of the row statement
    // SUM expressions, with their results in totalValues at the same positions. An empty
    // totalValues leaves the totals out of the reply.
    QStringList totals;
    QStringList totalValues;

    ListRequest(Germ &germ, OperationTimer &t, const QString &key) : g(germ), timer(t), recordKey(key) {}

    // Past the time limit the notice replaces every answer, errors included.
    bool overrun()
    {
        if (timer.expired() || timer.interrupted())
            g.debug(QStringLiteral("LoadList %1").arg(timer.elapsedMs()));
        return timer.overrun(g.objectText(g.objId), recordKey);
    }

    // Returns an empty text in either case, so a caller can return the result directly.
    QString fail(const QString &text)
    {
        if (!overrun())
            g.sendError(text);
        return QString();
    }

    QString tooLarge()
    {
        g.noteOutOfRoom();
        return fail(ListCore::errReplyTooLarge());
    }

    // A count or row statement that did not run.
    QString failedRead() { return fail(g.dbOpen() ? Str::errDataRead() : Str::errDbAccess()); }

    bool readTable(const QString &name, const QString &filter, const QString &sort)
    {
        table = name;
        object = g.objectOfTable(table);
        if (!object)
            return false;
        where = ClauseBuilder::withWhere(g.BuildWhereClause(object->id, filter, table, locateFlag, locateId));
        // Built after the condition because it takes it as input; an invalid clause of either kind
        // makes the request malformed.
        tail = g.BuildOrderByClause(object->id, table, sort, where);
        return where.valid && tail.valid;
    }

    bool count(const SqlText &condition, qint64 *n) const
    {
        // An empty condition counts the whole table.
        SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeySC(), {table}));
        if (sql.isEmpty())
            return false;
        sql.append(condition);
        return ListCore::readCount(g.db(), sql, n);
    }

    bool readItems(const QString &fieldList, ListCore::Grammar grammar)
    {
        if (ListCore::parseListItems(fieldList.split(Str::sepItems(), Qt::SkipEmptyParts), grammar, &items) !=
            ListCore::Fault::None)
            return false;
        for (int k = 0; k < items.size(); ++k) {
            if (!items.at(k).plain)
                continue;
            // Clamped before the cast: 4294967297 would otherwise wrap to field 1 and pass as a
            // different field. Chain items are skipped here, as their steps are checked only when
            // they are resolved.
            if (!SqlNames::hasField(object, int(qMin<qint64>(items.at(k).fieldId, INT_MAX))))
                return false;
            // For the items plain, chain, plain this gives 0 and 2, so the second column of the
            // statement fills the third cell of a row.
            columnItems.append(k);
        }
        return true;
    }

    SqlText rowStatement() const
    {
        // Needs at least one plain item, or the select list would be empty; both callers test
        // columnItems first. The field numbers were checked in readItems.
        QStringList columns;
        for (int k : columnItems)
            columns << table + QLatin1Char('.') + SqlNames::column(int(items.at(k).fieldId));
        SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, columns.join(QStringLiteral(", "))}));
        // readRows turns an invalid statement into a failed read.
        if (sql.isEmpty())
            return SqlText::invalidText();
        return sql.append(tail);
    }

    bool readTotalsField(const QString &text)
    {
        for (const QString &item : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
            // An item is a field number and a second part, which must be present but is not used.
            // An empty text gives no totals and is no error.
            const QStringList parts = item.split(Str::colon(), Qt::SkipEmptyParts);
            if (parts.size() != 2 || !ListCore::isDigits(parts.first()) ||
                !SqlNames::hasField(object, int(qMin<qint64>(parts.first().toLongLong(), INT_MAX))))
                return false;
            totals << QStringLiteral("SUM(%1.%2)").arg(table, SqlNames::column(parts.first().toInt()));
        }
        return true;
    }

    // Sums over every matching row; no totals field when they cannot be read.
    void readTotals()
    {
        if (totals.isEmpty())
            return;
        SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, totals.join(QStringLiteral(", "))}));
        if (sql.isEmpty())
            return;
        // Joins of linked sort keys meet each row at most once (they join on
        // the record id), so the condition alone gives the same sums.
        sql.append(where);
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        // A failure here costs only the totals field; the rest of the reply still goes out.
        if (!sql.exec(query) || !query.next())
            return;
        // A sum over nothing but NULL values is NULL and becomes an empty text, so the values keep
        // their positions.
        for (int c = 0; c < totals.size(); ++c)
            totalValues << ListCore::cellText(query.value(c));
    }

    // The records that pass the filter: all of them without one.
    bool countMatched(qint64 total, qint64 *matched)
    {
        *matched = total;
        // Without a condition the table's total already is the answer, which saves a second
        // statement.
        return where.isEmpty() || count(where, matched);
    }

    // The located record when it is among the rows, else `otherwise`.
    int currentRecord(const ListCore::RowTable &rows, int otherwise) const
    {
        if (locateFlag == -1 || columnItems.isEmpty())
            return otherwise;
        const QString wanted = QString::number(locateId);
        // The id is compared with the text of the first plain column, so the record is found only
        // when that column holds the record ids.
        const int first = columnItems.first();
        for (const QStringList &row : rows) {
            if (row.at(first) == wanted)
                return locateId;
        }
        return otherwise;
    }

    // Nothing to list: no current record, and the short reply.
    QString noRows(const QString &mode, qint64 total, const QString &fourth)
    {
        // Set before the timer is asked, so the current record is cleared even when the notice
        // replaces the reply.
        g.recordId = -1;
        return overrun() ? QString() : shortReply(mode, total, 0, fourth);
    }

    // The totals and the chained columns, once the rows are read, then the
    // reply; the error sent in its place.
    QString rowsReply(ListCore::Grammar grammar, ListCore::RowTable *rows, const QString &mode, qint64 total,
                      qint64 matched, const QString &fourth)
    {
        // Totals are read only from a request of exactly eight fields. A malformed totals field is
        // reported after the rows were read, so an earlier read error takes precedence.
        if (!readTotalsField(g.fields.size() == 8 ? g.field(7) : QString()))
            return fail(Str::errWrongRequestFormat());
        readTotals();
        // Fills the cells the row statement left empty, starting from the ids in the rows, and so
        // has to run before the rows are joined.
        if (!ListCore::resolveChains(g.db(), g, grammar, &items, rows))
            return fail(Str::errDataRead());
        return finish({mode, QString::number(total), QString::number(matched), fourth,
                       ListCore::joinRows(*rows, Str::sepPair(), Str::sepItems())});
    }

    QString finish(QStringList fields)
    {
        // The totals become a sixth field; without them the reply ends with the rows.
        if (!totalValues.isEmpty())
            fields << totalValues.join(Str::comma());
        const QString reply = fields.join(Str::sepFields());
        // Asked last, so the time for totals, chains and joining counts too.
        if (overrun())
            return QString();
        // The timer was asked just above, so the error is sent directly. The text has to fit both
        // the room left and one packet.
        if (reply.size() > g.replyRoom() || !ListCore::fitsPacket(g.manager(), reply)) {
            g.noteOutOfRoom();
            g.sendError(ListCore::errReplyTooLarge());
            return QString();
        }
        return reply;
    }
};

} // namespace

QString PagedLists::LoadList(Germ &g)
{
    OperationTimer timer(g);
    ListRequest list(g, timer, QStringLiteral("<list>"));
    const QString mode = g.field(1);
    // Checked before the database, so a malformed table, filter or sort is a format error even
    // when the database is closed.
    if (!list.readTable(g.field(2), g.field(4), g.field(6)))
        return list.fail(Str::errWrongRequestFormat());
    if (!g.dbOpen())
        return list.fail(Str::errDbAccess());

    ListCore::Paging paging;
    // A size of 20 with offset 40 gives page 3.
    if (!ListCore::parsePaging(g.field(5), &paging))
        return list.fail(Str::errWrongRequestFormat());

    qint64 total = 0;
    if (!list.count(SqlText(), &total))
        return list.failedRead();
    // An empty table is answered before the field list is looked at.
    if (total == 0)
        return list.noRows(mode, 0, QString::number(paging.page));

    // The page of a given record: its position among the matching ids in
    // list order.
    if (list.locateFlag != -1 && paging.paged) {
        SqlText sql(QStringLiteral("SELECT %1.f0 FROM %1").arg(list.table));
        // The same condition and order as the row statement; with any other, the position would
        // point to a page without the record.
        sql.append(list.tail);
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        if (!sql.exec(query))
            return list.failedRead();
        for (qint64 position = 0; query.next(); ++position) {
            if (query.value(0).toLongLong() == list.locateId) {
                // With 20 records a page, position 45 lies on page 3, which starts at offset 40.
                // When the record is not among the matches, the requested page stays.
                ListCore::pageOfPosition(position, &paging);
                break;
            }
        }
    }

    if (!list.readItems(g.field(3), ListCore::Grammar::Paged))
        return list.fail(Str::errWrongRequestFormat());

    ListCore::RowTable rows;
    qint64 matched = 0;
    // A list of chains alone reads no rows: matched stays 0 and the current record is left as it
    // was.
    if (!list.columnItems.isEmpty()) {
        if (!list.countMatched(total, &matched))
            return list.failedRead();
        if (matched == 0)
            return list.noRows(mode, total, QString::number(paging.page));
        SqlText sql = list.rowStatement();
        // A negative offset reads from the first row, while the page number stays as parsed.
        if (paging.paged)
            sql.append(QStringLiteral(" LIMIT ? OFFSET ?"), {paging.size, qMax<qint64>(0, paging.offset)});
        bool tooLarge = false;
        // Passing the room stops the reading early, before an oversized list is held in full.
        if (!ListCore::readRows(g.db(), sql, list.columnItems, list.items.size(), &rows, g.replyRoom(), &tooLarge)) {
            g.recordId = -1;
            return tooLarge ? list.tooLarge() : list.failedRead();
        }
        // The located record, else the first one of the page. An offset past the last match gives
        // no rows although matched is above 0, and then the current record is -1.
        g.recordId = list.currentRecord(rows, rows.isEmpty() ? -1 : rows.first().at(list.columnItems.first()).toInt());
    }

    return list.rowsReply(ListCore::Grammar::Paged, &rows, mode, total, matched, QString::number(paging.page));
}

QString PagedLists::LoadTableView(Germ &g)
{
    OperationTimer timer(g);
    ListRequest list(g, timer, QStringLiteral("<table>"));
    const QString mode = g.field(1);
    // The sort is field 5 here, as a table view has no paging field.
    if (!list.readTable(g.field(2), g.field(4), g.field(5)))
        return list.fail(Str::errWrongRequestFormat());

    qint64 total = 0;
    if (!list.count(SqlText(), &total))
        return list.failedRead();
    if (total == 0)
        return list.noRows(mode, 0, QString());

    // The value list: one field of one object in its own order.
    QStringList values;
    const QStringList valueSpec = g.field(6).split(Str::colon(), Qt::SkipEmptyParts);
    qint64 valueObject = 0;
    qint64 valueField = 0;
    // The direction goes into the statement as text, so only these two words are let through. A
    // malformed specification, such as "3:7" without a direction, leaves the value list empty and
    // is no error.
    if (valueSpec.size() == 3 &&
        (valueSpec.at(2) == QLatin1String("ASC") || valueSpec.at(2) == QLatin1String("DESC")) &&
        ListCore::readInteger(valueSpec.at(0), &valueObject) && ListCore::readInteger(valueSpec.at(1), &valueField)) {
        if (const omObject *o = ListCore::objectWithField(g, valueObject, valueField)) {
            const QString column = SqlNames::column(int(valueField));
            QSqlQuery query(g.db());
            query.setForwardOnly(true);
            if (query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 %3")
                               .arg(column, SqlNames::table(o), valueSpec.at(2)))) {
                qint64 size = 0;
                while (query.next()) {
                    values << ListCore::cellText(query.value(0));
                    // Three units are added for the separator after each value, so "ab" and "c"
                    // count as 9.
                    size += values.last().size() + 3;
                    if (size > g.replyRoom())
                        return list.tooLarge();
                }
            }
        }
    }

    if (!list.readItems(g.field(3), ListCore::Grammar::Table))
        return list.fail(Str::errWrongRequestFormat());

    ListCore::RowTable rows;
    qint64 matched = 0;
    if (!list.columnItems.isEmpty()) {
        if (!list.countMatched(total, &matched))
            return list.failedRead();
        bool tooLarge = false;
        if (!ListCore::readRows(g.db(), list.rowStatement(), list.columnItems, list.items.size(), &rows,
                                g.replyRoom(), &tooLarge)) {
            g.recordId = -1;
            return tooLarge ? list.tooLarge() : list.failedRead();
        }
        // Unlike the paged list, a table view has no current record unless one was located.
        g.recordId = list.currentRecord(rows, -1);
    }

    // The value list takes the fourth field, where the paged list puts its page number.
    return list.rowsReply(ListCore::Grammar::Table, &rows, mode, total, matched, values.join(Str::sepItems()));
}
