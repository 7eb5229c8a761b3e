#pragma once

#include "ReportKey.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QVector>

class Germ;
class SqlText;

// Runs the grouped statements of a report on the connection's own handle:
// report record id -> sum, the rows of one statement.
class GroupedSums
{
public:
    using Sums = QVector<QPair<ReportKey, double>>;
    // Shared by the passes of one request that sum over the same records.
    using Memo = QHash<QByteArray, Sums>;

    explicit GroupedSums(Germ &g) : g(g) {}

    void setMemo(Memo *memo) { m_memo = memo; }

    // The sums of `grouped` (its keys taken through the intermediate records
    // of a field link when `viaRows` is given). With a memo, a statement
    // that ran before in the request is not run again. Null after a failed
    // statement; a failed `viaRows` logs `failTag` and the error.
    const Sums *run(const SqlText &viaRows, const SqlText &grouped, const QString &failTag);

private:
    Germ &g;
    Memo *m_memo = nullptr;
    Sums m_scratch;
};
