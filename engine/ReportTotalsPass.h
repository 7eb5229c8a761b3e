#pragma once

#include "GroupedSums.h"
#include "ReportDefinition.h"
#include "ResultSumSql.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Germ;
class SqlText;
class omFormRes;
class omObject;

// The result and final totals of a report page (27) over every filtered
// record, worked in numbers: no text is made for a row nobody reads. Only
// the list columns that a final calculation names are read; the grouped
// statements come from the memo the page's own pass filled.
class ReportTotalsPass
{
public:
    ReportTotalsPass(Germ &g, const omFormRes *form, const omObject *object, const ResultSumSql::Terms &terms,
                     GroupedSums::Memo *memo);

    // `tail` is the filter and sort, `filtered` the number of records it
    // keeps. The error text, or empty.
    QString run(const QString &table, const SqlText &tail, qint64 filtered, const QVector<ReportColumn> &columns,
                const QStringList &names, const ReportIdSet &set, QStringList *resultTotals,
                QStringList *finalTotals);

private:
    Germ &g;
    const omFormRes *m_form;
    const omObject *m_object;
    const ResultSumSql::Terms m_terms;
    GroupedSums::Memo *m_memo;
};
