/*
 * Computes the result and final totals over all filtered records without building the full list
 * rows. run first reads the record ids in the order of the tail, then lays out a narrow table
 * whose row r belongs to id r. It fills just the list cells that final calculations use, and
 * passes the table to a ReportCalculation that keeps its values in a shared number array. Result
 * fields are worked before final calculations, because the latter may name them.
 */
#include "ReportTotalsPass.h"

#include "Germ.h"
#include "ListCore.h"
#include "RawStatement.h"
#include "ReportCalculation.h"
#include "ReportRows.h"
#include "Str.h"
#include "omFormRes.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"
#include "omObject.h"

#include <QSet>

ReportTotalsPass::ReportTotalsPass(Germ &g, const omFormRes *form, const omObject *object,
                                   const ResultSumSql::Terms &terms, GroupedSums::Memo *memo)
    : g(g), m_form(form), m_object(object), m_terms(terms), m_memo(memo)
{
}

QString ReportTotalsPass::run(const QString &table, const SqlText &tail, qint64 filtered,
                              const QVector<ReportColumn> &columns, const QStringList &names, const ReportIdSet &set,
                              QStringList *resultTotals, QStringList *finalTotals)
{
    const int listCount = columns.size();
    QVector<ReportKey> allIds;
    {
        SqlText sql(QStringLiteral("SELECT %1.f0 FROM %1").arg(table));
        sql.append(tail);
        // The reservation is capped at 1 << 24 (16,777,216) entries, which also keeps the 64-bit
        // count within int. Ids beyond it are still appended.
        allIds.reserve(int(qMin<qint64>(filtered, 1 << 24)));
        RawStatement q(g.db(), sql);
        while (q.next())
            allIds.append(ReportKey::ofColumn(q, 0));
    }
    QSet<QString> operandNames;
    for (const omFormResPostCalc *pc : m_form->postCalcs) {
        for (const QString &n : pc->formulaFieldNames())
            operandNames.insert(n);
    }
    QStringList totalNames{QStringLiteral("f0")};
    QVector<int> referenced;
    for (int c = 0; c < listCount && c < names.size(); ++c) {
        // Names match columns by position. The second test drops repeated names and f0, which
        // already has cell 0.
        if (operandNames.contains(names.at(c)) && !totalNames.contains(names.at(c))) {
            referenced.append(c);
            totalNames.append(names.at(c));
        }
    }
    // The cell order is f0, referenced list columns, result fields, final calculations. With 2
    // referenced columns, 3 result fields and 1 calculation, the width is 7 and the result fields
    // start at cell 3.
    for (const omFormResResField *rf : m_form->resFields)
        totalNames.append(rf->fullName());
    for (const omFormResPostCalc *pc : m_form->postCalcs)
        totalNames.append(pc->fullName());
    const int totalsWidth = totalNames.size();
    QStringList emptyRow;
    for (int c = 0; c < totalsWidth; ++c)
        emptyRow.append(QString());
    // Every row shares the one empty row until a cell of it is written.
    ReportTable all(allIds.size(), emptyRow);
    QStringList allIdTexts;
    // The ids are turned into text just when a calculation names f0 or a list column has to be
    // resolved.
    if (!referenced.isEmpty() || operandNames.contains(totalNames.first())) {
        allIdTexts.reserve(allIds.size());
        for (const ReportKey &id : qAsConst(allIds))
            allIdTexts.append(id.toText());
    }
    if (operandNames.contains(totalNames.first())) {
        for (int r = 0; r < all.size(); ++r)
            all[r][0] = allIdTexts.at(r);
    }
    for (int i = 0; i < referenced.size(); ++i) {
        const ReportColumn &column = columns.at(referenced.at(i));
        QVector<ListCore::Step> steps;
        // A direct column is read as a chain of one step on the report's own object, so both kinds
        // are looked up by id in the same way.
        if (column.direct)
            steps.append(ListCore::Step{m_object->id, column.fieldId});
        else if (!ReportRows::stepsOf(column, Str::sepParts(), &steps))
            return Str::errDataRead();
        const QStringList cells = ListCore::resolveChain(g.db(), steps, allIdTexts, ListCore::templateSteps(g));
        // Cell 0 belongs to f0, hence the shift by one.
        for (int r = 0; r < all.size() && r < cells.size(); ++r)
            all[r][1 + i] = cells.at(r);
    }
    ResultSumSql::Terms totalsTerms = m_terms;
    totalsTerms.totalsPass = true;
    ReportCalculation totalsCore(g, m_form, 4, totalsTerms);
    totalsCore.keepFinalCells = false;
    ReportCalculation::Numbers totalsNumbers;
    totalsNumbers.width = totalsWidth;
    // One value and one known mark per cell of the table, in flat arrays: 1000 rows of width 7
    // take 7000 of each.
    totalsNumbers.values.resize(all.size() * totalsWidth);
    totalsNumbers.known.resize(all.size() * totalsWidth);
    totalsCore.numbers = &totalsNumbers;
    totalsCore.shareSums(m_memo);
    if (!totalsCore.resultFields(all, 1 + referenced.size(), allIds, set, resultTotals) ||
        !totalsCore.finalCalcs(all, totalNames, 9, Str::errWrongConditionsFinal(), finalTotals))
        return totalsCore.error();
    return QString();
}
