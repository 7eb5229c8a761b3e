#include "CraftedPictures.h"

#include <QtEndian>

#include <zlib.h>

namespace {

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
                          crc.data());
    return chunk + body + crc;
}

} // namespace

QByteArray CraftedPictures::zeroPng(int side)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(side), ihdr.data());
    qToBigEndian<quint32>(quint32(side), ihdr.data() + 4);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // RGB
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const QByteArray row(1 + 3 * side, '\0');
    QByteArray idat;
    QByteArray out(1 << 16, '\0');
    for (int y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(out.constData(), out.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat)
        + pngChunk("IEND", QByteArray());
}

QByteArray CraftedPictures::iconHolding(const QByteArray &png, int type)
{
    QByteArray ico(22, '\0');
    qToLittleEndian<quint16>(quint16(type), ico.data() + 2);
    qToLittleEndian<quint16>(1, ico.data() + 4);
    ico[6] = 16;
    ico[7] = 16;
    qToLittleEndian<quint16>(1, ico.data() + 10);
    qToLittleEndian<quint16>(32, ico.data() + 12);
    qToLittleEndian<quint32>(quint32(png.size()), ico.data() + 14);
    qToLittleEndian<quint32>(22, ico.data() + 18);
    return ico + png;
}

