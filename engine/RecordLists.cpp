/*
 * Answers two list requests about one record by splitting the request text at its nested
 * separators, reading the values and joining them back into text. LoadChildLists handles one spec
 * per child list: it selects the rows whose link column equals the parent id, then has ListCore
 * resolve the remaining items. CurrentRecordValues reads one-step items with one SELECT per object
 * and walks the others as chains from the current record. Both put F[1] at the head of the reply
 * and return an empty string after sending an error.
 */
#include "RecordLists.h"

#include "DBManager.h"
#include "Germ.h"
#include "ListCore.h"
#include "SqlNames.h"
#include "Str.h"
#include "omObject.h"

#include <QMap>
#include <QSqlQuery>

QString RecordLists::LoadChildLists(Germ &g)
{
    // The parent id is matched as a number: the text of a column name must
    // not turn the condition into one on the column itself.
    qint64 parentId = 0;
    const bool parentIsId = ListCore::readInteger(g.field(2), &parentId);
    QStringList blocks;
    qint64 blocksSize = 0; // the room the child lists so far take
    for (const QString &spec : g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = spec.split(Str::sepPair(), Qt::SkipEmptyParts);
        // A spec holds a label, the child object's id, the id of its field that points at the
        // parent, and at least one item. Both ids must be digits, since they go on to choose the
        // table and the column.
        if (parts.size() < 4 || !ListCore::isDigits(parts.at(1)) || !ListCore::isDigits(parts.at(2)))
            return QString();
        QVector<ListCore::Item> items;
        if (ListCore::parseListItems(parts.mid(3), ListCore::Grammar::Child, &items) != ListCore::Fault::None) {
            g.sendError(Str::errWrongRequestFormat());
            return QString();
        }
        // At most nine digits are converted, so the value stays below the int limit of 2147483647;
        // a longer id gives -1.
        g.setReadObjectId(ListCore::isDigits(parts.at(1)) && parts.at(1).size() < 10 ? parts.at(1).toInt() : -1);
        const omObject *child = ListCore::objectWithField(g, parts.at(1).toLongLong(),
                                                          parts.at(2).toLongLong());
        QStringList columns;
        // Maps each selected column to its item position, as items that are not plain get no
        // column. With items plain, chain, plain it holds 0 and 2.
        QVector<int> columnItems;
        for (int k = 0; k < items.size(); ++k) {
            if (!items.at(k).plain)
                continue;
            // The clamp stops a huge id from wrapping onto a real field: 4294967299 cut to 32 bits
            // would be 3, but here it becomes INT_MAX.
            if (!SqlNames::hasField(child, int(qMin<qint64>(items.at(k).fieldId, INT_MAX))))
                child = nullptr; // reads nothing, as a statement over a missing column would
            columns << SqlNames::table(child) + QStringLiteral(".") + SqlNames::column(int(items.at(k).fieldId));
            columnItems << k;
        }
        ListCore::RowTable rows;
        if (child && parentIsId && !columnItems.isEmpty()) {
            SqlText sql(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                            .arg(columns.join(QStringLiteral(", ")), SqlNames::table(child),
                                 SqlNames::column(parts.at(2).toInt())),
                        {parentId});
            bool tooLarge = false;
            // Each list may use only the room that the earlier ones left, with 0 as the floor, so
            // an oversized reply is stopped while reading and not after everything is in memory.
            if (!ListCore::readRows(g.db(), sql, columnItems, items.size(), &rows,
                                    qMax<qint64>(0, g.replyRoom() - blocksSize), &tooLarge)) {
                if (tooLarge)
                    g.noteOutOfRoom();
                g.sendError(tooLarge ? ListCore::errReplyTooLarge()
                                     : g.dbOpen() ? Str::errDataRead() : Str::errDbAccess());
                return QString();
            }
        }
        if (!ListCore::resolveChains(g.db(), g, ListCore::Grammar::Child, &items, &rows)) {
            g.sendError(Str::errDataRead());
            return QString();
        }
        // The label is sent even when no row matched, so the client still gets a block for that
        // list.
        QString block = parts.first();
        if (!rows.isEmpty())
            block += Str::sepPair() + ListCore::joinRows(rows, Str::sepParts(), Str::sepPair());
        blocks << block;
        // The 3 stands for the "||:" between blocks: lists of 100 and 50 characters count as 156.
        blocksSize += block.size() + 3;
    }
    const QString reply = g.field(1) + Str::sepFields() + blocks.join(Str::sepItems());
    // Checked again on the finished text, because the running size leaves out the F[1] prefix and
    // resolved chains can lengthen rows after the read.
    if (reply.size() > g.replyRoom() || !ListCore::fitsPacket(g.manager(), reply)) {
        g.noteOutOfRoom();
        g.sendError(ListCore::errReplyTooLarge());
        return QString();
    }
    return reply;
}

QString RecordLists::CurrentRecordValues(Germ &g)
{
    if (g.recordId == -1)
        return QString();
    const QStringList itemTexts = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);
    QVector<QStringList> itemSteps;
    // One-step items by object: field -> item position (a repeated field
    // takes the later position).
    QMap<qint64, QMap<qint64, int>> byObject;
    QVector<bool> read(itemTexts.size(), false);
    for (int k = 0; k < itemTexts.size(); ++k) {
        const QStringList steps = itemTexts.at(k).split(Str::sepPair(), Qt::SkipEmptyParts);
        if (steps.isEmpty()) {
            g.sendError(Str::errDataRead());
            return QString();
        }
        itemSteps << steps;
        if (steps.size() != 1)
            continue;
        const QStringList halves = steps.first().split(Str::sepParts(), Qt::SkipEmptyParts);
        // A link object's step ("3_5||.3") is read as a chain of one step.
        if (halves.size() != 2 || !ListCore::isDigits(halves.at(0)))
            continue;
        qint64 objectId = 0;
        qint64 fieldId = 0;
        ListCore::readInteger(halves.at(0), &objectId);
        ListCore::readInteger(halves.at(1), &fieldId);
        byObject[objectId][fieldId] = k;
        // Marked items skip the chain pass below, so their value stays empty if the field is
        // unknown or the record has no row.
        read[k] = true;
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess());
        return QString();
    }

    QStringList values;
    for (int k = 0; k < itemTexts.size(); ++k)
        values << QString();
    for (auto o = byObject.cbegin(); o != byObject.cend(); ++o) {
        QStringList columns;
        QVector<int> positions;
        for (auto f = o.value().cbegin(); f != o.value().cend(); ++f) {
            if (!ListCore::objectWithField(g, o.key(), f.key()))
                continue;
            columns << SqlNames::column(int(f.key()));
            // Kept in step with columns: result column c belongs to the item at positions[c],
            // whatever order the client asked in.
            positions << f.value();
        }
        const omObject *object = ListCore::objectWithField(g, o.key(), 0);
        if (!object || columns.isEmpty())
            continue;
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        const SqlText sql(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                              .arg(columns.join(QStringLiteral(", ")), SqlNames::table(object)),
                          {qint64(g.recordId)});
        // A failed statement or a missing row sends no error; the values of this object just stay
        // empty.
        if (sql.exec(query) && query.next()) {
            for (int c = 0; c < positions.size(); ++c)
                values[positions.at(c)] = ListCore::cellText(query.value(c));
        }
    }

    const ListCore::StepStatement statement = ListCore::literalSteps(g);
    for (int k = 0; k < itemTexts.size(); ++k) {
        if (read.at(k))
            continue;
        QVector<ListCore::Step> steps;
        for (const QString &step : itemSteps.at(k)) {
            const QStringList halves = step.split(Str::sepParts(), Qt::SkipEmptyParts);
            if (halves.size() != 2) {
                g.sendError(Str::errWrongRequestFormat());
                return QString();
            }
            ListCore::Step s;
            if (!ListCore::readStepObject(halves.at(0), &s))
                s.objectId = -1;
            ListCore::readInteger(halves.at(1), &s.fieldId);
            steps << s;
        }
        // The chain starts from a single id, the current record, so only the first result is
        // needed.
        values[k] = ListCore::resolveChain(g.db(), steps, {QString::number(g.recordId)}, statement).first();
    }
    // There is one value per item, empty ones included, so the client can match values to its
    // items by position.
    return g.field(1) + Str::sepFields() + values.join(Str::sepPair());
}
