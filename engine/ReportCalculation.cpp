/*
 * Fills the calculated columns of a report table in two stages. resultFields adds database sums,
 * matched to rows by key, into one column per result field; finalCalcs then works out each formula
 * from the cells of its row. Cell values live either as text in the rows or, when numbers is set,
 * in a flat grid with a known flag per cell, and both stages look at the grid first. Any failure
 * goes through fail, which keeps the text and leaves cells already written as they are.
 */
#include "ReportCalculation.h"

#include "PostCalcFormula.h"
#include "Str.h"
#include "omFormRes.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"
#include "omFormResResFieldCalc.h"
#include "usefulFunctions.h"

#include <memory>

// The form is kept as a pointer, so it must outlive this object.
ReportCalculation::ReportCalculation(Germ &g, const omFormRes *form, int outlineDepth,
                                     const ResultSumSql::Terms &terms)
    : m_form(form), m_totalsPass(terms.totalsPass), m_sql(g, form, outlineDepth, terms), m_sums(g)
{
}

bool ReportCalculation::resultFields(ReportTable &rows, int first, const QVector<ReportKey> &ids,
                                     const ReportIdSet &set, QStringList *totals)
{
    // Finds a row by its key, so each sum reaches its row without a search through the table.
    ReportKeyMap<int> rowOf;
    rowOf.reserve(ids.size());
    for (int r = ids.size() - 1; r >= 0; --r)
        rowOf.insert(ids.at(r), r);
    // All calcs of field k add into the same column, first + k, and share one total. Only fields
    // with tot set append to totals, so that list can be shorter than the columns.
    for (int k = 0; k < m_form->resFields.size(); ++k) {
        const omFormResResField *rf = m_form->resFields.at(k);
        double total = 0;
        for (const omFormResResFieldCalc *calc : rf->calcs) {
            if (!calcItem(rows, first + k, rowOf, set, rf, calc, totals ? &total : nullptr))
                return false;
        }
        if (totals && rf->tot != 0)
            totals->append(ReportCell::fixed(total, rf->dec));
    }
    return true;
}

bool ReportCalculation::finalCalcs(ReportTable &rows, const QStringList &names, int precision,
                                   const QString &failText, QStringList *totals)
{
    usefulFunctions *uf = usefulFunctions::instance();
    std::unique_ptr<usefulFunctions> local;
    // Without a shared instance a local one serves the whole call; local owns it until the return.
    if (!uf) {
        local = std::make_unique<usefulFunctions>();
        uf = local.get();
    }
    // Formulas run in list order, so one can use the result of an earlier one through its column.
    for (int p = 0; p < m_form->postCalcs.size(); ++p) {
        const omFormResPostCalc *pc = m_form->postCalcs.at(p);
        const QStringList operands = pc->formulaFieldNames();
        const int decimals = precision < 0 ? pc->dec : precision;
        PostCalcFormula numeric;
        const bool inNumbers = numeric.compile(pc->fla, operands, uf->dateFormat);
        // Cells nobody reads again are not written.
        const bool write = keepFinalCells || readLater(p);
        QVector<int> columns;
        QVector<double> values(operands.size());
        double total = 0;
        for (int r = rows.size() - 1; r >= 0; --r) {
            // Names are looked up once, at the first row handled, so an empty table never fails on
            // an unknown name. The target goes last, which keeps the list non-empty even for a
            // formula without operands.
            if (columns.isEmpty()) {
                for (const QString &name : operands) {
                    const int c = names.indexOf(name);
                    if (c < 0)
                        return fail(failText);
                    columns.append(c);
                }
                const int target = names.indexOf(pc->fullName());
                if (target < 0 || target >= rows.at(r).size())
                    return fail(failText);
                columns.append(target);
            }
            QStringList &row = rows[r];
            for (int i = 0; i < operands.size(); ++i) {
                const int c = columns.at(i);
                // The grid is stored row by row: with width 5, row 2 and column 3 are at 13. A
                // cell not known there is read from its text, and one beyond the end of the row
                // counts as 0.
                const int at = numbers ? r * numbers->width + c : -1;
                values[i] = at >= 0 && c < numbers->width && numbers->known.at(at) ? numbers->values.at(at)
                            : c < row.size()                                         ? ReportCell::number(row.at(c))
                                                                                     : 0.0;
            }
            double v = 0;
            const PostCalcFormula::Outcome outcome =
                inNumbers ? numeric.evaluate(values, pc->dec, decimals, &v) : PostCalcFormula::Unknown;
            bool empty = outcome == PostCalcFormula::Empty;
            // Fallback for what the compiled form cannot settle: operands are put into the formula
            // as text with pc->dec decimals and the general evaluator works it out. A result of
            // "0" counts as empty.
            if (outcome == PostCalcFormula::Unknown) {
                QString text = pc->fla;
                for (int i = 0; i < operands.size(); ++i)
                    text.replace(QLatin1Char('[') + operands.at(i) + QLatin1Char(']'),
                                 ReportCell::fixed(values.at(i), pc->dec));
                bool evalError = false;
                const QString result = uf->evaluate(text, decimals, &evalError);
                empty = result.isEmpty() || result == QLatin1String("0");
                if (!empty)
                    v = ReportCell::number(result);
            }
            // The total adds values before they are cut to pc->dec for the cell: two rows of
            // 1.2345 with 2 decimals show 1.23 each but total 2.47.
            if (!empty && totals && pc->tot != 0)
                total += v;
            if (write)
                row[columns.last()] = empty || v == 0 ? QString() : ReportCell::fixed(v, pc->dec);
        }
        if (totals && pc->tot != 0)
            totals->append(ReportCell::fixed(total, pc->dec));
    }
    return true;
}

bool ReportCalculation::readLater(int p) const
{
    const QString name = m_form->postCalcs.at(p)->fullName();
    // Only later formulas matter, as the earlier ones have already run by the time this column is
    // written.
    for (int q = p + 1; q < m_form->postCalcs.size(); ++q) {
        if (m_form->postCalcs.at(q)->formulaFieldNames().contains(name))
            return true;
    }
    return false;
}

bool ReportCalculation::calcItem(ReportTable &rows, int column, const ReportKeyMap<int> &rowOf, const ReportIdSet &set,
                                 const omFormResResField *rf, const omFormResResFieldCalc *calc, double *total)
{
    SqlText viaRows;
    SqlText grouped;
    if (!m_sql.statements(rf, calc, set, &viaRows, &grouped))
        return fail(m_sql.error());
    const GroupedSums::Sums *sums =
        m_sums.run(viaRows, grouped, m_totalsPass ? linkTag + QStringLiteral(" 2") : linkTag);
    if (!sums)
        return fail(Str::errDbOperationFailed());
    // The cells and, summed over the rows they reach, the field's total.
    const double sign = calc->plus ? 1.0 : -1.0;
    const bool totalled = total && rf->tot != 0;
    for (const auto &keyed : *sums) {
        // A sum whose key has no row in the table is left out of the total too.
        const int *r = rowOf.find(keyed.first);
        if (!r)
            continue;
        if (totalled)
            *total += sign * keyed.second;
        // Rows may share their cells until one is written.
        const QString &cell = rows.at(*r).at(column);
        if (!numbers) {
            // Worked out before the write, because rows[*r] may detach the shared list that cell
            // refers into. The cell is rounded after every calc but the total is not: 0.004 added
            // twice with 2 decimals leaves the cell at zero and the total at 0.01.
            const QString text = ReportCell::fixed(ReportCell::number(cell) + sign * keyed.second, rf->dec);
            rows[*r][column] = text;
            continue;
        }
        // The number its text would read back as, while it can be told exactly.
        const int at = *r * numbers->width + column;
        const double sum =
            (numbers->known.at(at) ? numbers->values.at(at) : ReportCell::number(cell)) + sign * keyed.second;
        double written = 0;
        // The flag says which copy is current: when set, the grid holds the value and the text is
        // left stale; when cleared, the text is written and read next time.
        numbers->known[at] = PostCalcFormula::rounded(sum, rf->dec, &written);
        if (numbers->known.at(at))
            numbers->values[at] = written;
        else
            rows[*r][column] = ReportCell::fixed(sum, rf->dec);
    }
    return true;
}

bool ReportCalculation::fail(const QString &text)
{
    m_error = text;
    return false;
}
