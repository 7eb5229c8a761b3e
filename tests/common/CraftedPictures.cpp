/*
 * Builds picture files in memory whose headers, dimensions or internal structure are set by the
 * arguments, so that a decoder can be given an exact case. PNG output passes through one chunk
 * writer and zlib, JPEG output comes from libjpeg and is then edited as bytes, and BMP and icon
 * headers are written field by field at fixed offsets. Each function returns a complete byte array
 * and keeps no state between calls. PNG and JPEG numbers are big-endian, BMP and icon numbers
 * little-endian, and each builder converts accordingly.
 */
#include "CraftedPictures.h"

#include <QtEndian>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    // The length field counts the data alone, while the CRC covers type and data but not the
    // length, which is why the two are joined in body first.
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
    return zeroPng(side, side, 8, 2);
}

// Compresses one shared zero row height times, so memory grows with the compressed size and not
// with the picture. Bytes 10 to 12 of the header stay zero: deflate, standard filtering, no
// interlace.
QByteArray CraftedPictures::zeroPng(int width, int height, int depth, int colourType)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(width), ihdr.data());
    qToBigEndian<quint32>(quint32(height), ihdr.data() + 4);
    ihdr[8] = char(depth);
    ihdr[9] = char(colourType);
    // Samples per pixel by colour type: 6 is RGBA, 2 is RGB, 4 is grey with alpha, and the rest
    // take one.
    const int samples = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const int side = height;
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    // One filter byte (0, no filter) and then the pixels' bits rounded up to whole bytes: width
    // 10, one sample, depth 1 gives 1 + 17 / 8 = 3 bytes. The 64-bit product keeps wide rows from
    // overflowing.
    const QByteArray row(1 + (qint64(width) * samples * depth + 7) / 8, '\0');
    QByteArray idat;
    QByteArray out(1 << 16, '\0');
    for (int y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer may mean that deflate holds more, so it is called
        // again until room is left over. Z_FINISH on the last row also writes the stream's end.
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

// A 6-byte header and one 16-byte directory entry make the 22 bytes at which the PNG starts. The
// entry says 16 by 16 whatever size the PNG itself declares.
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


// Encodes a real 16 by 16 picture, then overwrites the size in its frame header, so the coded data
// covers far less than a large claimed size.
QByteArray CraftedPictures::jpegClaiming(int width, int height, bool cmyk, bool progressive, bool fullChroma)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    const int side = 16;
    c.image_width = side;
    c.image_height = side;
    c.input_components = cmyk ? 4 : 3;
    c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // The defaults subsample the chroma of a colour JPEG; factors of 1 store every component at
    // full resolution. This must follow jpeg_set_defaults, which sets the factors itself.
    if (fullChroma || cmyk) {
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    QByteArray row(side * c.input_components, '\x40');
    for (int y = 0; y < side; ++y) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE *>(row.data())};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray bytes(reinterpret_cast<const char *>(out), int(outSize));
    jpeg_destroy_compress(&c);
    // libjpeg allocated this buffer because out was null, and destroying the compressor does not
    // release it. The bytes were copied above.
    std::free(out);
    // Looks for the baseline, extended or progressive frame marker. After its two bytes come a
    // two-byte length and one precision byte, so height lies at i + 5 and width at i + 7. Both are
    // 16-bit: 65536 would be stored as 0.
    for (int i = 2; i + 9 < bytes.size(); ++i) {
        const uchar m = uchar(bytes.at(i + 1));
        if (uchar(bytes.at(i)) == 0xff && (m == 0xc0 || m == 0xc1 || m == 0xc2)) {
            qToBigEndian<quint16>(quint16(height), bytes.data() + i + 5);
            qToBigEndian<quint16>(quint16(width), bytes.data() + i + 7);
            break;
        }
    }
    return bytes;
}

QByteArray CraftedPictures::topDownBmp(int width, int height)
{
    // Rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16.
    const int row = (width * 3 + 3) / 4 * 4;
    QByteArray bmp(54 + row * height, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<quint32>(quint32(bmp.size()), bmp.data() + 2);
    qToLittleEndian<quint32>(54, bmp.data() + 10);
    qToLittleEndian<quint32>(40, bmp.data() + 14);
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    // A negative height marks the rows as stored top first, matching the loop below. Blue carries
    // the column and green the row, each modulo 256, so a flipped decode shows in the colours.
    qToLittleEndian<qint32>(-height, bmp.data() + 22);
    qToLittleEndian<quint16>(1, bmp.data() + 26);
    qToLittleEndian<quint16>(24, bmp.data() + 28);
    qToLittleEndian<quint32>(quint32(row * height), bmp.data() + 34);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            char *px = bmp.data() + 54 + y * row + x * 3;
            px[0] = char(x);       // blue
            px[1] = char(y);       // green
            px[2] = char(0xc0);    // red
        }
    }
    return bmp;
}

QByteArray CraftedPictures::textChunkPng(int chunks, int textBytes)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(16, ihdr.data());
    qToBigEndian<quint32>(16, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 2;
    png += pngChunk("IHDR", ihdr);
    const QByteArray text(textBytes, 'k');
    // compressBound gives the worst case; compress2 replaces it with the length actually used, to
    // which the buffer is then cut.
    uLongf packedSize = compressBound(uLong(text.size()));
    QByteArray packed(int(packedSize), '\0');
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(text.constData()),
              uLong(text.size()), 9);
    packed.resize(int(packedSize));
    // The two zero bytes end the keyword and name compression method 0. Every chunk repeats the
    // same packed text and precedes the pixel data.
    for (int i = 0; i < chunks; ++i)
        png += pngChunk("zTXt", "Comment" + QByteArray::number(i) + QByteArray(2, '\0') + packed);
    QByteArray rows;
    for (int y = 0; y < 16; ++y)
        rows += QByteArray(1, '\0') + QByteArray(16 * 3, '\x60');
    uLongf idatSize = compressBound(uLong(rows.size()));
    QByteArray idat(int(idatSize), '\0');
    compress2(reinterpret_cast<Bytef *>(idat.data()), &idatSize, reinterpret_cast<const Bytef *>(rows.constData()),
              uLong(rows.size()), 9);
    idat.resize(int(idatSize));
    return png + pngChunk("IDAT", idat) + pngChunk("IEND", QByteArray());
}

QByteArray CraftedPictures::manyScanJpeg(int side, int scans)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(side);
    c.image_height = JDIMENSION(side);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // One grey: every block's AC coefficients are zero, so that a scan
    // costs a few bytes however many blocks it passes over.
    QByteArray row(side, '\x80');
    for (int y = 0; y < side; ++y) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE *>(row.data())};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray bytes(reinterpret_cast<const char *>(out), int(outSize));
    std::free(out);
    jpeg_destroy_compress(&c);
    // The last scan: from its SOS marker to the EOI at the end.
    int last = bytes.lastIndexOf(QByteArray("\xff\xda", 2));
    // Stops two bytes short to leave out the EOI marker. Copies start at SOS and carry no Huffman
    // tables, so they rely on those still in force after the last real scan.
    const QByteArray scan = bytes.mid(last, bytes.size() - 2 - last);
    int have = bytes.count(QByteArray("\xff\xda", 2));
    QByteArray more;
    // With 6 scans present and 100 asked for, 94 copies are added; if there are already enough,
    // nothing is added or removed.
    for (; have < scans; ++have)
        more += scan;
    return bytes.left(bytes.size() - 2) + more + QByteArray("\xff\xd9", 2);
}

QByteArray CraftedPictures::bitmapIcon(int width, int height)
{
    // 32-bit rows bottom up, then the AND mask (all drawn), rows of 32 bits.
    const int maskRow = (width + 31) / 32 * 4;
    QByteArray dib(40, '\0');
    qToLittleEndian<quint32>(40, dib.data());
    qToLittleEndian<qint32>(width, dib.data() + 4);
    // An icon's bitmap header counts the colour rows and the mask rows together, hence twice the
    // height.
    qToLittleEndian<qint32>(2 * height, dib.data() + 8);
    qToLittleEndian<quint16>(1, dib.data() + 12);
    qToLittleEndian<quint16>(32, dib.data() + 14);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            dib += x < width / 2 ? QByteArray("\x20\x40\xe0\xff", 4) : QByteArray("\xe0\x40\x20\xff", 4);
    }
    dib += QByteArray(maskRow * height, '\0');
    QByteArray icon(6 + 16, '\0');
    qToLittleEndian<quint16>(1, icon.data() + 2);
    qToLittleEndian<quint16>(1, icon.data() + 4);
    // The entry has one byte per dimension, where 0 stands for 256; the bitmap header above holds
    // the full numbers.
    icon[6] = char(width >= 256 ? 0 : width);
    icon[7] = char(height >= 256 ? 0 : height);
    qToLittleEndian<quint16>(1, icon.data() + 10);
    qToLittleEndian<quint16>(32, icon.data() + 12);
    qToLittleEndian<quint32>(quint32(dib.size()), icon.data() + 14);
    qToLittleEndian<quint32>(22, icon.data() + 18);
    return icon + dib;
}
