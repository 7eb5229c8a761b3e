/*
 * Reduces a record id to a number or, failing that, to its text, so that an id from a cell and the
 * same id from a statement column meet in one map entry.
 */
#include "ReportKey.h"

#include "RawStatement.h"

#include <sqlite3.h>

#include <cmath>

ReportKey ReportKey::ofText(const QString &text)
{
    ReportKey key;
    // Digits with an optional minus, no leading zero, no "-0".
    const int n = text.size();
    const int first = n > 0 && text.at(0) == QLatin1Char('-') ? 1 : 0;
    // "007" and "-0" stay texts, or they would share a key with "7" and "0". Twenty characters
    // hold a minus and 19 digits; a number that overflows also stays text.
    bool canonical = n > first && n <= 20 && (text.at(first) != QLatin1Char('0') || (n == 1 && first == 0));
    for (int i = first; canonical && i < n; ++i)
        canonical = text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
    bool ok = false;
    const qint64 v = canonical ? text.toLongLong(&ok) : 0;
    if (ok) {
        key.id = v;
        key.integral = true;
    } else {
        key.text = text;
    }
    return key;
}

ReportKey ReportKey::ofColumn(const RawStatement &s, int column)
{
    ReportKey key;
    if (s.type(column) == SQLITE_INTEGER) {
        key.id = s.int64(column);
        key.integral = true;
        return key;
    }
    if (s.type(column) == SQLITE_FLOAT) {
        const double d = s.real(column);
        // A whole real such as 12.0 gets the key 12; others go through their text.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            key.id = qint64(d);
            key.integral = true;
            return key;
        }
    }
    return ofText(s.text(column));
}

QVector<ReportKey> ReportKey::ofRows(const ReportTable &rows, int idColumn)
{
    QVector<ReportKey> keys;
    keys.reserve(rows.size());
    for (const QStringList &row : rows)
        keys.append(ofText(idColumn < row.size() ? row.at(idColumn) : QString()));
    return keys;
}
