#pragma once

#include <QByteArray>

// The compressed form of every packet payload: zlib behind a 4-byte
// big-endian prefix with the uncompressed size (the qCompress format).
class PayloadCodec
{
public:
    // Level 9 up to this size; above it level 9 costs several times level 6
    // for a few per cent of bytes (a 4 MB table view: about 800 ms against
    // 100 ms), and the reply would miss its time limit. Receivers inflate
    // any level.
    static constexpr int bestLevelMaxSize = 64 * 1024;
    static constexpr int largeLevel = 6;
    static int levelFor(qint64 size) { return size <= bestLevelMaxSize ? 9 : largeLevel; }

    // Largest payload we inflate. The size prefix comes from the peer, so it is
    // checked against this before any memory is reserved.
    static constexpr int maxPayloadSize = 256 * 1024 * 1024;

    // Same bytes as qCompress(data, levelFor(data.size())); reuses one deflate
    // stream per level and thread.
    static QByteArray compress(const QByteArray &data);

    // Inverse of compress. Fails (empty result, *ok false) on damaged data, on
    // a size prefix above maxSize and on output that would grow past maxSize.
    static QByteArray uncompress(const QByteArray &data, int maxSize = maxPayloadSize,
                                 bool *ok = nullptr);
    // Whether uncompress would succeed, told without keeping the output: a
    // request that waits for its turn is checked at once and inflated then.
    static bool inflates(const QByteArray &data, int maxSize = maxPayloadSize);
};
