#pragma once

#include <QByteArray>

// The compressed form of every packet payload: zlib behind a 4-byte
// big-endian prefix with the uncompressed size (the qCompress format).
class PayloadCodec
{
public:
    // Level 9 only where it costs little: up to 4 KiB, about one datagram,
    // it takes a tenth of a millisecond at most. Above that it costs five to
    // seven times level 5 for 0 to 1.5 % fewer bytes (a 43 KB report export:
    // 2.6 against 0.38 ms, 9 366 against 9 503 bytes, ten datagrams either
    // way; 64 KB of list rows 2.9 against 0.36 ms, 10 815 against 10 764).
    // Level 4 in the middle gives 4 to 13 % more, a datagram more over DTLS,
    // where each is paced. Level 4 above 64 KiB: on a 4 MB table view it
    // takes a third of level 6's time and gives 7 % fewer bytes (33 against
    // 98 ms, 644 against 696 KB); on an 850 KB export 4.3 against 6.4 ms for
    // 1 % more. Receivers inflate any level.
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
