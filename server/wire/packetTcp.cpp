/*
 * Turns a packet into a length-prefixed TCP frame and back. Writing goes from toFrame to the
 * stream operator, which puts a zero where the length belongs and patches it once the body is
 * written. Reading has two paths: the stream operator takes a body as it comes, while
 * tcpFrame::read checks the length, waits for the whole frame and hands the body to parseBody. The
 * writer and both readers must keep the same field order, or the header bytes change their
 * meaning.
 */
#include "packetTcp.h"

#include "PayloadCodec.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

packetTcp::packetTcp(QObject *parent)
    : packetBase(parent)
{
}

packetTcp::packetTcp(const packetTcp &other)
    : packetBase(other)
{
}

packetTcp::packetTcp(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                     const QByteArray &payload, QObject *parent)
    : packetBase(code, subCode, packetNumber, clientId, payload, parent)
{
}

packetTcp::packetTcp(qint8 code, quint8 packetNumber, const QByteArray &payload, QObject *parent)
    : packetBase(code, packetNumber, payload, parent)
{
}

packetTcp &packetTcp::operator=(const packetTcp &other)
{
    packetBase::operator=(other);
    return *this;
}

QByteArray packetTcp::toFrame() const
{
    // Compressed once and written into a frame of its final size: a large
    // reply is not held again while the frame grows.
    packetTcp packet(*this);
    // With the compressed form stored in the copy, operator<< below takes it as it is instead of
    // compressing the payload a second time.
    packet.compressed = compressedPayload();
    QByteArray frame;
    // A frame needs 16 bytes besides the payload (4 length, 3 magic, 5 header, 4 array length), so
    // 32 is enough to avoid growing.
    frame.reserve(packet.compressed.size() + 32);
    QBuffer buffer(&frame);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    out.setVersion(QDataStream::Qt_5_15);
    out << packet;
    return frame;
}

QDataStream &operator<<(QDataStream &out, const packetTcp &packet)
{
    QIODevice *device = out.device();
    if (!device) {
        out.setStatus(QDataStream::WriteFailed);
        return out;
    }
    // The length is patched relative to where this frame starts, so a frame
    // written after other bytes still carries its own length.
    const qint64 start = device->pos();
    out << quint32(0);
    out.writeRawData(packetBase::wireMagic.constData(), 3);
    out << qint8(packet.packetNumber) << qint8(packet.code) << qint8(packet.subCode)
        << qint8(packet.reserved) << qint8(packet.clientId);
    out << packet.compressedPayload();
    const qint64 end = device->pos();
    // A device that cannot seek back would keep the zero length, so the stream is marked as
    // failed. With 10 compressed bytes the frame spans 26, and 26 - 4 = 22 is written here.
    if (device->seek(start)) {
        out << quint32(end - start - 4);
        device->seek(end);
    } else {
        out.setStatus(QDataStream::WriteFailed);
    }
    return out;
}

QDataStream &operator>>(QDataStream &in, packetTcp &packet)
{
    char magic[3] = {0, 0, 0};
    const int got = in.readRawData(magic, 3);
    // readRawData returns -1 on an error, which must not reach QByteArray as a size: there it
    // would mean a null-terminated string.
    packet.magic = QByteArray(magic, got > 0 ? got : 0);
    qint8 number = 0, code = 0, subCode = 0, reserved = 0, clientId = 0;
    in >> number >> code >> subCode >> reserved >> clientId;
    packet.packetNumber = quint8(number);
    packet.code = code;
    packet.subCode = quint8(subCode);
    packet.reserved = quint8(reserved);
    packet.clientId = quint8(clientId);
    QByteArray compressed;
    in >> compressed;
    packet.payload = PayloadCodec::uncompress(compressed);
    return in;
}

namespace {

// What a QDataStream makes of a body that is not exactly one packet: its
// status, and the bytes it leaves unread when it reads the packet whole.
void streamVerdict(const QByteArray &body, tcpFrameRead &r)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_15);
    char header[packetTcp::minFrameLength - 4];
    // Skips the 8 bytes before the byte array. A 20-byte body whose array announces 5 bytes then
    // reads with status Ok and leaves 20 - 8 - 4 - 5 = 3 bytes.
    in.readRawData(header, int(sizeof header));
    QByteArray compressed;
    in >> compressed;
    r.streamStatus = int(in.status());
    r.bytesLeft = in.status() == QDataStream::Ok ? int(in.device()->bytesAvailable()) : 0;
}

} // namespace

namespace tcpFrame {

tcpFrameRead::Status checkLength(quint32 length, quint32 maxLength)
{
    if (length > maxLength)
        return tcpFrameRead::Oversized;
    if (length < packetTcp::minFrameLength)
        return tcpFrameRead::Malformed;
    return tcpFrameRead::Ok;
}

tcpFrameRead parseBody(const QByteArray &body, bool inflate)
{
    tcpFrameRead r;
    r.length = quint32(body.size());
    // Set before the checks, so a caller can step over a Malformed or BadMagic frame and go on at
    // the next one.
    r.consumed = body.size() + 4;
    if (body.size() < int(packetTcp::minFrameLength)) {
        r.status = tcpFrameRead::Malformed;
        streamVerdict(body, r);
        return r;
    }
    const char *p = body.constData();
    r.packet.magic = body.left(3);
    r.packet.packetNumber = quint8(p[3]);
    r.packet.code = qint8(p[4]);
    r.packet.subCode = quint8(p[5]);
    r.packet.reserved = quint8(p[6]);
    r.packet.clientId = quint8(p[7]);
    if (!r.packet.hasWireMagic()) {
        r.status = tcpFrameRead::BadMagic;
        return r;
    }
    // The subtraction below cannot wrap, since bodies under 12 bytes have already returned. A
    // 22-byte body has to announce exactly 10.
    const quint32 n = qFromBigEndian<quint32>(p + 8);
    // The byte array must fill the rest of the frame exactly.
    if (n != quint32(body.size()) - packetTcp::minFrameLength) {
        r.status = tcpFrameRead::Malformed;
        streamVerdict(body, r);
        return r;
    }
    r.status = tcpFrameRead::Ok;
    if (!inflate) {
        r.compressed = body.mid(int(packetTcp::minFrameLength));
        return r;
    }
    r.packet.payload = PayloadCodec::uncompress(body.mid(int(packetTcp::minFrameLength)),
                                                PayloadCodec::maxPayloadSize, &r.payloadOk);
    return r;
}

tcpFrameRead read(const QByteArray &buffer, quint32 maxLength)
{
    tcpFrameRead r;
    if (buffer.size() < 4)
        return r;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    r.length = length;
    const tcpFrameRead::Status lengthStatus = checkLength(length, maxLength);
    // A length below the minimum does not return here: its bytes are awaited so that parseBody can
    // report how much to skip. Length 5 gives Malformed with consumed 9 once 9 bytes are buffered.
    if (lengthStatus == tcpFrameRead::Oversized) {
        r.status = lengthStatus;
        return r;
    }
    if (quint64(buffer.size()) - 4 < length)
        return r;   // NeedMore
    return parseBody(buffer.mid(4, int(length)));
}

} // namespace tcpFrame
