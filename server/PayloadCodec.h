#pragma once

#include <QByteArray>

// The compressed form of every packet payload: zlib at level 9 behind a
// 4-byte big-endian prefix with the uncompressed size (the qCompress format).
class PayloadCodec
{
public:
    // Largest payload we inflate. The size prefix comes from the peer, so it is
    // checked against this before any memory is reserved.
    static constexpr int maxPayloadSize = 256 * 1024 * 1024;

    // Same bytes as qCompress(data, 9); reuses one deflate stream per thread.
    static QByteArray compress(const QByteArray &data);

    // Inverse of compress. Fails (empty result, *ok false) on damaged data, on
    // a size prefix above maxSize and on output that would grow past maxSize.
    static QByteArray uncompress(const QByteArray &data, int maxSize = maxPayloadSize,
                                 bool *ok = nullptr);
};
