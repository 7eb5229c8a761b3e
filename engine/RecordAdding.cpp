/*
 * Inserts new records and changes fields of existing ones from request text. AddRecord first
 * checks the table, the columns and the automatically numbered fields; if a proposed number is
 * taken it returns replacement numbers and writes nothing. Otherwise the insert and the updates of
 * records linking to the new one share one write transaction, and notices go out only after its
 * commit. SetValues builds a single update from the same kind of field and value pairs. In both,
 * an empty result means that nothing was stored.
 */
#include "RecordAdding.h"

#include "DBManager.h"
#include "Germ.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "SqlText.h"
#include "Str.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

namespace {

struct Pair {
    QString fieldId;
    QString value;
};

// Empty values survive, because the inner split keeps empty parts, so a field can be set to the
// empty text. Items without exactly two parts are skipped without an error.
QList<Pair> splitPairs(const QString &text)
{
    QList<Pair> pairs;
    for (const QString &item : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair());
        if (parts.size() == 2)
            pairs.append({parts.at(0), parts.at(1)});
    }
    return pairs;
}

} // namespace

QString RecordAdding::numberText(double value)
{
    // Below 9.0e15 a double holds each whole number exactly, since the limit lies under 2^53, so
    // the cast loses nothing: 42.0 gives "42". Larger, fractional and non-finite values take the
    // shortest form that reads back the same.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Returns false only when the database could not answer; a taken number is still a success, with
// another value in next. The proposed number is looked for in the whole table, while the
// replacement is counted within the dependent group. If 7 is taken and the group's largest is 12,
// next becomes "13".
bool RecordAdding::NextUniqueNumber(const Germ &g, const QString &table, const QString &column,
                                    const QString &proposed, const QString &dependentColumn,
                                    const QString &dependentValue, QString *next)
{
    if (!g.dbOpen())
        return false;
    QSqlQuery query(g.db());
    const SqlText count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column), {proposed});
    // A count that fails (stopped at the bound, say) proves nothing free.
    if (!count.exec(query) || !query.next())
        return false;
    if (query.value(0).toLongLong() == 0) {
        *next = proposed;
        return true;
    }
    SqlText max(QStringLiteral("SELECT MAX(%1) FROM %2").arg(column, table));
    if (!dependentColumn.isEmpty()) {
        // The value -1 stands for no link, so rows whose field is NULL or empty belong to the same
        // group.
        if (dependentValue == QLatin1String("-1"))
            max.append(QStringLiteral(" WHERE (%1 = ? OR %1 IS NULL OR %1 = '')").arg(dependentColumn),
                       {dependentValue});
        else
            max.append(QStringLiteral(" WHERE %1 = ?").arg(dependentColumn), {dependentValue});
    }
    query = QSqlQuery(g.db());
    if (!max.exec(query) || !query.next())
        return false;
    bool ok = false;
    // MAX over no rows is NULL, and numbering then starts at "1", as it does when the largest
    // value is not a number.
    const double largest = query.value(0).toDouble(&ok);
    *next = !ok || query.value(0).isNull() ? QStringLiteral("1") : numberText(largest + 1);
    return true;
}

// Returns the new record's id as text, or the list of number conflicts, or an empty string after a
// failure.
QString RecordAdding::AddRecord(Germ &g)
{
    const QList<Pair> pairs = splitPairs(g.field(2));
    const omObject *object = g.objectToWrite();
    if (!object) {
        g.sendError(Str::errObjectNotFound(), 9);
        return QString();
    }
    const QString table = SqlNames::table(object);
    if (g.field(1) != table) {
        g.sendError(Str::errWrongRequestFormat(), 9);
        return QString();
    }
    // Numbered fields and the field their numbers are counted within.
    QMap<int, int> numbered;
    for (const omField *field : omObject::fieldsOfType(object, 2)) {
        const auto *number = qobject_cast<const omNumberField *>(field);
        // Maps a numbered field to the field its group depends on; -1 means that the numbers run
        // through the whole table.
        if (number && number->ni == 1)
            numbered.insert(number->id, SqlNames::hasField(object, number->max_dep) ? number->max_dep : -1);
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), 9);
        return QString();
    }
    QStringList columns;
    QVariantList values;
    QHash<int, QString> remembered;
    for (const Pair &pair : pairs) {
        const QString column = SqlNames::column(object, pair.fieldId);
        if (column.isEmpty()) {
            g.sendError(Str::errWrongRequestFormat(), 9);
            return QString();
        }
        columns << column;
        values << pair.value;
        int id = 0;
        // Only plain numeric field ids can match a numbered field or its group field. Their values
        // are kept for the conflict check below.
        if (!pair.fieldId.contains(QLatin1Char('_')) && SqlNames::readInt(pair.fieldId, &id)) {
            bool dependent = false;
            for (int dep : qAsConst(numbered))
                dependent = dependent || dep == id;
            if (numbered.contains(id) || dependent)
                remembered.insert(id, pair.value);
        }
    }
    QStringList conflicts;
    for (auto it = numbered.cbegin(); it != numbered.cend(); ++it) {
        // A numbered field missing from the request gives a null text, which binds as NULL. The
        // comparison with NULL matches no row, so the field counts as free and causes no conflict.
        const QString proposed = remembered.value(it.key());
        QString next;
        if (!NextUniqueNumber(g, table, SqlNames::column(it.key()), proposed,
                              it.value() == -1 ? QString() : SqlNames::column(it.value()),
                              it.value() == -1 ? QString() : remembered.value(it.value()), &next)) {
            g.sendError(Str::errDataRead(), 9);
            return QString();
        }
        // Each conflict pairs the field's id with the number to use instead.
        if (next != proposed)
            conflicts << QString::number(it.key()) + Str::sepParts() + next;
    }
    if (!conflicts.isEmpty())
        return conflicts.join(Str::sepPair());

    // The link items are read before the transaction begins, so a bad item needs no rollback.
    QList<Germ::LinkItem> links;
    if (!g.readLinkItems(g.field(3), Enums::RC_ErrRecord, &links))
        return QString();

    QSqlDatabase db = g.db();
    const QString insertSql = SqlTemplate::fill(g.manager(), Str::sqlKeyI(),
                                                {table, columns.join(QStringLiteral(", ")),
                                                 SqlTemplate::markers(columns.size())});
    const SqlText insert(insertSql, values);
    if (!g.beginWrite()) {
        g.sendError(Str::errDataWrite(), 9);
        return QString();
    }
    QSqlQuery query(db);
    // The transaction is already open here, so a missing template or an empty column list must
    // also pass through the rollback.
    if (insertSql.isEmpty() || columns.isEmpty() || !insert.exec(query)) {
        g.debug(QStringLiteral("AddRecord: %1 %2").arg(insertSql, query.lastError().text()));
        g.rollbackWrite();
        g.sendError(Str::errDataWrite(), 9);
        return QString();
    }
    QSqlQuery last(db);
    // last_insert_rowid() belongs to the connection, so it is asked on the same db as the insert
    // and before other statements run.
    qint64 newId = -1;
    if (last.exec(QStringLiteral("SELECT last_insert_rowid()")) && last.next())
        newId = last.value(0).toLongLong();
    last.finish();
    query.finish();
    if (newId < 0) {
        g.rollbackWrite();
        g.sendError(Str::errDbOperationFailed(), 9);
        return QString();
    }

    // Records of other objects that point back at the new one, with the
    // insert: a crash keeps all of it or none. Only a link
    // field that points at the new record's object is set: an item cannot
    // rewrite other values (a user's login, say).
    for (const Germ::LinkItem &item : qAsConst(links)) {
        // An item marked clear stores -1 in its link field instead of the new id.
        QSqlQuery update(db);
        SqlText(QStringLiteral("UPDATE %1 SET %2 = ? WHERE f0 = ?").arg(SqlNames::table(item.object), item.column),
                {item.clear ? qint64(-1) : newId, item.recordId})
            .exec(update);
    }

    if (!g.commitWrite()) {
        g.debug(insertSql);
        g.debug(db.lastError().text());
        g.rollbackWrite();
        g.sendError(Str::errDbOperationFailed(), 9);
        return QString();
    }

    // Notices, mail and the action log come after the commit, so nobody is told of a record that
    // was rolled back.
    const int notified = g.sendChangeNotice(9, g.objId, g.field(4));
    g.debug(QStringLiteral("AddRecord END, notify %1 users").arg(notified));
    g.updateEmailNotifications(g.objId);
    g.logAction(9, object->n, g.field(4));
    return QString::number(newId);
}

QString RecordAdding::SetValues(Germ &g)
{
    const omObject *object = g.objectToWrite();
    qint64 recordId = 0;
    if (!object || g.field(1) != SqlNames::table(object) || !SqlNames::readInt64(g.field(2), &recordId)) {
        g.sendError(Str::errWrongRequestFormat(), 40);
        return QString();
    }
    if (g.refuseLockedRecord(object->id, recordId, 40))
        return QString();
    const QList<Pair> pairs = splitPairs(g.field(3));
    QStringList assignments;
    QVariantList values;
    for (const Pair &pair : pairs) {
        const QString column = SqlNames::column(object, pair.fieldId);
        // f0 is refused because it identifies the record in the WHERE clause.
        if (column.isEmpty() || column == QLatin1String("f0")) {
            g.sendError(Str::errWrongRequestFormat(), 40);
            return QString();
        }
        assignments << column + QStringLiteral("=?");
        values << pair.value;
    }
    if (assignments.isEmpty() || !g.dbOpen())
        return QString();
    const QString head = SqlTemplate::fill(g.manager(), Str::sqlKeyU(), {SqlNames::table(object)});
    if (head.isEmpty())
        return QString();
    // Appended last because the marker of the WHERE clause follows those of the assignments.
    values << recordId;
    SqlText update(head + QLatin1Char(' ') + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE f0=?"),
                   values);
    QSqlQuery query(g.db());
    // No row changed (the record is gone): as a failed write, not stored.
    return update.exec(query) && query.numRowsAffected() > 0 ? QStringLiteral("40") : QString();
}
