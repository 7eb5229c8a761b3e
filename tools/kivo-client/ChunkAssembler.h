#pragma once

#include "Wire.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVector>

// Joins the chunks of received datagrams into packets, keyed by packet number
// and code, so that chunks of different packets never mix.
class ChunkAssembler
{
public:
    // Takes one well-formed datagram; true once its packet is complete, with the
    // chunks joined (still compressed) in joined.
    bool add(const Wire::Datagram &datagram, QByteArray *joined);

    // Packets begun and not complete: the header of their datagrams and the
    // chunk indices still missing, as a re-send request (code 99) lists them.
    struct Incomplete {
        Wire::Header header;
        QList<int> missing;
    };
    QList<Incomplete> incomplete() const;

private:
    struct Assembly {
        Wire::Header header;
        QVector<QByteArray> chunks;
        int filled = 0;
    };
    QHash<quint32, Assembly> m_assemblies;
};
