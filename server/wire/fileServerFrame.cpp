/*
 * Builds and parses length-prefixed JSON frames. With a whole buffer at hand, read does it all; a
 * reader that takes the bytes in steps can call readSize, checkSize and parseBody in that order,
 * as read does. No state is kept between calls.
 */
#include "fileServerFrame.h"

#include <QtEndian>

QByteArray fileServerFrame::head(qint64 size)
{
    QByteArray frame(sizeFieldLength + prefixLength, Qt::Uninitialized);
    qToBigEndian<qint64>(size, frame.data());
    qToBigEndian<quint32>(quint32(size), frame.data() + sizeFieldLength);
    return frame;
}

QByteArray fileServerFrame::write(const QByteArray &json)
{
    return head(json.size()) + json;
}

fileServerFrame::Status fileServerFrame::checkSize(qint64 size, qint64 maxSize)
{
    return size < 0 || size > maxSize ? BadSize : Ok;
}

qint64 fileServerFrame::readSize(const char *eightBytes)
{
    return qFromBigEndian<qint64>(eightBytes);
}

fileServerFrame::Read fileServerFrame::parseBody(const QByteArray &body, qint64 size)
{
    Read r;
    r.size = size;
    // With a size that passed checkSize, this test also ensures the four bytes that the prefix
    // comparison reads.
    if (body.size() != prefixLength + size) {
        r.status = BadPrefix;
        return r;
    }
    if (qFromBigEndian<quint32>(body.constData()) != quint32(size)) {
        r.status = BadPrefix;
        return r;
    }
    r.json = body.mid(prefixLength);
    r.consumed = sizeFieldLength + body.size();
    r.status = Ok;
    return r;
}

fileServerFrame::Read fileServerFrame::read(const QByteArray &buffer, qint64 maxSize)
{
    Read r;
    if (buffer.size() < sizeFieldLength)
        return r;
    r.size = readSize(buffer.constData());
    if (checkSize(r.size, maxSize) != Ok) {
        r.status = BadSize;
        return r;
    }
    // The status is still NeedMore here, though size is already set: for N = 100 the buffer must
    // reach 112 bytes.
    if (buffer.size() - sizeFieldLength < prefixLength + r.size)
        return r;
    return parseBody(buffer.mid(sizeFieldLength, int(prefixLength + r.size)), r.size);
}
