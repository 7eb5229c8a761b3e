#pragma once

#include "ReportCell.h"
#include "ListCore.h"
#include "ReportDefinition.h"

#include <QString>
#include <QVector>

class Germ;
class SqlText;

// The list columns of a report's rows read from the database: the direct
// columns by the row statement, the chained ones by their link steps.
class ReportRows
{
public:
    // Reads the rows of the direct columns (`width` cells each); false when
    // the statement failed. `firstColumn`: the first direct column, or -1.
    static bool readDirect(const Germ &g, const QString &table, const QVector<ReportColumn> &columns, int width,
                           const SqlText &tail, const QString &limit, ReportTable *rows, int *firstColumn);
    // Resolves the chained list columns of the rows; false: a malformed step.
    static bool resolveLinked(const Germ &g, ReportTable &rows, const QVector<ReportColumn> &columns, int idColumn,
                              const QString &separator);
    // The link steps of a chained column, each "object<separator>field".
    static bool stepsOf(const ReportColumn &column, const QString &separator, QVector<ListCore::Step> *steps);
    // The current record of a report: the located record when it is among
    // the rows, else the first row's.
    static int currentRecord(const ReportTable &rows, int firstColumn, int locateFlag, int locateId);
};
