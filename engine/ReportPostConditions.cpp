/*
 * Drops the rows that fail the form's post-conditions, each a name, an operator and an operand.
 * onResults judges the names of result columns and onFinals those of post calculations, each
 * leaving the other's names alone. The table is changed in place, so a later condition sees only
 * the rows that earlier ones kept. On false the error text is set, and rows dropped until then
 * stay dropped.
 */
#include "ReportPostConditions.h"

#include "Str.h"
#include "omFormRes.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"

#include <QLocale>

namespace {

bool compare(double left, const QString &op, double right)
{
    if (op == QLatin1String("="))
        return left == right;
    if (op == QLatin1String("!="))
        return !(left == right);
    if (op == QLatin1String("<"))
        return left < right;
    if (op == QLatin1String("<="))
        return left <= right;
    if (op == QLatin1String(">"))
        return left > right;
    if (op == QLatin1String(">="))
        return left >= right;
    // An unknown operator holds for no values, so each row compared with it is dropped.
    return false;
}

} // namespace

ReportPostConditions::ReportPostConditions(const omFormRes *form, int idColumn, QStringList *removed, bool exportMode)
    : m_form(form), m_idColumn(idColumn), m_removed(removed), m_exportMode(exportMode)
{
}

void ReportPostConditions::drop(ReportTable &rows, int r)
{
    // The id has to be read before the row goes; a row too short to have one is recorded as an
    // empty text.
    if (m_removed)
        m_removed->append(m_idColumn < rows.at(r).size() ? rows.at(r).at(m_idColumn) : QString());
    rows.removeAt(r);
}

bool ReportPostConditions::onResults(ReportTable &rows, int first, const QStringList &auxNames, int auxStart)
{
    if (m_form->pcf.isEmpty())
        return true;
    for (const QString &condition : m_form->postConditionList()) {
        const QStringList parts = omFormRes::splitCondition(condition);
        int column = -1;
        for (int k = 0; k < m_form->resFields.size(); ++k) {
            // The search runs on after a match, so of two result fields with the same name the
            // last counts.
            if (m_form->resFields.at(k)->n == parts.value(0))
                column = first + k;
        }
        if (column < 0) {
            // onFinals handles this name; one that is neither a result field nor a post
            // calculation is an error.
            if (m_form->postCalcByName(parts.value(0)))
                continue;
            m_error = Str::errWrongConditions();
            return false;
        }
        if (parts.value(1).isEmpty()) {
            m_error = Str::errWrongConditions();
            return false;
        }
        const QString value = parts.value(2);
        int aux = -1;
        if (value.startsWith(QLatin1Char('[')) && value.endsWith(QLatin1Char(']'))) {
            const int j = auxNames.indexOf(QString(value).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
            if (j < 0) {
                m_error = Str::errWrongConditions();
                return false;
            }
            // With auxStart 5, "[rate]" found third in auxNames reads column 5 + 2 = 7 of each
            // row.
            aux = auxStart + j;
        }
        const double constant = ReportCell::number(value);
        // Backwards, so that a removal does not shift the rows still to be judged. `row` refers
        // into the table and must not be used after drop.
        for (int r = rows.size() - 1; r >= 0; --r) {
            const QStringList &row = rows.at(r);
            const double right = aux >= 0 ? ReportCell::number(row.value(aux)) : constant;
            if (!compare(ReportCell::number(row.value(column)), parts.at(1), right))
                drop(rows, r);
        }
    }
    return true;
}

bool ReportPostConditions::onFinals(ReportTable &rows, const QStringList &names)
{
    if (m_form->pcf.isEmpty())
        return true;
    for (const QString &condition : m_form->postConditionList()) {
        const QStringList parts = omFormRes::splitCondition(condition);
        const omFormResPostCalc *pc = m_form->postCalcByName(parts.value(0));
        if (!pc || parts.value(1).isEmpty())
            continue;
        const QString value = parts.value(2);
        bool isNumber = false;
        const double constant = value.trimmed().toDouble(&isNumber);
        QString operand;
        // The export passes over conditions whose operand is not a number. Elsewhere a bracketed
        // name is read from the row, and other text counts as 0.
        if (m_exportMode) {
            if (!isNumber)
                continue;
        } else if (value.startsWith(QLatin1Char('[')) && value.endsWith(QLatin1Char(']'))) {
            operand = QString(value).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        }
        const int column = names.indexOf(pc->fullName());
        if (column < 0)
            continue;
        for (int r = rows.size() - 1; r >= 0; --r) {
            const QStringList &row = rows.at(r);
            double right = isNumber ? constant : 0.0;
            if (!operand.isEmpty()) {
                const int c = names.indexOf(operand);
                if (c < 0) {
                    m_error = Str::errWrongConditions();
                    return false;
                }
                right = ReportCell::number(row.value(c));
            }
            const QString cell = row.value(column).trimmed();
            // An empty cell counts as 0, so the condition "= 0" keeps its row.
            double left = 0;
            if (!cell.isEmpty()) {
                bool ok = false;
                left = cell.toDouble(&ok);
                // Read in the C locale first and then in the default one, so "3,5" is 3.5 where
                // the comma is the decimal sign.
                if (!ok)
                    left = QLocale().toDouble(cell, &ok);
                if (!ok)
                    continue; // not a number: the row stays
            }
            if (!compare(left, parts.at(1), right))
                drop(rows, r);
        }
    }
    return true;
}
