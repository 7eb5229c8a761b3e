#pragma once

#include <QByteArray>

// One zlib stream made of separately deflated blocks, the way parallel
// compressors build it: every block but the last ends on a byte boundary
// (sync flush) and only the last one is final, so the joined bytes inflate
// in one pass to the blocks' data in order. A block may be primed with the
// 32 KiB before it so that the joined stream compresses nearly as well as
// one made in a single run.
namespace zlibJoin {

constexpr int windowBytes = 32 * 1024;

// Raw deflate of one block at the given level. dictionary: the data just
// before the block (only its last 32 KiB count), empty for none.
// last: the block ends the stream. Empty on a compressor failure.
QByteArray deflateBlock(const char *data, qint64 size, const QByteArray &dictionary, bool last, int level = 9);
// The same bytes appended to *out, whose allocation is kept from one call
// to the next (a caller deflating many blocks touches no new memory); false
// on a compressor failure, *out then as it was.
bool deflateBlockInto(const char *data, qint64 size, const char *dictionary, int dictionarySize, bool last,
                      int level, QByteArray *out);
inline QByteArray deflateBlock(const QByteArray &data, bool last, int level = 9)
{
    return deflateBlock(data.constData(), data.size(), QByteArray(), last, level);
}

// The two bytes that open a zlib stream of that level (78 DA for level 9).
QByteArray header(int level = 9);
// Adler-32 of a block, its combination with the next, and the trailer.
quint32 adler(const char *data, qint64 size, quint32 start = 1);
quint32 combine(quint32 first, quint32 second, qint64 secondSize);
QByteArray trailer(quint32 adler);

// The qCompress form (4-byte big-endian size, then the zlib stream) of
// parts deflated apart: parts[i] is the raw deflate of data whose Adler-32
// is adlers[i] and size sizes[i]; only the last part may be final.
QByteArray qCompressForm(const QList<QByteArray> &parts, const QList<quint32> &adlers,
                         const QList<qint64> &sizes, int level = 9);

} // namespace zlibJoin
