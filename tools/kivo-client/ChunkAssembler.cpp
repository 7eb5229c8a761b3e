/*
 * Gathers the chunks of each packet until none is missing, then joins them in index order and
 * forgets the packet.
 */
#include "ChunkAssembler.h"

bool ChunkAssembler::add(const Wire::Datagram &d, QByteArray *joined)
{
    // Number 5 with code -1 gives 0x05FF; the quint8 cast keeps sign bits out of the number's
    // byte.
    const quint32 key = (quint32(d.header.number) << 8) | quint8(d.header.code);
    Assembly &a = m_assemblies[key];
    if (a.chunks.size() != d.count) {
        a.chunks = QVector<QByteArray>(d.count);
        a.filled = 0;
    }
    a.header = d.header;
    // Null means not yet received, so a repeated chunk is not counted twice; an empty one is
    // stored as non-null below.
    if (a.chunks[d.index].isNull())
        ++a.filled;
    a.chunks[d.index] = d.chunk.isNull() ? QByteArray("") : d.chunk;
    if (a.filled < d.count)
        return false;
    joined->clear();
    for (const QByteArray &chunk : qAsConst(a.chunks))
        *joined += chunk;
    m_assemblies.remove(key);
    return true;
}

QList<ChunkAssembler::Incomplete> ChunkAssembler::incomplete() const
{
    QList<Incomplete> list;
    for (const Assembly &a : m_assemblies) {
        Incomplete entry{a.header, {}};
        for (int i = 0; i < a.chunks.size(); ++i) {
            if (a.chunks.at(i).isNull())
                entry.missing << i;
        }
        if (!entry.missing.isEmpty())
            list << entry;
    }
    return list;
}
