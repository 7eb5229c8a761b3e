/*
 * Finds, for values a client filters by, the key of a record holding each value, and collects the
 * separate words stored in one column. Both methods need an open database and pass the client's
 * object and field ids through one helper, which yields a reachable object that has the field, or
 * null. A malformed item or failed read ends the lookup with an error and no partial reply, while
 * the word list answers with empty text instead.
 */
#include "FilterData.h"

#include "DBManager.h"
#include "Germ.h"
#include "ListCore.h"
#include "SqlNames.h"
#include "SqlText.h"
#include "Str.h"

#include <QSet>
#include <climits>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The range check comes before the ids are narrowed to int: 4294967303 would otherwise usually
// come out as 7 and name another table.
const omObject *tableObjectWithField(const Germ &g, qint64 objectId, qint64 fieldId)
{
    if (objectId < 0 || objectId > INT_MAX || fieldId < 0 || fieldId > INT_MAX)
        return nullptr;
    const omObject *object = g.tableObject(int(objectId));
    return SqlNames::hasField(object, int(fieldId)) ? object : nullptr;
}

} // namespace

// The reply mirrors the request: groups and items keep their order, and each
// "key;object;field;text" becomes the key with the f0 of a matching record, or -1 for none.
void FilterData::GetFilterData(Germ &g)
{
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess());
        return;
    }
    QStringList groups;
    for (const QString &groupText : g.text().split(Str::sepRequests(), Qt::SkipEmptyParts)) {
        QStringList group;
        for (const QString &itemText : groupText.split(Str::sepFields(), Qt::SkipEmptyParts)) {
            const QStringList parts = itemText.split(Str::semicolon());
            if (parts.size() != 4) {
                g.sendError(Str::errWrongRequestFormat());
                return;
            }
            qint64 key = 0;
            qint64 objectId = 0;
            qint64 fieldId = 0;
            ListCore::readInteger(parts.at(0), &key);
            ListCore::readInteger(parts.at(1), &objectId);
            ListCore::readInteger(parts.at(2), &fieldId);
            QString value = parts.at(3);
            qint64 found = -1;
            bool resolved = false;
            // "text##object##record": the client knows the record already.
            if (value.contains(QLatin1String("##"))) {
                const QStringList known = value.split(QStringLiteral("##"));
                qint64 knownObject = 0;
                if (known.size() == 3) {
                    // The record is taken over only when the embedded object is the item's own.
                    // With object 7, "oak##7##15" gives 15 without a query, while "oak##9##15"
                    // falls back to a search for "oak".
                    if (ListCore::readInteger(known.at(1), &knownObject) && knownObject == objectId) {
                        ListCore::readInteger(known.at(2), &found);
                        resolved = true;
                    } else {
                        value = known.at(0);
                    }
                }
            }
            if (!resolved) {
                // The item names the table it reads.
                const omObject *object = tableObjectWithField(g, objectId, fieldId);
                QSqlQuery query(g.db());
                query.setForwardOnly(true);
                // When several records hold the text, LIMIT 1 takes one of them, and without ORDER
                // BY it is not fixed which.
                const SqlText sql(QStringLiteral("SELECT f0 FROM %1 WHERE %2 = ? LIMIT 1")
                                      .arg(SqlNames::table(object), SqlNames::column(int(fieldId))),
                                  {value});
                if (!object || !sql.exec(query)) {
                    g.debug(QStringLiteral("GetFilterData failed"));
                    g.debug(object ? query.lastError().text() : QStringLiteral("no field %1 in object %2")
                                                                     .arg(parts.at(2), parts.at(1)));
                    g.sendError(Str::errDbOperationFailed());
                    return;
                }
                found = query.next() ? query.value(0).toLongLong() : -1;
            }
            group << QString::number(key) + Str::sepItems() + QString::number(found);
        }
        groups << group.join(Str::sepFields());
    }
    g.reply(groups.join(Str::sepRequests()));
}

void FilterData::FieldWords(Germ &g)
{
    const QStringList parts = g.text().split(Str::semicolon(), Qt::SkipEmptyParts);
    qint64 objectId = 0;
    qint64 fieldId = 0;
    if (parts.size() != 3 || !g.dbOpen()) {
        g.reply(QString());
        return;
    }
    ListCore::readInteger(parts.at(1), &objectId);
    ListCore::readInteger(parts.at(2), &fieldId);
    const omObject *object = tableObjectWithField(g, objectId, fieldId);
    QSqlQuery query(g.db());
    query.setForwardOnly(true);
    if (!object || !query.exec(QStringLiteral("SELECT %1 FROM %2").arg(SqlNames::column(int(fieldId)),
                                                                       SqlNames::table(object)))) {
        g.reply(QString());
        return;
    }
    QStringList words;
    QSet<QString> seen;
    while (query.next()) {
        // A cell may hold several words, so DISTINCT in the query would not be enough: the cells
        // "oak, elm" and "elm,ash" give oak, elm, ash. The set tells whether a word is known, the
        // list keeps the order of first sight.
        for (const QString &piece : query.value(0).toString().split(Str::comma(), Qt::SkipEmptyParts)) {
            const QString word = piece.trimmed();
            if (!seen.contains(word)) {
                seen.insert(word);
                words << word;
            }
        }
    }
    const QString reply = parts.at(0) + Str::sepFields() + words.join(Str::sepItems());
    // A list too large for a packet is dropped whole, so a part of it never passes for the full
    // set.
    if (!ListCore::fitsPacket(g.manager(), reply)) {
        g.reply(QString());
        return;
    }
    g.reply(reply);
}
