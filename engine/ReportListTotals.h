#pragma once

#include <QString>
#include <QStringList>

class Germ;
class SqlText;
class omObject;

// The list totals of a report page: sums of fields of the report object,
// items "field:decimals" joined by "||:". Each gives the error text, or empty.
class ReportListTotals
{
public:
    // Over every filtered record (27); `tail` is the filter and sort.
    static QString overFiltered(Germ &g, const omObject *object, const QString &table, const SqlText &tail,
                                const QString &items, QStringList *totals);
    // Over the filtered records the post-conditions kept (28): `filter` as
    // the request gives it, the removed ids through a temporary table,
    // whatever their number.
    static QString overKept(Germ &g, const omObject *object, const QString &table, const QString &filter,
                            int &locateFlag, int &locateId, const QStringList &removed, const QString &items,
                            QStringList *totals);
};
