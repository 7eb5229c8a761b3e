#pragma once

#include <QByteArray>

// A frame of the attachment file server, the same in both directions:
// N as a signed 64-bit big-endian number, N again as the 32-bit length prefix
// of a byte array, then N bytes of JSON. A frame is 12 + N bytes.
class fileServerFrame
{
public:
    // The largest attachment a client may upload (here and inside client
    // packets of code 46), and the largest JSON accepted: the upload in
    // Base64 and room for the other members. Larger or negative sizes close
    // the connection at the frame's size field, before its bytes are read.
    static constexpr qint64 maxUploadSize = 16 * 1024 * 1024;
    static constexpr qint64 maxJsonSize = (maxUploadSize + 2) / 3 * 4 + 64 * 1024;
    static constexpr int sizeFieldLength = 8;
    static constexpr int prefixLength = 4;

    enum Status {
        NeedMore,
        Ok,
        BadSize,     // negative or above the cap
        BadPrefix    // the byte-array length differs from the size field
    };

    struct Read {
        Status status = NeedMore;
        qint64 size = 0;      // N, once read
        int consumed = 0;     // bytes the frame took (Ok only)
        QByteArray json;
    };

    static QByteArray write(const QByteArray &json);
    // The 12 bytes before N bytes of JSON.
    static QByteArray head(qint64 size);

    // The size field of a frame; Ok or BadSize.
    static Status checkSize(qint64 size, qint64 maxSize = maxJsonSize);
    static qint64 readSize(const char *eightBytes);
    // The 4 + N bytes after the size field.
    static Read parseBody(const QByteArray &body, qint64 size);
    // The first frame of a buffer that starts at a frame boundary.
    static Read read(const QByteArray &buffer, qint64 maxSize = maxJsonSize);
};
