/*
 * Turns packets into the bytes of the TCP, datagram and file-server layouts and back, with numbers
 * in big-endian order. tcpFrame and datagrams both compress the payload and write the same 8-byte
 * header, which getHeader reads back. The functions share no state: takeTcpFrames and
 * takeFileFrame cut whole frames off the front of a buffer that the caller keeps and appends to.
 * TCP frames and datagrams whose lengths disagree come back flagged, so a caller can report them.
 */
#include "Wire.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtEndian>

#include <zlib.h>

namespace Wire {

namespace {

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void put16(QByteArray &out, qint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

void putHeader(QByteArray &out, const Header &h)
{
    out.append("KIV", 3);
    out.append(char(h.number));
    out.append(char(h.code));
    out.append(char(h.subCode));
    out.append(char(h.reserved));
    out.append(char(h.clientId));
}

// Needs 8 readable bytes at p, which both callers check first. The three magic bytes are skipped
// here and kept by the callers, so a wrong magic does not make a packet malformed.
Header getHeader(const char *p)
{
    Header h;
    h.number = quint8(p[3]);
    h.code = qint8(p[4]);
    h.subCode = quint8(p[5]);
    h.reserved = quint8(p[6]);
    h.clientId = quint8(p[7]);
    return h;
}

} // namespace

QByteArray compress(const QByteArray &payload)
{
    QByteArray out;
    // The uncompressed size goes first, so that uncompress knows how much to allocate. An empty
    // payload is just these four zero bytes, with no zlib stream.
    put32(out, quint32(payload.size()));
    if (payload.isEmpty())
        return out;
    uLongf size = compressBound(uLong(payload.size()));
    QByteArray z(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(z.data()), &size,
              reinterpret_cast<const Bytef *>(payload.constData()), uLong(payload.size()), 9);
    z.resize(int(size));
    return out + z;
}

QByteArray uncompress(const QByteArray &compressed, bool *ok)
{
    *ok = false;
    if (compressed.size() < 4)
        return {};
    const quint32 size = qFromBigEndian<quint32>(compressed.constData());
    if (compressed.size() == 4) {
        *ok = size == 0;
        return {};
    }
    if (size > 256u * 1024 * 1024)
        return {};
    QByteArray out(int(size), Qt::Uninitialized);
    uLongf outSize = size;
    // The leading :: picks zlib's function; inside this namespace the plain name would find
    // Wire::uncompress. A stream longer than the stated size fails here, a shorter one is accepted
    // and trimmed below.
    const int rc = ::uncompress(reinterpret_cast<Bytef *>(out.data()), &outSize,
                                reinterpret_cast<const Bytef *>(compressed.constData()) + 4,
                                uLong(compressed.size() - 4));
    if (rc != Z_OK)
        return {};
    out.resize(int(outSize));
    *ok = true;
    return out;
}

QByteArray tcpFrame(const Header &header, const QByteArray &payload)
{
    const QByteArray z = compress(payload);
    QByteArray body;
    putHeader(body, header);
    put32(body, quint32(z.size()));
    body += z;
    QByteArray frame;
    // The outer length leaves out its own four bytes. An empty payload gives 8 header bytes, 4 for
    // the inner length and 4 of z, so the length says 16 and the frame has 20 bytes.
    put32(frame, quint32(body.size()));
    return frame + body;
}

bool takeTcpFrames(QByteArray &buffer, QList<Frame> *frames)
{
    while (buffer.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData());
        if (length > 256u * 1024 * 1024)
            return false;
        // Nothing of this frame has been removed yet, so it is tried again once more bytes are in.
        if (quint32(buffer.size() - 4) < length)
            return true;
        const QByteArray body = buffer.mid(4, int(length));
        buffer.remove(0, int(length) + 4);
        Frame f;
        // 12 is the header plus the inner length. A shorter body is still appended, with default
        // fields and wellFormed false, and reading goes on at the next frame.
        if (body.size() >= 12) {
            f.header = getHeader(body.constData());
            f.magic = body.left(3);
            const quint32 n = qFromBigEndian<quint32>(body.constData() + 8);
            f.wellFormed = n == quint32(body.size() - 12);
            if (f.wellFormed)
                f.payload = uncompress(body.mid(12), &f.payloadOk);
        }
        frames->append(f);
    }
    return true;
}

QList<QByteArray> datagrams(const Header &header, const QByteArray &payload, int chunkSize,
                            quint8 control1, quint8 control2, const QList<int> &only)
{
    const QByteArray z = compress(payload);
    const int size = qMax(1, chunkSize);
    // Rounds up: 2500 bytes at 1000 each give (2500 + 999) / 1000 = 3 chunks, the last of 500.
    const int count = qMax(1, (z.size() + size - 1) / size);
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        // A non-empty only lists the indices to build; count still tells the full number, so the
        // gap can be seen.
        if (!only.isEmpty() && !only.contains(i))
            continue;
        const QByteArray chunk = z.mid(i * size, size);
        QByteArray dg;
        putHeader(dg, header);
        put16(dg, qint16(count));
        dg.append(char(control1));
        dg.append(char(control2));
        put16(dg, qint16(i));
        put16(dg, qint16(chunk.size()));
        put32(dg, quint32(chunk.size()));
        out.append(dg + chunk);
    }
    return out;
}

Datagram readDatagram(const QByteArray &bytes)
{
    Datagram d;
    if (bytes.size() < 20)
        return d;
    const char *p = bytes.constData();
    d.header = getHeader(p);
    d.magic = bytes.left(3);
    d.count = qFromBigEndian<qint16>(p + 8);
    d.control1 = quint8(p[10]);
    d.control2 = quint8(p[11]);
    d.index = qFromBigEndian<qint16>(p + 12);
    const int n = qFromBigEndian<qint16>(p + 14);
    const quint32 arrayLength = qFromBigEndian<quint32>(p + 16);
    d.wellFormed = n >= 0 && arrayLength == quint32(n) && bytes.size() - 20 >= n && d.count > 0
                   && d.index >= 0 && d.index < d.count;
    if (d.wellFormed)
        d.chunk = bytes.mid(20, n);
    return d;
}

QByteArray fileFrame(const QByteArray &json)
{
    QByteArray frame(8, Qt::Uninitialized);
    qToBigEndian<qint64>(json.size(), frame.data());
    put32(frame, quint32(json.size()));
    return frame + json;
}

bool takeFileFrame(QByteArray &buffer, QByteArray *json, bool *bad)
{
    *bad = false;
    if (buffer.size() < 12)
        return false;
    const qint64 n = qFromBigEndian<qint64>(buffer.constData());
    // The length is stored twice, and a mismatch or more than 512 MiB marks the stream as bad. The
    // limit also keeps 12 + n within int.
    if (n < 0 || n > 512LL * 1024 * 1024 || qFromBigEndian<quint32>(buffer.constData() + 8) != quint32(n)) {
        *bad = true;
        return false;
    }
    if (buffer.size() - 12 < n)
        return false;
    *json = buffer.mid(12, int(n));
    buffer.remove(0, int(12 + n));
    return true;
}

QByteArray readFileFrame(QTcpSocket &socket, int timeoutMs)
{
    QByteArray buffer, json;
    bool bad = false;
    QElapsedTimer timer;
    timer.start();
    // takeFileFrame is tried before the clock is looked at, so a frame completed by the last read
    // still counts.
    while (!takeFileFrame(buffer, &json, &bad) && !bad && timer.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.waitForReadyRead(50);
        buffer += socket.readAll();
    }
    return json;
}

QString printable(const QByteArray &payload, bool hex)
{
    if (hex)
        return QString::fromLatin1(payload.toHex());
    const QString text = QString::fromUtf8(payload);
    // Bytes that are not valid UTF-8 do not survive the round trip, so such payloads are shown as
    // hex behind a prefix.
    if (text.toUtf8() != payload)
        return QStringLiteral("hex:") + QString::fromLatin1(payload.toHex());
    QString out;
    for (const QChar c : text) {
        // Backslashes are doubled so that a real newline, printed as \n, differs from a payload
        // holding a backslash and an n.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace Wire
