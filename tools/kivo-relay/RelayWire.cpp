/*
 * Turns packets into chunked datagrams or length-prefixed frames and reads both back. The two
 * forms share one eight-byte header and one compressed payload. datagrams() cuts up the compressed
 * bytes, so a receiver must join a packet's chunks in index order before it calls uncompress(),
 * while takeFrame() inflates a whole frame itself. Nothing is kept between calls: the caller owns
 * the stream buffer that takeFrame() shortens.
 */
#include "RelayWire.h"

#include <QtEndian>

namespace {

void putU16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff)).append(char(value & 0xff));
}

void putU32(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

QByteArray header(const RelayWire::Packet &packet)
{
    QByteArray out("KIV");
    // Each number keeps only its low byte: code -1 goes out as 0xff, which both readers take as
    // signed again.
    out.append(char(packet.packetNumber)).append(char(packet.code)).append(char(packet.subCode));
    out.append(char(0)).append(char(packet.clientId));
    return out;
}

} // namespace

namespace RelayWire {

QByteArray compress(const QByteArray &data)
{
    return qCompress(data, 9);
}

QByteArray uncompress(const QByteArray &data, bool *ok)
{
    // Our own peer sends sane sizes; still refuse absurd claims.
    if (data.size() < 4 || qFromBigEndian<quint32>(data.constData()) > 64u * 1024 * 1024) {
        *ok = data.isEmpty();
        return {};
    }
    // An empty payload travels as four zero bytes; the claimed size 0 tells its empty result from
    // a failed inflation.
    const QByteArray out = qUncompress(data);
    *ok = !out.isNull() || qFromBigEndian<quint32>(data.constData()) == 0;
    return out;
}

QList<QByteArray> datagrams(const Packet &packet, int chunkSize, int control1, int control2)
{
    const QByteArray body = compress(packet.payload);
    // Rounds up: 2500 compressed bytes at 1000 a chunk give (2500 + 999) / 1000 = 3 chunks, the
    // last one of 500.
    const int count = qMax(1, (body.size() + chunkSize - 1) / chunkSize);
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        const QByteArray chunk = body.mid(i * chunkSize, chunkSize);
        QByteArray dg = header(packet);
        putU16(dg, count);
        dg.append(char(control1)).append(char(control2));
        putU16(dg, i);
        putU16(dg, chunk.size());
        putU32(dg, quint32(chunk.size()));
        dg.append(chunk);
        out << dg;
    }
    return out;
}

Chunk readDatagram(const QByteArray &dg)
{
    Chunk c;
    if (dg.size() < 20 || !dg.startsWith("KIV"))
        return c;
    const char *p = dg.constData();
    c.header.packetNumber = quint8(p[3]);
    c.header.code = qint8(p[4]);
    c.header.subCode = quint8(p[5]);
    c.header.clientId = quint8(p[7]);
    c.count = qFromBigEndian<qint16>(p + 8);
    c.index = qFromBigEndian<qint16>(p + 12);
    const quint32 n = qFromBigEndian<quint32>(p + 16);
    if (c.count < 1 || c.index < 0 || c.index >= c.count || n > quint32(dg.size() - 20))
        return c;
    c.bytes = dg.mid(20, int(n));
    c.ok = true;
    return c;
}

QByteArray frame(const Packet &packet)
{
    const QByteArray body = compress(packet.payload);
    QByteArray out;
    // The 12 counts the header (8) and the inner length (4) but not these four bytes: a body of 30
    // gives L = 42 and 46 bytes on the stream.
    putU32(out, quint32(12 + body.size()));
    out.append(header(packet));
    putU32(out, quint32(body.size()));
    out.append(body);
    return out;
}

bool takeFrame(QByteArray &buffer, Packet *packet, bool *bad)
{
    *bad = false;
    if (buffer.size() < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > 64u * 1024 * 1024) {
        // With such a length the start of the next frame is unknown, so everything buffered goes.
        buffer.clear();
        *bad = true;
        return true;
    }
    if (quint32(buffer.size() - 4) < length)
        return false;
    const QByteArray body = buffer.mid(4, int(length));
    // Taken off before the check below, so a foreign frame is skipped and the next call starts at
    // the one after it.
    buffer.remove(0, int(length) + 4);
    if (body.size() < 12 || !body.startsWith("KIV")) {
        *bad = true;
        return true;
    }
    const char *p = body.constData();
    packet->packetNumber = quint8(p[3]);
    packet->code = qint8(p[4]);
    packet->subCode = quint8(p[5]);
    packet->clientId = quint8(p[7]);
    bool ok = false;
    packet->payload = uncompress(body.mid(12), &ok);
    *bad = !ok;
    return true;
}

} // namespace RelayWire
