#include "PayloadCodec.h"

#include <QtEndian>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace {

// One deflate stream per thread: deflateReset is far cheaper than building a
// new stream for every packet, and gives the same bytes as compress2.
class Deflater
{
public:
    explicit Deflater(int level)
    {
        m_ok = deflateInit(&m_stream, level) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    bool deflateAll(const uchar *in, uLong inSize, QByteArray &out, int offset)
    {
        if (!m_ok || deflateReset(&m_stream) != Z_OK)
            return false;
        const uLong bound = deflateBound(&m_stream, inSize);
        out.resize(offset + int(bound));
        m_stream.next_in = const_cast<uchar *>(in);
        m_stream.avail_in = uInt(inSize);
        m_stream.next_out = reinterpret_cast<uchar *>(out.data()) + offset;
        m_stream.avail_out = uInt(bound);
        const int rc = deflate(&m_stream, Z_FINISH);
        if (rc != Z_STREAM_END)
            return false;
        out.resize(offset + int(m_stream.total_out));
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// The middle sizes go through libdeflate, a whole-buffer deflater: the same
// zlib stream in fewer bytes and less time than zlib's level 5. Made on a
// thread's first such payload; it holds some 650 KB.
class WholeDeflater
{
public:
    explicit WholeDeflater(int level) : m_compressor(libdeflate_alloc_compressor(level)) {}
    ~WholeDeflater() { libdeflate_free_compressor(m_compressor); }
    WholeDeflater(const WholeDeflater &) = delete;
    WholeDeflater &operator=(const WholeDeflater &) = delete;

    bool deflateAll(const uchar *in, size_t inSize, QByteArray &out, int offset)
    {
        if (!m_compressor)
            return false;
        const size_t bound = libdeflate_zlib_compress_bound(m_compressor, inSize);
        out.resize(offset + int(bound));
        const size_t n = libdeflate_zlib_compress(m_compressor, in, inSize, out.data() + offset, bound);
        if (n == 0)
            return false;
        out.resize(offset + int(n));
        return true;
    }

private:
    libdeflate_compressor *m_compressor;
};

// One inflate stream per thread, reset for every payload: a new stream
// allocates and frees its state and window for each one.
class Inflater
{
public:
    Inflater() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // The stream, reset, or null when it cannot be used.
    z_stream *fresh()
    {
        if (!m_ok || inflateReset(&m_stream) != Z_OK)
            return nullptr;
        return &m_stream;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

// Made on a thread's first payload of that level: each holds some 270 KB.
Deflater &threadDeflater(int level)
{
    if (level == 9) {
        thread_local Deflater best(9);
        return best;
    }
    thread_local Deflater large(PayloadCodec::largeLevel);
    return large;
}

z_stream *threadInflater()
{
    thread_local Inflater inflater;
    return inflater.fresh();
}

} // namespace

QByteArray PayloadCodec::compress(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray(4, '\0');   // what qCompress gives for no data
    const int level = levelFor(data.size());
    const uchar *in = reinterpret_cast<const uchar *>(data.constData());
    QByteArray out;
    bool done;
    if (level == middleLevel) {
        thread_local WholeDeflater middle(middleLevel);
        done = middle.deflateAll(in, size_t(data.size()), out, 4);
    } else {
        done = threadDeflater(level).deflateAll(in, uLong(data.size()), out, 4);
    }
    if (!done)
        return qCompress(data, level);
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    return out;
}

QByteArray PayloadCodec::uncompress(const QByteArray &data, int maxSize, bool *ok)
{
    if (ok)
        *ok = false;
    if (data.size() < 4)
        return {};
    const quint32 expected = qFromBigEndian<quint32>(data.constData());
    if (data.size() == 4) {
        if (ok)
            *ok = expected == 0;
        return {};
    }
    if (maxSize < 0 || expected > quint32(maxSize))
        return {};

    z_stream *stream = threadInflater();
    if (!stream)
        return {};
    z_stream &zs = *stream;

    QByteArray out;
    // A prefix that understates the size is tolerated like qUncompress does,
    // but never beyond maxSize.
    int capacity = std::max<int>(int(expected), 1);
    out.resize(capacity);
    zs.next_in = reinterpret_cast<uchar *>(const_cast<char *>(data.constData())) + 4;
    zs.avail_in = uInt(data.size() - 4);
    for (;;) {
        zs.next_out = reinterpret_cast<uchar *>(out.data()) + zs.total_out;
        zs.avail_out = uInt(capacity - int(zs.total_out));
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return {};
        if (zs.avail_out != 0)
            return {};   // input ended inside the stream
        if (capacity >= maxSize)
            return {};
        capacity = int(std::min<qint64>(qint64(capacity) * 2, maxSize));
        out.resize(capacity);
    }
    out.resize(int(zs.total_out));
    if (ok)
        *ok = true;
    return out;
}

bool PayloadCodec::inflates(const QByteArray &data, int maxSize)
{
    if (data.size() < 4)
        return false;
    const quint32 expected = qFromBigEndian<quint32>(data.constData());
    if (data.size() == 4)
        return expected == 0;
    if (maxSize < 0 || expected > quint32(maxSize))
        return false;
    z_stream *stream = threadInflater();
    if (!stream)
        return false;
    z_stream &zs = *stream;
    static thread_local QByteArray scratch(64 * 1024, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<uchar *>(const_cast<char *>(data.constData())) + 4;
    zs.avail_in = uInt(data.size() - 4);
    for (;;) {
        zs.next_out = reinterpret_cast<uchar *>(scratch.data());
        zs.avail_out = uInt(scratch.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.total_out > uLong(maxSize))
            return false;
        if (rc == Z_STREAM_END)
            return true;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
        if (zs.avail_out != 0)
            return false;   // input ended inside the stream
    }
}
