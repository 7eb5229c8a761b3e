/*
 * Cuts a packet's compressed payload into numbered datagrams and reads such datagrams back one at
 * a time. Each datagram repeats the packet's header and the total chunk count, so it can be
 * understood alone and sent again alone. The reader checks one datagram and returns its chunk
 * still compressed; joining the chunks and uncompressing them is left to its caller. Offsets in
 * the writer and the reader are fixed numbers and have to change together.
 */
#include "packetUdp.h"

#include "PayloadCodec.h"

#include <QDataStream>
#include <QtEndian>

packetUdp::packetUdp(QObject *parent)
    : packetBase(parent)
{
}

packetUdp::packetUdp(const packetUdp &other)
    : packetBase(other)
{
}

packetUdp::packetUdp(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                     const QByteArray &payload, QObject *parent)
    : packetBase(code, subCode, packetNumber, clientId, payload, parent)
{
}

packetUdp::packetUdp(qint8 code, quint8 packetNumber, const QByteArray &payload, QObject *parent)
    : packetBase(code, packetNumber, payload, parent)
{
}

packetUdp &packetUdp::operator=(const packetUdp &other)
{
    packetBase::operator=(other);
    return *this;
}

QList<QByteArray> packetUdp::toDatagrams(const packetUdp &packet, quint8 control1,
                                         quint8 control2, const QList<quint16> &indices,
                                         quint16 chunkSize)
{
    QList<QByteArray> result;
    // The chunk length travels as a signed 16-bit number, so larger sizes are cut to 32767.
    const int size = chunkSize == 0 ? defaultChunkSize : qMin<int>(chunkSize, 32767);
    // A reply kept for re-sends holds only its compressed form.
    const QByteArray compressed =
        packet.payload.isEmpty() && !packet.compressed.isEmpty() ? packet.compressed : packet.compressedPayload();
    const qint64 total = compressed.size();
    // Rounds up: 2500 bytes in chunks of 1000 give 3. An empty payload still gives one datagram,
    // with a chunk of length 0, so the header gets across.
    const qint64 count = qMax<qint64>(1, (total + size - 1) / size);
    if (count > maxChunkCount)
        return result;

    for (int i = 0; i < count; ++i) {
        // Indices at or above the count match nothing and are ignored. The header keeps the full
        // count even when one chunk is sent again.
        if (!indices.isEmpty() && !indices.contains(quint16(i)))
            continue;
        const int offset = i * size;
        // The last chunk takes what remains, for 2500 bytes 2500 - 2 * 1000 = 500.
        const int n = i == count - 1 ? int(total - qint64(size) * (count - 1)) : size;
        QByteArray dg(datagramHeaderSize + n, Qt::Uninitialized);
        char *p = dg.data();
        memcpy(p, wireMagic.constData(), 3);
        p[3] = char(packet.packetNumber);
        p[4] = char(packet.code);
        p[5] = char(packet.subCode);
        p[6] = char(packet.reserved);
        p[7] = char(packet.clientId);
        qToBigEndian<qint16>(qint16(count), p + 8);
        p[10] = char(control1);
        p[11] = char(control2);
        qToBigEndian<qint16>(qint16(i), p + 12);
        qToBigEndian<qint16>(qint16(n), p + 14);
        // The same length once more, as the 32-bit prefix of a QDataStream byte array; the reader
        // rejects a datagram where the two differ.
        qToBigEndian<quint32>(quint32(n), p + 16);
        memcpy(p + datagramHeaderSize, compressed.constData() + offset, size_t(n));
        result.append(dg);
    }
    return result;
}

QDataStream &operator>>(QDataStream &in, packetUdp &packet)
{
    char magic[3] = {0, 0, 0};
    const int got = in.readRawData(magic, 3);
    packet.magic = QByteArray(magic, got > 0 ? got : 0);
    qint8 number = 0, code = 0, subCode = 0, reserved = 0, clientId = 0;
    in >> number >> code >> subCode >> reserved >> clientId;
    packet.packetNumber = quint8(number);
    packet.code = code;
    packet.subCode = quint8(subCode);
    packet.reserved = quint8(reserved);
    packet.clientId = quint8(clientId);
    return in;
}

namespace datagram {

datagramRead read(const QByteArray &datagram, int maxChunkLength)
{
    datagramRead r;
    if (datagram.size() < packetUdp::headerSize)
        return r;
    const char *p = datagram.constData();
    r.packet.magic = datagram.left(3);
    r.packet.packetNumber = quint8(p[3]);
    r.packet.code = qint8(p[4]);
    r.packet.subCode = quint8(p[5]);
    r.packet.reserved = quint8(p[6]);
    r.packet.clientId = quint8(p[7]);
    // Magic and code are judged from the first 8 bytes, before the full header is required, so a
    // 10-byte datagram with foreign magic is BadMagic and not Truncated.
    if (!r.packet.hasWireMagic()) {
        r.status = datagramRead::BadMagic;
        return r;
    }
    if (r.packet.code < 0) {
        r.status = datagramRead::NegativeCode;
        return r;
    }
    if (datagram.size() < packetUdp::datagramHeaderSize)
        return r;
    r.count = qFromBigEndian<qint16>(p + 8);
    r.control1 = quint8(p[10]);
    r.control2 = quint8(p[11]);
    r.index = qFromBigEndian<qint16>(p + 12);
    r.length = qFromBigEndian<qint16>(p + 14);
    // Indices count from 0: with a count of 3, only 0 to 2 pass. A negative length has to stop
    // here, before it is cast to unsigned and used to size the chunk.
    if (r.count < 1 || r.index < 0 || r.index >= r.count || r.length < 0
        || (maxChunkLength >= 0 && r.length > maxChunkLength)) {
        r.status = datagramRead::BadChunkHeader;
        return r;
    }
    const quint32 arrayLength = qFromBigEndian<quint32>(p + 16);
    if (arrayLength != quint32(r.length)) {
        r.status = datagramRead::BadChunkHeader;
        return r;
    }
    // A length of 500 needs at least 520 bytes. Bytes beyond the chunk are tolerated and left out
    // of it.
    if (datagram.size() - packetUdp::datagramHeaderSize < r.length)
        return r;   // Truncated
    r.chunk = datagram.mid(packetUdp::datagramHeaderSize, r.length);
    r.status = datagramRead::Ok;
    return r;
}

} // namespace datagram
