/*
 * Answers the result reports: two page requests and two exports, each with and without
 * post-conditions. All of them read the direct columns, resolve the linked ones, then work the
 * result fields and the final calculations on the same row table, since each step uses cells the
 * earlier ones filled. The plain page reads a limited set of rows and takes its totals from a
 * separate pass over the filtered records. The variants with post-conditions must load all
 * filtered rows first, because a row can be judged only by its computed cells.
 */
#include "ResultReports.h"

#include "ClauseBuilder.h"
#include "Germ.h"
#include "ListCore.h"
#include "OperationTimer.h"
#include "ReportCalculation.h"
#include "ReportDefinition.h"
#include "ReportListTotals.h"
#include "ReportPostConditions.h"
#include "ReportReply.h"
#include "ReportRows.h"
#include "ReportTotalsPass.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "omFormRes.h"
#include "omFormResResField.h"
#include "omObject.h"

// Works one page of rows under the time limit. The filtered count comes first and can end the
// request early; then the page's rows are read and calculated, and turned into reply lines before
// the totals pass starts. The timer is asked on the failure and empty paths and once more before
// the reply is built, so a late request gets the notice instead of a result.
QString ResultReports::LoadListResult(Germ &g)
{
    OperationTimer timer(g);
    const omFormRes *form = ReportDefinition::resultForm(g, g.field(1));
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        // A statement stopped by the timer also looks like a read error, so the overrun is asked
        // first and the error text is sent only when there was none.
        if (!timer.overrun(form ? form->fullName() : QString(), QStringLiteral("<list>")))
            g.sendError(text);
        return QString();
    };
    // A count cut off at the limit reads as no record: the notice, not "no records".
    auto empty = [&]() {
        return timer.overrun(form->fullName(), QStringLiteral("<list>")) ? QString() : ReportReply::emptyPage();
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);

    ReportPageHead head;
    const QString fault = ReportDefinition::readPageHead(g, object, table, 4, &head);
    if (!fault.isEmpty())
        return failed(fault);
    if (head.total == 0)
        return empty();
    const SqlText &where = head.where;
    const SqlText &tail = head.tail;
    const QVector<ReportColumn> &columns = head.columns;
    const int idColumn = head.idColumn;
    const qint64 total = head.total;
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    const QStringList names = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);

    qint64 filtered = 0;
    {
        SqlText count(SqlTemplate::fill(g.manager(), Str::sqlKeySC(), {table}));
        count.append(tail);
        // A count that fails is treated as zero and takes the empty path, where the timer decides
        // between the notice and the empty page.
        if (count.isEmpty() || !ListCore::readCount(g.db(), count, &filtered))
            filtered = 0;
    }
    if (filtered == 0) {
        g.recordId = -1;
        return empty();
    }

    ReportTable rows;
    int firstColumn = -1;
    ReportRows::readDirect(g, table, columns, width, tail, head.limit, &rows, &firstColumn);
    // The current record needs the direct cells alone, so it is set before the linked columns are
    // resolved.
    g.recordId = ReportRows::currentRecord(rows, firstColumn, head.locateFlag, head.locateId);

    // List totals: sums of fields over every filtered record.
    QStringList listTotals;
    // These sums are read over the table with the filter, independent of the rows on the page.
    const QString badTotals = ReportListTotals::overFiltered(g, object, table, tail, g.field(7), &listTotals);
    if (!badTotals.isEmpty())
        return failed(badTotals);

    if (!ReportRows::resolveLinked(g, rows, columns, idColumn, Str::sepParts()))
        return failed(Str::errDataRead());

    // The page sums over every filtered record, not over the page's ids: the
    // totals pass below needs the same grouped statements and takes them
    // from the memo, so each runs once per request.
    GroupedSums::Memo memo;
    ResultSumSql::Terms terms;
    terms.date = g.field(8);
    terms.period = g.field(9);
    ReportCalculation core(g, form, 4, terms);
    core.shareSums(&memo);
    const ReportIdSet filteredIds = ResultSumSql::filteredSet(table, where);
    // The two null totals pointers mean that the page pass collects no totals; they would cover
    // the page's rows alone. The calls are chained because final calculations read the result
    // cells, and either failure leaves its text in core.
    if (!core.resultFields(rows, listCount, ReportKey::ofRows(rows, idColumn), filteredIds, nullptr) ||
        !core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr))
        return failed(core.error());

    // This report has no auxiliary columns: starting them at listCount makes their range empty, so
    // just hidden result columns are left out.
    const QStringList lines = ReportReply::sentRows(rows, form, listCount, listCount);
    // The lines hold all that is sent, so the page's cells are released before the totals pass
    // builds its own table.
    rows.clear();

    // Totals over every filtered record.
    QStringList resultTotals;
    QStringList finalTotals;
    const QString badPass = ReportTotalsPass(g, form, object, terms, &memo)
                                .run(table, tail, filtered, columns, names, filteredIds, &resultTotals, &finalTotals);
    if (!badPass.isEmpty())
        return failed(badPass);

    if (timer.expired() || timer.interrupted())
        g.debug(QStringLiteral("LoadListResult %1").arg(timer.elapsedMs()));
    // The last look at the timer: past the limit the finished work is dropped and no page is
    // returned.
    if (timer.overrun(form->fullName(), QStringLiteral("<list>")))
        return QString();

    const QString reply = ReportReply::page(total, filtered, head.page, lines, listTotals, resultTotals, finalTotals);
    // The size can be judged only on the finished text. A reply that does not fit is replaced by
    // an error and noted on the request.
    if (!ListCore::fitsPacket(g.manager(), reply)) {
        g.noteOutOfRoom();
        g.sendError(ListCore::errReplyTooLarge());
        return QString();
    }
    return reply;
}

// Loads and computes all filtered rows, lets the post-conditions thin them out in two stages, and
// takes the totals from what is left. Result totals are summed here from the row cells, so
// ReportTotalsPass is not needed.
QString ResultReports::LoadListResultPC(Germ &g)
{
    // No time limit: every filtered row has to be computed before the
    // post-conditions can be judged. A slow one is only logged.
    const qint64 started = OperationTimer::clockMs();
    const omFormRes *form = ReportDefinition::resultForm(g, g.field(1));
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        g.sendError(text);
        return QString();
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);
    const QStringList auxNames = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);
    const QStringList names = g.field(4).split(Str::sepItems(), Qt::SkipEmptyParts);

    ReportPageHead head;
    const QString fault = ReportDefinition::readPageHead(g, object, table, 5, &head);
    if (!fault.isEmpty())
        return failed(fault);
    if (head.total == 0)
        return ReportReply::emptyPage();
    const SqlText &where = head.where;
    const SqlText &tail = head.tail;
    const QVector<ReportColumn> &columns = head.columns;
    const int idColumn = head.idColumn;
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    // The auxiliary columns are the last list columns: with 6 list columns and 2 auxiliary names
    // they start at 4 and take cells 4 and 5.
    const int auxStart = listCount - auxNames.size();

    ReportTable rows;
    int firstColumn = -1;
    // An empty limit takes the place of head.limit, so the statement returns the filtered rows
    // without paging.
    ReportRows::readDirect(g, table, columns, width, tail, QString(), &rows, &firstColumn);
    // Without a direct column there is no id to read, and g.recordId keeps its value.
    if (firstColumn >= 0)
        g.recordId = ReportRows::currentRecord(rows, firstColumn, head.locateFlag, head.locateId);
    if (!ReportRows::resolveLinked(g, rows, columns, idColumn, Str::sepParts()))
        return failed(Str::errDataRead());

    ResultSumSql::Terms terms;
    terms.date = g.field(9);
    terms.period = g.field(10);
    ReportCalculation core(g, form, 4, terms);
    core.linkTag = QStringLiteral("LoadListResultPC");
    if (!core.resultFields(rows, listCount, ReportKey::ofRows(rows, idColumn), ResultSumSql::filteredSet(table, where),
                           nullptr))
        return failed(core.error());

    QStringList removed;
    ReportPostConditions post(form, idColumn, &removed, false);
    // Conditions on result fields and auxiliary columns come before the final calculations, so
    // these are worked on the rows still left. Conditions on the final values need those cells and
    // come last. Both stages share the removed list.
    if (!post.onResults(rows, listCount, auxNames, auxStart))
        return failed(post.error());
    if (!core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr))
        return failed(core.error());
    if (!post.onFinals(rows, names))
        return failed(post.error());

    // List totals over the filtered records the post-conditions kept.
    QStringList listTotals;
    // Must follow both stages of post-conditions, as removed is complete only then.
    const QString badTotals = ReportListTotals::overKept(g, object, table, g.field(5), head.locateFlag, head.locateId,
                                                         removed, g.field(8), &listTotals);
    if (!badTotals.isEmpty())
        return failed(badTotals);

    QStringList resultTotals;
    for (int k = 0; k < form->resFields.size(); ++k) {
        // Result field k sits behind the list columns: with 5 list columns the second field (k =
        // 1) is cell 6.
        const omFormResResField *rf = form->resFields.at(k);
        // A field without a total adds no entry at all, so positions in resultTotals count the
        // totalled fields, not all result fields.
        if (rf->tot == 0)
            continue;
        double sum = 0;
        for (const QStringList &row : qAsConst(rows))
            sum += ReportCell::number(row.at(listCount + k));
        resultTotals.append(ReportCell::fixed(sum, rf->dec));
    }
    QStringList finalTotals;
    // The final calculations run a second time, now over the rows that passed all conditions, to
    // collect their totals. The first run had no totals list because rows could still drop out
    // after it.
    if (!core.finalCalcs(rows, names, 9, Str::errWrongConditionsFinal(), &finalTotals))
        return failed(core.error());

    const QStringList lines = ReportReply::sentRows(rows, form, listCount, auxStart);
    // rows.size() is the number of records after the post-conditions, where the plain page sends
    // the filtered count.
    const QString reply =
        ReportReply::page(head.total, rows.size(), head.page, lines, listTotals, resultTotals, finalTotals);
    const qint64 elapsed = OperationTimer::clockMs() - started;
    // Requests of more than 50 ms are logged; the time has no effect on the reply.
    if (elapsed > 50)
        g.debug(QStringLiteral("LoadListResult %1").arg(elapsed));
    if (!ListCore::fitsPacket(g.manager(), reply)) {
        g.noteOutOfRoom();
        return failed(ListCore::errReplyTooLarge());
    }
    return reply;
}

namespace {

// Codes 29 and 33: every filtered row, column by column. Code 33 also loads
// auxiliary columns (last list columns, not sent) and applies the form's
// post-conditions.
void exportReport(Germ &g, bool postConditions)
{
    OperationTimer timer(g);
    const int errorCode = Enums::RC_ErrData;
    // Field 8, the auxiliary names, is read with post-conditions only, hence 9 fields instead of
    // 8. A shorter request leaves form null and ends in the wrong-format error below.
    const omFormRes *form =
        g.fields.size() >= (postConditions ? 9 : 8) ? ReportDefinition::resultForm(g, g.field(0)) : nullptr;
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        if (!timer.overrun(form ? form->fullName() : QString(), QString()))
            g.sendError(text, errorCode);
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);
    const QStringList exportNames = g.field(2).split(Str::comma(), Qt::SkipEmptyParts);
    const QStringList names = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);
    const QStringList auxNames =
        postConditions ? g.field(8).split(Str::sepItems(), Qt::SkipEmptyParts) : QStringList();
    // Calculated columns are exported under these names, so there must be one for each: 3 result
    // fields and 2 final calculations need exactly 5. Empty names are dropped by the split and
    // make the count fail.
    if (exportNames.size() != form->resFields.size() + form->postCalcs.size())
        return failed(Str::errWrongRequestFormat());

    int locateFlag = -1;
    int locateId = -1;
    const SqlText where =
        ClauseBuilder::withWhere(g.BuildWhereClause(object->id, g.field(4), table, locateFlag, locateId));
    // The sort is built on top of the filter, so tail carries both, while where alone serves the
    // filtered set of the result fields.
    const SqlText tail = g.BuildOrderByClause(object->id, table, g.field(5), where);
    if (!where.valid || !tail.valid)
        return failed(Str::errWrongRequestFormat());

    QVector<ReportColumn> columns;
    QStringList columnNames;
    int idColumn = 0;
    const QString badColumns = ReportDefinition::exportColumns(g.field(1), object, &columns, &columnNames, &idColumn);
    if (!badColumns.isEmpty())
        return failed(badColumns);
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();

    ReportTable rows;
    int firstColumn = -1;
    ReportRows::readDirect(g, table, columns, width, tail, QString(), &rows, &firstColumn);
    // Exports part the object and field of a link step by sepValue, the page requests by sepParts;
    // the two are not interchangeable.
    if (!ReportRows::resolveLinked(g, rows, columns, idColumn, Str::sepValue()))
        return failed(Str::errDataRead());

    ResultSumSql::Terms terms;
    terms.date = g.field(6);
    terms.period = g.field(7);
    terms.nameTest = false;
    terms.periodError = Str::errWrongConditions();
    ReportCalculation core(g, form, 6, terms);
    core.linkTag = postConditions ? QStringLiteral("EOLRPC") : QStringLiteral("EOLR");
    if (!core.resultFields(rows, listCount, ReportKey::ofRows(rows, idColumn), ResultSumSql::filteredSet(table, where),
                           nullptr))
        return failed(core.error());
    // Without post-conditions there are no auxiliary names, and auxStart equals listCount.
    const int auxStart = listCount - auxNames.size();
    if (postConditions) {
        // No removed list is passed, as an export has no list totals to correct.
        ReportPostConditions pc(form, idColumn, nullptr, true);
        // The order is the same as for the page: result conditions, final calculations, final
        // conditions, stopping at the first failure. If the post-conditions have no error text,
        // the failure came from the calculations and core holds it.
        if (!pc.onResults(rows, listCount, auxNames, auxStart) ||
            !core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr) || !pc.onFinals(rows, names))
            return failed(pc.error().isEmpty() ? core.error() : pc.error());
    } else if (!core.finalCalcs(rows, names, 9, Str::errWrongConditions(), nullptr)) {
        return failed(core.error());
    }

    // The auxiliary names are passed as the hidden ones, which keeps those columns out of the
    // export although they were loaded for the conditions.
    const QByteArray reply = ReportReply::exportData(rows, columnNames, idColumn, auxNames, exportNames);

    if (timer.expired() || timer.interrupted())
        g.debug(QStringLiteral("%1 %2")
                    .arg(postConditions ? QStringLiteral("ExportOfficeListResultPostCond")
                                        : QStringLiteral("ExportOfficeListResult"))
                    .arg(timer.elapsedMs()));
    // The reply is sent only after this look at the timer, so an export past the limit ends with
    // the notice and no data.
    if (timer.overrun(form->fullName(), QString()))
        return;
    // The size is measured on the UTF-8 bytes that would be sent.
    if (!ListCore::fitsPacket(g.manager(), reply))
        return g.sendError(ListCore::errReplyTooLarge(), errorCode);
    g.reply(reply);
}

} // namespace

void ResultReports::ExportOfficeListResult(Germ &g) { exportReport(g, false); }

void ResultReports::ExportOfficeListResultPostCond(Germ &g) { exportReport(g, true); }
