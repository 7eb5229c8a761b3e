#pragma once

#include "ReportCell.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class omFormRes;

// The reply texts of result reports: the page of 27 and 28, the export
// data of 29 and 33.
class ReportReply
{
public:
    static QString emptyPage();
    // The rows as the client sees them: the auxiliary list columns (from
    // `auxStart` to the last list column) and the hidden result columns left out.
    static QStringList sentRows(const ReportTable &rows, const omFormRes *form, int listCount, int auxStart);
    static QString page(qint64 total, qint64 count, qint64 page, const QStringList &lines,
                        const QStringList &listTotals, const QStringList &resultTotals,
                        const QStringList &finalTotals);
    // Column by column: the list columns but the id column and the hidden
    // ones (by name), then the calculated columns by their export names; in
    // UTF-8, as it is sent.
    static QByteArray exportData(const ReportTable &rows, const QStringList &listNames, int idColumn,
                              const QStringList &hidden, const QStringList &exportNames);
};
