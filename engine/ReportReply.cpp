/*
 * Writes finished report rows as reply text. A page goes row by row: sentRows picks the cells to
 * send and joins them into lines, which page puts between the counts and the totals. The export
 * goes column by column and is built directly as UTF-8. Rows hold list columns, then result
 * columns, then final ones, and need a cell for each column written, since cells are read with
 * at().
 */
#include "ReportReply.h"

#include "Str.h"
#include "omFormRes.h"
#include "omFormResResField.h"

#include <QVector>

#include <limits>

QString ReportReply::emptyPage()
{
    return QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QString(), QString(), QString()}
        .join(Str::sepFields());
}

QStringList ReportReply::sentRows(const ReportTable &rows, const omFormRes *form, int listCount, int auxStart)
{
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    QVector<int> shown;
    for (int c = 0; c < width; ++c) {
        const int k = c - listCount;
        // Auxiliary columns are the tail of the list columns. With listCount 5, auxStart 3 and two
        // result fields of which only the first has `l` set, columns 0, 1, 2 and 5 are sent, then
        // the final ones from 7 on.
        const bool auxiliary = c >= auxStart && c < listCount;
        if (auxiliary || (k >= 0 && k < form->resFields.size() && !form->resFields.at(k)->l))
            continue;
        shown.append(c);
    }
    QStringList lines;
    lines.reserve(rows.size());
    for (const QStringList &row : rows) {
        QStringList cells;
        cells.reserve(shown.size());
        for (int c : qAsConst(shown))
            cells.append(row.at(c));
        lines.append(cells.join(Str::sepPair()));
    }
    return lines;
}

QString ReportReply::page(qint64 total, qint64 count, qint64 page, const QStringList &lines,
                          const QStringList &listTotals, const QStringList &resultTotals,
                          const QStringList &finalTotals)
{
    return QStringList{QString::number(total),      QString::number(count),         QString::number(page),
                       lines.join(Str::sepItems()), listTotals.join(Str::comma()), resultTotals.join(Str::comma()),
                       finalTotals.join(Str::comma())}
        .join(Str::sepFields());
}

namespace {

// Appends the text in UTF-8 without a converted copy of each cell: most
// cells are ASCII.
void appendUtf8(QByteArray &out, const QString &text)
{
    const int start = out.size();
    const int n = text.size();
    // Starts with one byte per UTF-16 unit. The first unit past ASCII takes the whole attempt
    // back: for "Köln" the written "K" is cut off and the full text is appended as five bytes.
    out.resize(start + n);
    const ushort *in = text.utf16();
    char *to = out.data() + start;
    for (int i = 0; i < n; ++i) {
        if (in[i] >= 0x80) {
            out.resize(start);
            out += text.toUtf8();
            return;
        }
        to[i] = char(in[i]);
    }
}

} // namespace

QByteArray ReportReply::exportData(const ReportTable &rows, const QStringList &listNames, int idColumn,
                                   const QStringList &hidden, const QStringList &exportNames)
{
    // Whole columns of every row, written into one buffer of about the
    // reply's final size: no list of cells per column, no join of joins and
    // no second copy for the conversion.
    QVector<QPair<const QString *, int>> columns;
    const int listCount = listNames.size();
    for (int c = 0; c < listCount; ++c) {
        // A column left out still occupies its place in the rows, so each name is kept with its
        // original index.
        if (c != idColumn && !hidden.contains(listNames.at(c)))
            columns.append({&listNames.at(c), c});
    }
    for (int k = 0; k < exportNames.size(); ++k)
        columns.append({&exportNames.at(k), listCount + k});

    const QByteArray pair = Str::sepPair().toUtf8();
    const QByteArray parts = Str::sepParts().toUtf8();
    const QByteArray items = Str::sepItems().toUtf8();
    // Counted in UTF-16 units, so text beyond ASCII can outgrow the reserve and the buffer then
    // grows. The cap keeps the size within int.
    qint64 size = 0;
    for (const auto &column : qAsConst(columns)) {
        size += column.first->size() + pair.size() + qint64(qMax(0, rows.size() - 1)) * parts.size() + items.size();
        for (const QStringList &row : rows)
            size += row.at(column.second).size();
    }
    QByteArray reply;
    reply.reserve(int(qMin<qint64>(size, std::numeric_limits<int>::max() / 2)));
    // Columns A with cells 1, 2 and B with 3, 4 give "A||,1||.2||:B||,3||.4"; without rows a
    // column is its name and the pair separator.
    for (int i = 0; i < columns.size(); ++i) {
        if (i > 0)
            reply += items;
        appendUtf8(reply, *columns.at(i).first);
        reply += pair;
        const int c = columns.at(i).second;
        for (int r = 0; r < rows.size(); ++r) {
            if (r > 0)
                reply += parts;
            appendUtf8(reply, rows.at(r).at(c));
        }
    }
    return reply;
}
