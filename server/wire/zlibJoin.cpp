#include "zlibJoin.h"

#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <climits>

namespace zlibJoin {

namespace {

// Raw deflate streams kept per thread, one per level: deflateReset makes a
// used stream start afresh (same bytes as a new one) at a fraction of the
// cost of building and freeing one for every block.
class RawDeflaters
{
public:
    RawDeflaters() = default;
    RawDeflaters(const RawDeflaters &) = delete;
    RawDeflaters &operator=(const RawDeflaters &) = delete;
    ~RawDeflaters()
    {
        for (int i = 0; i < levels; ++i) {
            if (m_ready[i])
                deflateEnd(&m_streams[i]);
        }
    }

    // A stream of that level ready for a new block; null on failure.
    z_stream *stream(int level)
    {
        const int i = level < 0 ? 6 : qMin(level, levels - 1);
        z_stream *zs = &m_streams[i];
        if (m_ready[i]) {
            if (deflateReset(zs) == Z_OK)
                return zs;
            deflateEnd(zs);
            m_ready[i] = false;
        }
        *zs = z_stream{};
        // Raw deflate (no zlib wrapper), the window and memory of deflateInit.
        if (deflateInit2(zs, i, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        m_ready[i] = true;
        return zs;
    }

private:
    static constexpr int levels = 10;
    z_stream m_streams[levels] = {};
    bool m_ready[levels] = {};
};

} // namespace

bool deflateBlockInto(const char *data, qint64 size, const char *dictionary, int dictionarySize, bool last,
                      int level, QByteArray *out)
{
    thread_local RawDeflaters deflaters;
    z_stream *zs = deflaters.stream(level);
    if (!zs)
        return false;
    if (dictionarySize > 0) {
        const int n = qMin(dictionarySize, windowBytes);
        deflateSetDictionary(zs, reinterpret_cast<const Bytef *>(dictionary + dictionarySize - n), uInt(n));
    }
    // deflateBound covers a final block; a sync flush adds its empty stored block.
    const uLong bound = deflateBound(zs, uLong(size)) + 16;
    if (bound > uLong(INT_MAX))
        return false;
    const int start = out->size();
    if (bound > uLong(INT_MAX - start))
        return false;
    out->resize(start + int(bound));
    zs->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    zs->avail_in = uInt(size);
    zs->next_out = reinterpret_cast<Bytef *>(out->data() + start);
    zs->avail_out = uInt(bound);
    const int rc = deflate(zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs->avail_in == 0 && zs->avail_out > 0);
    const qint64 produced = qint64(zs->total_out);
    zs->next_in = nullptr;
    zs->next_out = nullptr;
    out->resize(ok ? start + int(produced) : start);
    return ok;
}

QByteArray deflateBlock(const char *data, qint64 size, const QByteArray &dictionary, bool last, int level)
{
    QByteArray out;
    if (!deflateBlockInto(data, size, dictionary.constData(), dictionary.size(), last, level, &out))
        return QByteArray();
    return out;
}

QByteArray header(int level)
{
    // CMF 0x78 (deflate, 32 KiB window); FLEVEL as zlib sets it, FCHECK so
    // that the pair is a multiple of 31.
    const int l = level < 0 ? 6 : level;
    const int flevel = l < 2 ? 0 : l < 6 ? 1 : l == 6 ? 2 : 3;
    int flg = flevel << 6;
    flg += 31 - ((0x78 * 256 + flg) % 31);
    QByteArray h(2, Qt::Uninitialized);
    h[0] = char(0x78);
    h[1] = char(flg);
    return h;
}

quint32 adler(const char *data, qint64 size, quint32 start)
{
    uLong a = start;
    while (size > 0) {
        const uInt n = uInt(qMin<qint64>(size, 1 << 30));
        a = adler32(a, reinterpret_cast<const Bytef *>(data), n);
        data += n;
        size -= n;
    }
    return quint32(a);
}

quint32 combine(quint32 first, quint32 second, qint64 secondSize)
{
    return quint32(adler32_combine64(first, second, z_off64_t(secondSize)));
}

QByteArray trailer(quint32 value)
{
    QByteArray t(4, Qt::Uninitialized);
    qToBigEndian<quint32>(value, t.data());
    return t;
}

QByteArray qCompressForm(const QList<QByteArray> &parts, const QList<quint32> &adlers,
                         const QList<qint64> &sizes, int level)
{
    qint64 total = 0;
    int bytes = 4 + 2 + 4;
    quint32 sum = 1;
    for (int i = 0; i < parts.size(); ++i) {
        total += sizes.at(i);
        bytes += parts.at(i).size();
        sum = i == 0 ? adlers.at(0) : combine(sum, adlers.at(i), sizes.at(i));
    }
    QByteArray out;
    out.reserve(bytes);
    out.resize(4);
    qToBigEndian<quint32>(quint32(total), out.data());
    out += header(level);
    for (const QByteArray &part : parts)
        out += part;
    out += trailer(sum);
    return out;
}

} // namespace zlibJoin
