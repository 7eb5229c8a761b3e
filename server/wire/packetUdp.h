#pragma once

#include "packetBase.h"

#include <QList>

class QDataStream;

// One packet on a DTLS (UDP) link. Its compressed payload is cut into chunks of
// the configured size, and each chunk travels as one datagram:
//   "KIV", packet number, code, sub-code, reserved, client number (bytes),
//   chunk count C (int16), two control bytes, chunk index (int16),
//   chunk length n (int16), then the chunk as a byte array (uint32 n, n bytes).
// All integers are big-endian.
class packetUdp : public packetBase
{
    Q_OBJECT
public:
    explicit packetUdp(QObject *parent = nullptr);
    packetUdp(const packetUdp &other);
    packetUdp(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
              const QByteArray &payload, QObject *parent = nullptr);
    packetUdp(qint8 code, quint8 packetNumber, const QByteArray &payload, QObject *parent = nullptr);
    packetUdp &operator=(const packetUdp &other);

    static constexpr int headerSize = 8;              // magic and the five header bytes
    static constexpr int datagramHeaderSize = 20;     // up to the chunk's bytes
    static constexpr int maxChunkCount = 32767;       // the count is a signed 16-bit field
    static constexpr int maxLanChunkLength = 1000;    // longest chunk accepted from LAN clients
    static constexpr quint16 defaultChunkSize = 1000;

    // The datagrams of a packet, in index order. A non-empty index list builds
    // only those chunks (re-sends). A payload that would need more than
    // maxChunkCount chunks gives no datagram at all: its count cannot be sent.
    static QList<QByteArray> toDatagrams(const packetUdp &packet, quint8 control1, quint8 control2,
                                         const QList<quint16> &indices = {},
                                         quint16 chunkSize = defaultChunkSize);
};

// Result of reading one datagram.
struct datagramRead {
    enum Status {
        Ok,
        Truncated,       // fewer bytes than the header or the chunk announces
        BadMagic,
        NegativeCode,    // error codes never come from a client
        BadChunkHeader   // count below 1, index not below the count, or chunk too long
    };
    Status status = Truncated;
    packetUdp packet;        // header only; the payload is left empty
    qint16 count = 0;
    quint8 control1 = 0;     // the sender's pause value
    quint8 control2 = 0;     // the sender's second value (round-trip estimate of clients)
    qint16 index = 0;
    qint16 length = 0;
    QByteArray chunk;
};

namespace datagram {
// maxChunkLength < 0: no limit beyond the field's width (the relay's datagrams).
datagramRead read(const QByteArray &datagram, int maxChunkLength = packetUdp::maxLanChunkLength);
} // namespace datagram

// Reads the 8 header bytes of a datagram and stops; the rest is the caller's.
QDataStream &operator>>(QDataStream &in, packetUdp &packet);
