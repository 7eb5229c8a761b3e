/*
 * Runs one grouped statement and returns its rows as pairs of key and sum, after an optional
 * `viaRows` query has supplied a map that replaces each key. With a memo the result is stored
 * there, otherwise in `m_scratch`, which the next run without a memo overwrites.
 */
#include "GroupedSums.h"

#include "Germ.h"
#include "RawStatement.h"
#include "SqlText.h"

#include <QDataStream>

const GroupedSums::Sums *GroupedSums::run(const SqlText &viaRows, const SqlText &grouped, const QString &failTag)
{
    QByteArray key;
    if (m_memo) {
        QDataStream out(&key, QIODevice::WriteOnly);
        // Bound values belong to the key: the same SQL with other values gives other sums.
        out << viaRows.sql << viaRows.values << grouped.sql << grouped.values;
        const auto hit = m_memo->constFind(key);
        if (hit != m_memo->constEnd())
            return &hit.value();
    }
    // Rows that stop coming (a failed step) are no sums either.
    ReportKeyMap<ReportKey> viaMap;
    if (!viaRows.isEmpty()) {
        RawStatement q(g.db(), viaRows);
        while (q.next())
            viaMap.insert(ReportKey::ofColumn(q, 0), ReportKey::ofColumn(q, 1));
        if (q.failed()) {
            g.debug(failTag);
            g.debug(q.error());
            return nullptr;
        }
    }
    RawStatement q(g.db(), grouped);
    Sums sums;
    while (q.next()) {
        const ReportKey id = ReportKey::ofColumn(q, 0);
        const ReportKey *via = viaRows.isEmpty() ? &id : viaMap.find(id);
        // A key the map lacks keeps its sum, under a default ReportKey.
        sums.append({via ? *via : ReportKey(), q.real(1)});
    }
    if (q.failed())
        return nullptr;
    if (!m_memo) {
        m_scratch = std::move(sums);
        return &m_scratch;
    }
    return &m_memo->insert(key, std::move(sums)).value();
}
