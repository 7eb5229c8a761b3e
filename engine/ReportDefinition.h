#pragma once

#include "SqlText.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Germ;
class omFormRes;
class omObject;

// A list column of a report: a field of the report object read by the row
// statement, or a chain of link steps resolved from the id column.
struct ReportColumn {
    bool direct = false;
    int fieldId = -1;
    QStringList rawSteps; // "object<sep>field" each, checked when resolved
};

// What the pages of 27 and 28 read before their rows: the filter and the
// sort (fields `filter` and `filter` + 2), the paging (`filter` + 1), the
// number of records of the object and then the list columns (field 2).
struct ReportPageHead {
    SqlText where;
    SqlText tail;
    int locateFlag = -1;
    int locateId = -1;
    qint64 page = 1;
    QString limit;
    qint64 total = 0;
    QVector<ReportColumn> columns;
    int idColumn = 0;
};

// A report as the request names it: its result form, its list columns and
// its paging. Each reader gives the error text, or empty.
class ReportDefinition
{
public:
    // The result form of the id text, when the login may open it.
    static const omFormRes *resultForm(const Germ &g, const QString &text);

    // `total` 0 (no current record then) means the empty report reply.
    static QString readPageHead(Germ &g, const omObject *object, const QString &table, int filter,
                                ReportPageHead *head);

    // List columns of the export (29, 33): items "||:", each "name||,steps",
    // chain steps "||.", a step's object and field "||+"; a name given twice
    // and an item without both halves are passed over.
    static QString exportColumns(const QString &text, const omObject *object, QVector<ReportColumn> *columns,
                                 QStringList *names, int *idColumn);

private:
    // List columns of a report (27, 28): items "||:", chain steps "||,", a
    // step's object and field "||."; a single step is a field of the report
    // object.
    static QString pageColumns(const QString &text, const omObject *object, QVector<ReportColumn> *columns,
                               int *idColumn);
    // A field of the report object (its id text) as the list column at
    // `index`; `malformed` is the error of a text that writes no field id.
    static QString directColumn(const QString &fieldText, const omObject *object, const QString &malformed,
                                int index, ReportColumn *column, int *idColumn);
    // Paging "size||,offset" of a report; size -1 pages nothing. False: malformed.
    static bool paging(const QString &text, qint64 *page, QString *limit);
};
