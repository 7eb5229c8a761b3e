/*
 * Builds the list part of a report's row table in two passes over the same column layout.
 * readDirect runs one statement, creates the rows and fills the cells of the direct columns.
 * resolveLinked then writes the chained columns into those rows, looking them up by the ids in the
 * id column, so it has to run second. currentRecord needs no more than the direct cells and can be
 * asked between the two.
 */
#include "ReportRows.h"

#include "Germ.h"
#include "SqlTemplate.h"
#include "SqlText.h"
#include "Str.h"

namespace {

// The ids of every row, read from the id column.
QStringList idsOf(const ReportTable &rows, int idColumn)
{
    QStringList ids;
    ids.reserve(rows.size());
    // A row too short for the id column gives an empty id rather than being skipped, so that ids
    // stay in step with the rows.
    for (const QStringList &row : rows)
        ids.append(idColumn < row.size() ? row.at(idColumn) : QString());
    return ids;
}

} // namespace

bool ReportRows::readDirect(const Germ &g, const QString &table, const QVector<ReportColumn> &columns, int width,
                            const SqlText &tail, const QString &limit, ReportTable *rows, int *firstColumn)
{
    QStringList list;
    QVector<int> positions;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns.at(c).direct) {
            // For table T and field 7 this selects T.f7. The cell index goes to positions: direct,
            // chained, direct gives 0 and 2, and cell 1 waits for resolveLinked.
            list.append(QStringLiteral("%1.f%2").arg(table).arg(columns.at(c).fieldId));
            positions.append(c);
        }
    }
    *firstColumn = positions.isEmpty() ? -1 : positions.first();
    rows->clear();
    // A report without direct columns succeeds with no rows and firstColumn -1.
    if (positions.isEmpty())
        return true;
    SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, list.join(QStringLiteral(", "))}));
    if (sql.isEmpty())
        return false;
    sql.append(tail).append(limit);
    return ListCore::readRows(g.db(), sql, positions, width, rows);
}

bool ReportRows::resolveLinked(const Germ &g, ReportTable &rows, const QVector<ReportColumn> &columns, int idColumn,
                               const QString &separator)
{
    QStringList ids;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns.at(c).direct)
            continue;
        // The ids are read when the first chained column turns up and reused for the later ones.
        if (ids.isEmpty())
            ids = idsOf(rows, idColumn);
        QVector<ListCore::Step> steps;
        // A malformed step stops here, with the chained columns before it already written.
        if (!stepsOf(columns.at(c), separator, &steps))
            return false;
        const QStringList cells =
            ListCore::resolveChain(g.db(), steps, ids, ListCore::templateSteps(g));
        for (int r = 0; r < rows.size() && r < cells.size(); ++r)
            rows[r][c] = cells.at(r);
    }
    return true;
}

bool ReportRows::stepsOf(const ReportColumn &column, const QString &separator, QVector<ListCore::Step> *steps)
{
    steps->clear();
    for (const QString &raw : column.rawSteps) {
        const QStringList halves = raw.split(separator, Qt::SkipEmptyParts);
        ListCore::Step step;
        // Empty halves are dropped by the split, so a step with a missing object or field fails
        // the count of two.
        if (halves.size() != 2 || !ListCore::readStepObject(halves.at(0), &step) ||
            !ReportCell::wholeNumber(halves.at(1), &step.fieldId))
            return false;
        steps->append(step);
    }
    return true;
}

int ReportRows::currentRecord(const ReportTable &rows, int firstColumn, int locateFlag, int locateId)
{
    if (rows.isEmpty() || firstColumn < 0)
        return -1;
    // With flag -1 no record is being located, and the first row decides.
    if (locateFlag != -1) {
        for (const QStringList &row : rows) {
            qint64 id = 0;
            if (ListCore::readInteger(row.at(firstColumn), &id) && id == locateId)
                return locateId;
        }
    }
    qint64 first = -1;
    ListCore::readInteger(rows.first().at(firstColumn), &first);
    return int(first);
}
