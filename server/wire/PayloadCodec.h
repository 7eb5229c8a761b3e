#pragma once

#include <QByteArray>

// The compressed form of every packet payload: zlib behind a 4-byte
// big-endian prefix with the uncompressed size (the qCompress format).
class PayloadCodec
{
public:
    // Level 9 only where it costs little: up to 4 KiB, about one datagram,
    // it takes a tenth of a millisecond at most. Up to 64 KiB, libdeflate's
    // level 5: fewer bytes than zlib's level 5 in 0.45 to 0.75 of its time
    // (a 43 KB report export: 8 060 bytes in 0.25 ms against 9 503 in 0.42;
    // 64 KB of list rows 12 230 against 13 342, 0.35 against 0.66 ms), where
    // zlib's level 9 costs five to seven times level 5. Level 4 above 64 KiB:
    // on a 4 MB table view it takes a third of level 6's time and gives 7 %
    // fewer bytes (33 against 98 ms, 644 against 696 KB); on an 850 KB
    // export 4.3 against 6.4 ms for 1 % more. Receivers inflate any level.
    static constexpr int bestLevelMaxSize = 4 * 1024;
    static constexpr int middleLevel = 5;
    static constexpr int middleLevelMaxSize = 64 * 1024;
    static constexpr int largeLevel = 4;
    static int levelFor(qint64 size)
    {
        return size <= bestLevelMaxSize ? 9 : size <= middleLevelMaxSize ? middleLevel : largeLevel;
    }

    // Largest payload we inflate. The size prefix comes from the peer, so it is
    // checked against this before any memory is reserved.
    static constexpr int maxPayloadSize = 256 * 1024 * 1024;

    // The qCompress format at levelFor(data.size()); the same bytes as
    // qCompress outside the middle sizes. Reuses one deflater per level and
    // thread.
    static QByteArray compress(const QByteArray &data);

    // Inverse of compress. Fails (empty result, *ok false) on damaged data, on
    // a size prefix above maxSize and on output that would grow past maxSize.
    static QByteArray uncompress(const QByteArray &data, int maxSize = maxPayloadSize,
                                 bool *ok = nullptr);
    // Whether uncompress would succeed, told without keeping the output: a
    // request that waits for its turn is checked at once and inflated then.
    static bool inflates(const QByteArray &data, int maxSize = maxPayloadSize);
};
