/*
 * Sums fields of the report's own object in SQL and appends the results in the order of the items.
 * overFiltered asks for all sums in one statement that ends in the caller's tail, while overKept
 * first loads the removed ids into a temporary table and then runs one statement per item. Both
 * check all items before the first statement, so a malformed one gives an error with nothing
 * appended.
 */
#include "ReportListTotals.h"

#include "Germ.h"
#include "ListCore.h"
#include "ReportCell.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "SqlText.h"
#include "Str.h"
#include "omObject.h"

#include <QPair>
#include <QSqlQuery>
#include <QVector>

QString ReportListTotals::overFiltered(Germ &g, const omObject *object, const QString &table, const SqlText &tail,
                                       const QString &items, QStringList *totals)
{
    const QStringList totalItems = items.split(Str::sepItems(), Qt::SkipEmptyParts);
    if (totalItems.isEmpty())
        return QString();
    QStringList sums;
    for (const QString &item : totalItems) {
        const QStringList parts = item.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        qint64 field = 0;
        if (parts.size() != 2 || !ReportCell::wholeNumber(parts.at(0), &field) ||
            !SqlNames::hasField(object, int(field)))
            return Str::errWrongRequestFormat();
        // The decimals half must be present but is not applied here. Items "5:2" and "7:0" on
        // table t give "SUM(t.f5), SUM(t.f7)".
        sums.append(QStringLiteral("SUM(%1.f%2)").arg(table).arg(field));
    }
    SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, sums.join(QStringLiteral(", "))}));
    sql.append(tail);
    QSqlQuery q(g.db());
    if (!sql.isEmpty() && sql.exec(q) && q.next()) {
        for (int c = 0; c < sums.size(); ++c)
            totals->append(ListCore::cellText(q.value(c)));
    }
    return QString();
}

QString ReportListTotals::overKept(Germ &g, const omObject *object, const QString &table, const QString &filter,
                                   int &locateFlag, int &locateId, const QStringList &removed, const QString &items,
                                   QStringList *totals)
{
    const QStringList totalItems = items.split(Str::sepItems(), Qt::SkipEmptyParts);
    if (totalItems.isEmpty())
        return QString();
    QVector<QPair<int, int>> fields;
    for (const QString &item : totalItems) {
        const QStringList parts = item.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        qint64 field = 0;
        qint64 decimals = 0;
        if (parts.size() != 2 || !ReportCell::wholeNumber(parts.at(0), &field) ||
            !SqlNames::readInt64(parts.at(1), &decimals) || !SqlNames::hasField(object, int(field)))
            return Str::errWrongRequestFormat();
        fields.append({int(field), int(decimals)});
    }
    QSqlQuery q(g.db());
    // The temporary table lives as long as the connection, so ids of an earlier report have to be
    // deleted before this one's go in. OR IGNORE lets an id occur twice in the removed list.
    bool ok = q.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kivo_removed (id INTEGER PRIMARY KEY)")) &&
              q.exec(QStringLiteral("DELETE FROM temp.kivo_removed")) &&
              q.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.kivo_removed VALUES (?)"));
    for (int i = 0; ok && i < removed.size(); ++i) {
        qint64 id = 0;
        // The table holds integers only; a removed id that is not one is passed over and excludes
        // no record.
        if (!ListCore::readInteger(removed.at(i), &id))
            continue;
        q.bindValue(0, id);
        ok = q.exec();
    }
    if (!ok)
        return Str::errDbOperationFailed();
    for (const auto &item : qAsConst(fields)) {
        SqlText sum(QStringLiteral("SELECT SUM(%1.f%2) FROM %1 WHERE %1.f0 NOT IN (SELECT id FROM temp.kivo_removed)")
                        .arg(table)
                        .arg(item.first));
        const SqlText conditions = g.BuildWhereClause(object->id, filter, table, locateFlag, locateId);
        // Joined with AND because the statement already has its WHERE.
        if (!conditions.isEmpty())
            sum.append(QStringLiteral(" AND ")).append(conditions);
        QSqlQuery s(g.db());
        // SUM over no records is NULL, which reads as 0 and is written as "0.00" for two decimals.
        if (sum.exec(s) && s.next())
            totals->append(ReportCell::fixed(s.value(0).toDouble(), item.second));
    }
    q.exec(QStringLiteral("DELETE FROM temp.kivo_removed"));
    return QString();
}
