#include "PictureDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSemaphore>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 mib = 1024 * 1024;

// The decodes of every thread share one budget, counted in MiB.
QSemaphore &budget()
{
    static QSemaphore semaphore(int(PictureDecoder::maxDecodeBytes / mib));
    return semaphore;
}

class Header
{
public:
    explicit Header(const QByteArray &bytes) : m_bytes(bytes) {}
    bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at + n <= m_bytes.size(); }
    int u8(qint64 at) const { return has(at, 1) ? uchar(m_bytes.at(int(at))) : -1; }
    qint64 le16(qint64 at) const { return has(at, 2) ? u8(at) | u8(at + 1) << 8 : -1; }
    qint64 be16(qint64 at) const { return has(at, 2) ? u8(at) << 8 | u8(at + 1) : -1; }
    qint64 le32(qint64 at) const { return has(at, 4) ? qint64(quint32(le16(at) | le16(at + 2) << 16)) : -1; }
    qint64 be32(qint64 at) const { return has(at, 4) ? qint64(quint32(be16(at) << 16 | be16(at + 2))) : -1; }
    qint64 le32s(qint64 at) const { return has(at, 4) ? qint64(qint32(quint32(le32(at)))) : 0; }
    bool startsWith(const char *magic, int n, qint64 at = 0) const
    {
        return has(at, n) && std::memcmp(m_bytes.constData() + at, magic, size_t(n)) == 0;
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    const QByteArray &m_bytes;
};

struct Probe {
    QByteArray format;
    qint64 width = 0;
    qint64 height = 0;
    // Bytes that do not depend on the scale (buffers of the whole picture).
    qint64 fixedBytes = 0;
    // Bytes per pixel of the picture the reader returns.
    qint64 pixelBytes = 4;
    bool scalesNatively = false;
    // JPEG only: the frame's components, for what a scaled decode keeps.
    int components = 0;
};

bool sane(qint64 w, qint64 h)
{
    return w > 0 && h > 0 && w <= 0x7fffffff && h <= 0x7fffffff;
}

// IHDR: the decoder fills a picture of this size, 16-bit samples into
// 64-bit pixels.
bool probePng(const Header &b, qint64 at, Probe &p)
{
    if (!b.startsWith("\x89PNG\r\n\x1a\n", 8, at) || b.be32(at + 8) != 13 || !b.startsWith("IHDR", 4, at + 12))
        return false;
    p.width = b.be32(at + 16);
    p.height = b.be32(at + 20);
    const int depth = b.u8(at + 24);
    p.format = "png";
    p.pixelBytes = depth == 16 ? 8 : 4;
    p.fixedBytes = p.width * 16;
    return sane(p.width, p.height);
}

// The frame header and the first scan's header: a progressive frame, or a
// first scan without every component, makes the decoder keep every
// coefficient of the picture (2 bytes a sample of every component at the
// stored size) whatever the scale.
bool probeJpeg(const Header &b, Probe &p)
{
    if (!b.startsWith("\xff\xd8\xff", 3))
        return false;
    qint64 i = 2;
    bool frame = false;
    bool progressive = false;
    int comps = 0;
    int hs[4] = {}, vs[4] = {};
    while (b.has(i, 2)) {
        if (b.u8(i) != 0xff)
            return false;
        const int m = b.u8(i + 1);
        if (m == 0xff) {
            ++i;
            continue;
        }
        i += 2;
        if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7))
            continue;
        const qint64 len = b.be16(i);
        if (m == 0xd9 || len < 2 || !b.has(i, len))
            return false;
        const bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
        if (sof) {
            // Lossless and hierarchical frames are not decoded here.
            if (frame || m == 0xc3 || m == 0xcb || (m >= 0xc5 && m <= 0xc7) || m >= 0xcd)
                return false;
            frame = true;
            progressive = m == 0xc2 || m == 0xca;
            p.height = b.be16(i + 3);
            p.width = b.be16(i + 5);
            comps = b.u8(i + 7);
            if (comps < 1 || comps > 4 || len < 8 + 3 * comps)
                return false;
            for (int c = 0; c < comps; ++c) {
                const int hv = b.u8(i + 8 + 3 * c + 1);
                hs[c] = hv >> 4;
                vs[c] = hv & 15;
                if (hs[c] < 1 || hs[c] > 4 || vs[c] < 1 || vs[c] > 4)
                    return false;
            }
        } else if (m == 0xda) {
            if (!frame || !sane(p.width, p.height))
                return false;
            const int inScan = b.u8(i + 2);
            p.format = "jpeg";
            p.scalesNatively = true;
            p.components = comps;
            p.pixelBytes = 4;
            const int hmax = *std::max_element(hs, hs + comps);
            const int vmax = *std::max_element(vs, vs + comps);
            // Row and MCU buffers of a one-scan decode.
            p.fixedBytes = p.width * comps * 16;
            if (progressive || inScan < comps) {
                for (int c = 0; c < comps; ++c) {
                    const qint64 cw = (p.width * hs[c] + hmax - 1) / hmax;
                    const qint64 ch = (p.height * vs[c] + vmax - 1) / vmax;
                    const qint64 bw = ((cw + 7) / 8 + hs[c] - 1) / hs[c] * hs[c];
                    const qint64 bh = ((ch + 7) / 8 + vs[c] - 1) / vs[c] * vs[c];
                    p.fixedBytes += bw * bh * 64 * 2;
                }
            }
            return true;
        }
        i += len;
    }
    return false;
}

bool probeBmp(const Header &b, qint64 at, Probe &p)
{
    if (!b.startsWith("BM", 2, at))
        return false;
    const qint64 dib = b.le32(at + 14);
    if (dib == 12) {
        p.width = b.le16(at + 18);
        p.height = b.le16(at + 20);
    } else if (dib >= 40) {
        p.width = b.le32s(at + 18);
        // A negative height is a picture stored top down.
        p.height = std::llabs(b.le32s(at + 22));
    } else {
        return false;
    }
    p.format = "bmp";
    p.fixedBytes = p.width * 8;
    return sane(p.width, p.height);
}

bool probePnm(const Header &b, Probe &p)
{
    const int kind = b.u8(1) - '0';
    if (b.u8(0) != 'P' || kind < 1 || kind > 6)
        return false;
    qint64 values[3] = {};
    const int wanted = kind == 1 || kind == 4 ? 2 : 3;
    qint64 i = 2;
    for (int v = 0; v < wanted; ++v) {
        for (;;) {
            const int c = b.u8(i);
            if (c == '#') {
                while (b.u8(i) >= 0 && b.u8(i) != '\n')
                    ++i;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i;
            } else {
                break;
            }
        }
        if (b.u8(i) < '0' || b.u8(i) > '9')
            return false;
        while (b.u8(i) >= '0' && b.u8(i) <= '9' && values[v] < 0x7fffffff)
            values[v] = values[v] * 10 + (b.u8(i++) - '0');
    }
    p.format = kind == 1 || kind == 4 ? "pbm" : kind == 2 || kind == 5 ? "pgm" : "ppm";
    p.width = values[0];
    p.height = values[1];
    p.fixedBytes = p.width * 8;
    return sane(p.width, p.height);
}

// The logical screen and the first image: the decoder fills a picture of
// the screen (grown to the image when that is larger) and may keep as large
// a copy to restore frames.
bool probeGif(const Header &b, Probe &p)
{
    if (!b.startsWith("GIF87a", 6) && !b.startsWith("GIF89a", 6))
        return false;
    qint64 w = b.le16(6), h = b.le16(8);
    const int flags = b.u8(10);
    qint64 i = 13 + ((flags & 0x80) ? 3 * (qint64(2) << (flags & 7)) : 0);
    while (b.has(i, 1)) {
        const int block = b.u8(i);
        if (block == 0x21) {
            i += 2;
            while (b.u8(i) > 0)
                i += b.u8(i) + 1;
            if (b.u8(i) != 0)
                return false;
            ++i;
        } else if (block == 0x2c) {
            const qint64 left = b.le16(i + 1), top = b.le16(i + 3);
            const qint64 fw = b.le16(i + 5), fh = b.le16(i + 7);
            if (fh <= 0 || fw <= 0)
                return false;
            p.format = "gif";
            p.width = qMax(w, left + fw);
            p.height = qMax(h, top + fh);
            p.fixedBytes = p.width * p.height * 4 + 64 * 1024;
            return sane(p.width, p.height);
        } else {
            return false;
        }
    }
    return false;
}

// The first directory entry, the one the reader decodes: an embedded PNG by
// its IHDR, a bitmap by its own header, each taken at the larger of that
// and the entry's size, with the mask and a converted copy.
bool probeIcon(const Header &b, Probe &p)
{
    const qint64 type = b.le16(2);
    if (b.le16(0) != 0 || (type != 1 && type != 2) || b.le16(4) < 1 || !b.has(6, 16))
        return false;
    const qint64 ew = b.u8(6) ? b.u8(6) : 256, eh = b.u8(7) ? b.u8(7) : 256;
    const qint64 at = b.le32(18);
    Probe inner;
    qint64 w = 0, h = 0;
    if (probePng(b, at, inner)) {
        w = inner.width;
        h = inner.height;
        p.fixedBytes = w * h * inner.pixelBytes;
    } else if (b.has(at, 16) && b.le32(at) >= 12) {
        // The bitmap's header counts its AND mask: twice the picture's height.
        w = std::llabs(b.le32s(at + 4));
        h = (std::llabs(b.le32s(at + 8)) + 1) / 2;
    } else {
        return false;
    }
    p.format = type == 1 ? "ico" : "cur";
    p.width = qMax(w, ew);
    p.height = qMax(h, eh);
    p.pixelBytes = 9;
    return sane(p.width, p.height);
}

// "/* XPM */" and the values line: width, height, colours, characters per
// pixel.
bool probeXpm(const Header &b, Probe &p)
{
    if (!b.startsWith("/* XPM", 6))
        return false;
    const QByteArray head = b.bytes().left(64 * 1024);
    const int brace = head.indexOf('{');
    const int quote = brace < 0 ? -1 : head.indexOf('"', brace);
    const int end = quote < 0 ? -1 : head.indexOf('"', quote + 1);
    if (end < 0)
        return false;
    const QList<QByteArray> values = head.mid(quote + 1, end - quote - 1).simplified().split(' ');
    if (values.size() < 4)
        return false;
    const qint64 colours = values.at(2).toLongLong();
    const qint64 cpp = values.at(3).toLongLong();
    if (colours < 1 || cpp < 1 || cpp > 15)
        return false;
    p.format = "xpm";
    p.width = values.at(0).toLongLong();
    p.height = values.at(1).toLongLong();
    p.fixedBytes = qMin<qint64>(colours, 0x7fffffff) * (cpp + 128);
    return sane(p.width, p.height);
}

// The reader's header: lines up to the first starting with "#" give the
// width, the line after it the height, each below 32 768.
bool probeXbm(const Header &b, Probe &p)
{
    const QByteArray head = b.bytes().left(64 * 1024);
    const QByteArray trimmed = head.trimmed();
    if (!trimmed.startsWith("#define") && !trimmed.startsWith("/*"))
        return false;
    const QList<QByteArray> lines = head.split('\n');
    int at = 0;
    while (at < lines.size() && !lines.at(at).startsWith('#'))
        ++at;
    static const QRegularExpression define(QStringLiteral("^#define[ \t]+[a-zA-Z0-9._]+[ \t]+([0-9]+)"));
    qint64 sides[2] = {};
    for (int k = 0; k < 2; ++k, ++at) {
        if (at >= lines.size())
            return false;
        const QRegularExpressionMatch m = define.match(QString::fromLatin1(lines.at(at)));
        if (!m.hasMatch())
            return false;
        sides[k] = m.captured(1).left(9).toLongLong();
    }
    if (sides[0] < 1 || sides[0] > 32767 || sides[1] < 1 || sides[1] > 32767)
        return false;
    p.format = "xbm";
    p.width = sides[0];
    p.height = sides[1];
    p.pixelBytes = 0;
    p.fixedBytes = (p.width + 31) / 32 * 4 * p.height;
    return true;
}

// The scans of a JPEG: its SOS markers, found by walking the marker
// segments and, after each scan's header, its entropy-coded bytes (where a
// 0xff is followed by 0 or a restart marker). Counting stops past `cap`.
int jpegScans(const QByteArray &bytes, int cap)
{
    const Header b(bytes);
    const qint64 n = bytes.size();
    const uchar *d = reinterpret_cast<const uchar *>(bytes.constData());
    int scans = 0;
    qint64 i = 2;
    while (i + 1 < n && scans <= cap) {
        if (d[i] != 0xff) {
            ++i;   // stray bytes between segments: passed over as libjpeg does
            continue;
        }
        const int m = d[i + 1];
        if (m == 0xff) {
            ++i;
            continue;
        }
        i += 2;
        if (m == 0xd9)
            break;
        if (m == 0x01 || m == 0xd8 || (m >= 0xd0 && m <= 0xd7) || m == 0x00)
            continue;
        const qint64 len = b.be16(i);
        if (len < 2)
            break;
        i += len;
        if (m != 0xda)
            continue;
        ++scans;
        while (i + 1 < n) {
            const uchar *ff = static_cast<const uchar *>(std::memchr(d + i, 0xff, size_t(n - i)));
            if (!ff)
                return scans;
            i = ff - d;
            if (i + 1 >= n)
                return scans;
            const int next = d[i + 1];
            if (next == 0 || (next >= 0xd0 && next <= 0xd7) || next == 0xff) {
                i += next == 0xff ? 1 : 2;
                continue;
            }
            break;
        }
    }
    return scans;
}

} // namespace

PictureDecoder::Measure PictureDecoder::measure(const QByteArray &bytes, const QSize &target, Qt::AspectRatioMode mode)
{
    Measure m;
    const Header b(bytes);
    Probe p;
    const bool known = probePng(b, 0, p) || probeJpeg(b, p) || probeBmp(b, 0, p) || probeGif(b, p)
                       || probeIcon(b, p) || probeXpm(b, p) || probePnm(b, p) || probeXbm(b, p);
    if (p.format.isEmpty())
        return m;   // none of the measured formats: no decoder sees it
    m.format = p.format;
    if (!known || !sane(p.width, p.height))
        return m;
    if (m.format == "jpeg")
        m.scans = jpegScans(bytes, maxJpegScans);
    m.size = QSize(int(qMin<qint64>(p.width, INT_MAX)), int(qMin<qint64>(p.height, INT_MAX)));
    qint64 outW = p.width, outH = p.height;
    if (target.isValid() && !target.isEmpty()) {
        const QSize scaled = m.size.scaled(target, mode);
        if (scaled.width() < p.width && scaled.height() < p.height && !scaled.isEmpty()) {
            m.scaledSize = scaled;
            if (p.scalesNatively) {
                // libjpeg decodes at 1/8 .. 8/8 as the reader asks, then the
                // reader scales that to the size.
                const double f = qMin(double(p.width) / scaled.width(), double(p.height) / scaled.height());
                const qint64 num = qBound<qint64>(1, qint64(std::ceil(8 / f)), 8);
                outW = (p.width * num + 7) / 8;
                outH = (p.height * num + 7) / 8;
                p.fixedBytes += qint64(scaled.width()) * scaled.height() * 8;
            }
        }
    }
    if (outW > 0x7fffffff / qMax<qint64>(1, outH))
        return m;   // no decoder makes a picture of this many pixels
    m.decodeBytes = p.fixedBytes + outW * outH * p.pixelBytes;
    return m;
}

QImage PictureDecoder::decodeHere(const QByteArray &bytes, const QSize &target, Qt::AspectRatioMode mode)
{
    const Measure m = measure(bytes, target, mode);
    if (!m.fits())
        return QImage();
    const int units = int(qBound<qint64>(1, (m.decodeBytes + mib - 1) / mib, maxDecodeBytes / mib));
    budget().acquire(units);
    QImage image;
    {
        QBuffer buffer;
        buffer.setData(m.format == "png" ? drawnPngChunks(bytes) : bytes);
        buffer.open(QIODevice::ReadOnly);
        // Only the measured format's reader: no other is asked whether it
        // can read the bytes (some decode everything to answer).
        QImageReader reader(&buffer, m.format);
        reader.setAutoDetectImageFormat(false);
        if (m.scaledSize.isValid() && m.format == "jpeg")
            reader.setScaledSize(m.scaledSize);
        if (buffer.size() == 0 || !reader.read(&image))
            image = QImage();
    }
    budget().release(units);
    if (image.isNull() || !target.isValid() || target.isEmpty())
        return image;
    // Scaled by the decoded picture's own proportions, never the header's.
    const QSize scaled = image.size().scaled(target, mode);
    if (!scaled.isEmpty() && scaled.width() < image.width() && scaled.height() < image.height())
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return image;
}

QByteArray PictureDecoder::drawnPngChunks(const QByteArray &bytes)
{
    const Header b(bytes);
    if (!b.startsWith("\x89PNG\r\n\x1a\n", 8))
        return QByteArray();
    QByteArray out = bytes.left(8);
    qint64 at = 8;
    while (b.has(at, 12)) {
        const qint64 length = b.be32(at);
        if (length > 0x7fffffff || !b.has(at, 12 + length))
            break;   // cut short: the decoder reads what there is
        const QByteArray type = bytes.mid(int(at + 4), 4);
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND")
            out += bytes.mid(int(at), int(12 + length));
        at += 12 + length;
        if (type == "IEND")
            break;
    }
    return out.size() > 8 ? out : QByteArray();
}

QByteArray PictureDecoder::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || (!file.isSequential() && file.size() > maxFileBytes))
        return QByteArray();
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = file.read(qMin<qint64>(1024 * 1024, maxFileBytes + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        bytes += piece;
        if (bytes.size() > maxFileBytes)
            return QByteArray();
    }
    return bytes;
}
