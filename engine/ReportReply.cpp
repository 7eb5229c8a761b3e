#include "ReportReply.h"

#include "Str.h"
#include "omFormRes.h"
#include "omFormResResField.h"

#include <QVector>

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

QString ReportReply::exportData(const ReportTable &rows, const QStringList &listNames, int idColumn,
                                const QStringList &hidden, const QStringList &exportNames)
{
    QStringList exported;
    auto column = [&](const QString &name, int c) {
        QStringList cells;
        cells.reserve(rows.size());
        for (const QStringList &row : rows)
            cells.append(row.at(c));
        exported.append(name + Str::sepPair() + cells.join(Str::sepParts()));
    };
    const int listCount = listNames.size();
    for (int c = 0; c < listCount; ++c) {
        if (c != idColumn && !hidden.contains(listNames.at(c)))
            column(listNames.at(c), c);
    }
    for (int k = 0; k < exportNames.size(); ++k)
        column(exportNames.at(k), listCount + k);
    return exported.join(Str::sepItems());
}
