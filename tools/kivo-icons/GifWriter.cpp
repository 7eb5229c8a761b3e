/*
 * Builds a complete GIF in memory: header and colour table, the loop block, then a control block,
 * a descriptor and the pixels of each frame. Pixel indexes pass through CodeStream as plain 9-bit
 * codes, so nothing is compressed. The first frame sets the size, and every frame is read as one
 * byte per pixel over that area.
 */
#include "GifWriter.h"

namespace {

// Low byte first, as GIF stores its numbers: 300 (0x012c) goes out as 2c 01.
void put16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Packs codes of `bits` bits, least significant first, into GIF sub-blocks.
class CodeStream
{
public:
    void put(int code, int bits)
    {
        // At most 7 bits are left over from the call before, so a 9-bit code needs no more than 16
        // of the 32 bits.
        acc |= quint32(code) << accBits;
        accBits += bits;
        while (accBits >= 8) {
            bytes.append(char(acc & 0xff));
            acc >>= 8;
            accBits -= 8;
        }
    }
    QByteArray finish()
    {
        if (accBits > 0)
            bytes.append(char(acc & 0xff));
        QByteArray out;
        // A sub-block's length is one byte, hence 255 at most: 600 bytes become blocks of 255, 255
        // and 90, then the zero that ends the list.
        for (int i = 0; i < bytes.size(); i += 255) {
            const QByteArray block = bytes.mid(i, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
        return out;
    }

private:
    QByteArray bytes;
    quint32 acc = 0;
    int accBits = 0;
};

} // namespace

QByteArray GifWriter::write(const QList<QImage> &frames, const QVector<QRgb> &palette, int delayCs,
                            int transparent)
{
    QByteArray out("GIF89a");
    const int width = frames.isEmpty() ? 1 : frames.first().width();
    const int height = frames.isEmpty() ? 1 : frames.first().height();
    put16(out, width);
    put16(out, height);
    out.append(char(0xf7)); // global table of 256 colours, 8 bits per channel
    out.append(char(0));    // background index
    out.append(char(0));    // aspect
    for (int i = 0; i < 256; ++i) {
        // A short palette is filled up with black, because the header promises 256 entries.
        const QRgb c = i < palette.size() ? palette.at(i) : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Loop for ever.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
    put16(out, 0);
    out.append(char(0));

    // These follow the 256 pixel values, as a minimum code size of 8 requires, and make codes
    // start at 9 bits.
    const int clearCode = 256;
    const int endCode = 257;
    for (const QImage &frame : frames) {
        out.append("\x21\xf9\x04", 3);
        out.append(char(transparent >= 0 ? 0x09 : 0x08)); // restore to background
        put16(out, delayCs);
        out.append(char(transparent >= 0 ? transparent : 0));
        out.append(char(0));

        out.append(char(0x2c));
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.append(char(0));
        out.append(char(8)); // minimum code size

        CodeStream codes;
        int sinceClear = 0;
        codes.put(clearCode, 9);
        for (int y = 0; y < height; ++y) {
            const uchar *line = frame.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                // A decoder adds an entry for each code after the first, from 258 on. After 250
                // pixels its next free entry is 507, still below 512, where codes would grow to 10
                // bits.
                if (sinceClear == 250) {
                    codes.put(clearCode, 9);
                    sinceClear = 0;
                }
                codes.put(line[x], 9);
                ++sinceClear;
            }
        }
        codes.put(endCode, 9);
        out.append(codes.finish());
    }
    out.append(char(0x3b));
    return out;
}
