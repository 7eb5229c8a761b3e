#pragma once

#include "GroupedSums.h"
#include "ReportCell.h"
#include "ReportKey.h"
#include "ResultSumSql.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Germ;
class omFormRes;
class omFormResResField;
class omFormResResFieldCalc;

// The calculated columns of a report's rows (codes 27, 28, 29, 33): result
// columns summed over linked records with one grouped statement per
// calculation item, final columns from formulas over the row.
class ReportCalculation
{
public:
    // The result cells of a table whose text is never sent, kept as numbers:
    // `known` marks the cells whose number stands for their text.
    struct Numbers {
        int width = 0;
        QVector<double> values;
        QVector<bool> known;
    };

    ReportCalculation(Germ &g, const omFormRes *form, int outlineDepth, const ResultSumSql::Terms &terms);

    // Fills the result columns (result field k in column first + k) of the
    // rows whose ids are `ids` (row order), the statements restricted to
    // `set`. With `totals`, also the totals of the fields that ask for one.
    bool resultFields(ReportTable &rows, int first, const QVector<ReportKey> &ids, const ReportIdSet &set,
                      QStringList *totals);

    // Fills the final columns; `names` gives the column of every name.
    // precision < 0: each calculation's own decimals. A formula of plain
    // arithmetic is worked in numbers; its text is built only for the rows
    // whose value the numbers cannot tell exactly.
    bool finalCalcs(ReportTable &rows, const QStringList &names, int precision, const QString &failText,
                    QStringList *totals);

    QString error() const { return m_error; }

    void shareSums(GroupedSums::Memo *memo) { m_sums.setMemo(memo); }

    // The text-log tag of a failed field-link select (the totals pass adds " 2").
    QString linkTag = QStringLiteral("LoadListResult");
    // False when the final cells are not read after finalCalcs (only its totals).
    bool keepFinalCells = true;
    Numbers *numbers = nullptr;

private:
    bool calcItem(ReportTable &rows, int column, const ReportKeyMap<int> &rowOf, const ReportIdSet &set,
                  const omFormResResField *rf, const omFormResResFieldCalc *calc, double *total);
    // Whether a final calculation after the p-th names its column.
    bool readLater(int p) const;
    bool fail(const QString &text);

    const omFormRes *m_form;
    const bool m_totalsPass;
    ResultSumSql m_sql;
    GroupedSums m_sums;
    QString m_error;
};
