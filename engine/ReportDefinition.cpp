/*
 * Turns the texts of a request into what a report is built from: its result form, filter, sort,
 * paging and list columns. readPageHead needs its order: the sort clause is built from the
 * finished filter, and a count of zero ends the read before the column text is looked at. Both
 * column readers make a column either direct, checked at once by directColumn, or a chain of raw
 * steps that is stored unchecked. Except for resultForm and paging, an empty return means success
 * and other text is the error.
 */
#include "ReportDefinition.h"

#include "ClauseBuilder.h"
#include "Germ.h"
#include "ListCore.h"
#include "ReportCell.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "omFormRes.h"
#include "omObject.h"

const omFormRes *ReportDefinition::resultForm(const Germ &g, const QString &text)
{
    int id = 0;
    if (!SqlNames::readInt(text, &id) || !g.manager())
        return nullptr;
    // A form the login may not open is no form for its reports.
    const omForm *form = g.form(id);
    // The type code and the cast must both agree; a form of another kind gives null, like an id
    // that cannot be read.
    return form && form->t == 2 ? dynamic_cast<const omFormRes *>(form) : nullptr;
}

QString ReportDefinition::readPageHead(Germ &g, const omObject *object, const QString &table, int filter,
                                       ReportPageHead *head)
{
    head->where = ClauseBuilder::withWhere(
        g.BuildWhereClause(object->id, g.field(filter), table, head->locateFlag, head->locateId));
    head->tail = g.BuildOrderByClause(object->id, table, g.field(filter + 2), head->where);
    if (!head->where.valid || !head->tail.valid || !paging(g.field(filter + 1), &head->page, &head->limit))
        return Str::errWrongRequestFormat();
    const SqlText count(SqlTemplate::fill(g.manager(), Str::sqlKeySC(), {table}));
    // The count statement gets the table alone, so a filter that matches nothing still goes on to
    // the columns. A failed count is treated as 0 and ends as the empty report, not as an error.
    if (count.isEmpty() || !ListCore::readCount(g.db(), count, &head->total))
        head->total = 0;
    if (head->total == 0) {
        g.recordId = -1;
        return QString();
    }
    return pageColumns(g.field(2), object, &head->columns, &head->idColumn);
}

QString ReportDefinition::exportColumns(const QString &text, const omObject *object,
                                        QVector<ReportColumn> *columns, QStringList *names, int *idColumn)
{
    for (const QString &item : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.size() != 2 || names->contains(parts.at(0)))
            continue;
        const QStringList steps = parts.at(1).split(Str::sepParts(), Qt::SkipEmptyParts);
        ReportColumn column;
        // "Price||,4||+7" becomes the direct column of field 7, and its object half 4 is not read;
        // "Price||,4||+7||.5||+2" keeps two raw steps.
        if (steps.size() == 1) {
            const QStringList halves = steps.first().split(Str::sepValue(), Qt::SkipEmptyParts);
            const QString malformed = QString::number(Enums::RC_ErrData);
            const QString fault = halves.size() != 2 ? malformed
                                                     : directColumn(halves.at(1), object, malformed, columns->size(),
                                                                    &column, idColumn);
            if (!fault.isEmpty())
                return fault;
        } else {
            column.rawSteps = steps;
        }
        // Appended in pairs, so a name and its column share one index; skipped items add to
        // neither.
        columns->append(column);
        names->append(parts.at(0));
    }
    return QString();
}

QString ReportDefinition::pageColumns(const QString &text, const omObject *object, QVector<ReportColumn> *columns,
                                      int *idColumn)
{
    for (const QString &item : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return Str::errDataRead();
        ReportColumn column;
        const QStringList halves = parts.first().split(Str::sepParts(), Qt::SkipEmptyParts);
        if (parts.size() == 1 && halves.size() == 2) {
            const QString fault =
                directColumn(halves.at(1), object, Str::errDataRead(), columns->size(), &column, idColumn);
            if (!fault.isEmpty())
                return fault;
        } else {
            // A single step that does not split in two also lands here, where exportColumns would
            // refuse it.
            column.rawSteps = parts;
        }
        columns->append(column);
    }
    return QString();
}

QString ReportDefinition::directColumn(const QString &fieldText, const omObject *object, const QString &malformed,
                                       int index, ReportColumn *column, int *idColumn)
{
    qint64 field = 0;
    if (!ReportCell::wholeNumber(fieldText, &field))
        return malformed;
    if (!SqlNames::hasField(object, int(field)))
        return Str::errWrongRequestFormat();
    column->direct = true;
    column->fieldId = int(field);
    // Field 0 holds the record id. When several columns ask for it the last one wins, and when
    // none does the caller's value stays.
    if (field == 0)
        *idColumn = index;
    return QString();
}

bool ReportDefinition::paging(const QString &text, qint64 *page, QString *limit)
{
    *page = 1;
    limit->clear();
    if (text.isEmpty())
        return true;
    const QStringList parts = text.split(Str::sepPair(), Qt::SkipEmptyParts);
    qint64 size = 0;
    qint64 offset = 0;
    // Size -1 passes but writes no limit and leaves page 1; 0 and other negative sizes are
    // refused. "20||,45" gives page 45 / 20 + 1 = 3 with LIMIT 20 OFFSET 45.
    if (parts.size() != 2 || !SqlNames::readInt64(parts.at(0), &size) || !SqlNames::readInt64(parts.at(1), &offset) ||
        (size < 1 && size != -1))
        return false;
    // A negative offset gives its page number; the rows start at the first.
    if (size > 0) {
        *page = offset / size + 1;
        *limit = QStringLiteral(" LIMIT %1 OFFSET %2").arg(size).arg(qMax<qint64>(0, offset));
    }
    return true;
}
