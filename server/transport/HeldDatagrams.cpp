/*
 * Queues datagrams under a count and a byte limit until take() empties the store.
 */
#include "HeldDatagrams.h"

bool HeldDatagrams::hold(const QByteArray &data, const QString &address, quint16 port, QObject *via)
{
    if (m_entries.size() >= maxDatagrams || m_bytes + data.size() > maxBytes) {
        ++m_dropped;
        return false;
    }
    // hadVia still tells, once via is destroyed, that there was one.
    m_entries.append(Entry{via, via != nullptr, data, address, port});
    m_bytes += data.size();
    return true;
}

QList<HeldDatagrams::Entry> HeldDatagrams::take(int *dropped)
{
    *dropped = m_dropped;
    m_dropped = 0;
    m_bytes = 0;
    QList<Entry> out;
    out.swap(m_entries);
    return out;
}
