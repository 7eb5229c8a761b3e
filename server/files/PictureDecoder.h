#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

// Pictures are measured from their headers before any decoder sees them: the
// format by the bytes alone (never by the name) and the bytes its decoder
// will allocate for the stored format at the size asked for. Only the
// measured format's reader ever runs, and only within maxDecodeBytes.
class PictureDecoder
{
public:
    // What one decode may allocate; the decodes of every thread together
    // hold at most this much at a time.
    static constexpr qint64 maxDecodeBytes = 64 * 1024 * 1024;
    // A larger file is not read for a preview.
    static constexpr qint64 maxFileBytes = 32 * 1024 * 1024;
    // A JPEG of more scans is not decoded: each scan is a pass over every
    // coefficient, and the bytes of a scan can be few.
    static constexpr int maxJpegScans = 100;
    // A decode runs in a child process (the helper beside the program) with
    // these limits: processor time, wall time and address space above what
    // the helper holds once started. Past them the child is ended and the
    // picture has no preview.
    static constexpr int maxDecodeCpuSeconds = 4;
    static constexpr int maxDecodeMs = 15000;
    static constexpr qint64 maxChildBytes = maxDecodeBytes + 96 * 1024 * 1024;
    static QString helperName() { return QStringLiteral("kivo-picture"); }
    // Tests shorten the limits of time.
    static void setDecodeLimits(int cpuSeconds, int wallMs);

    struct Measure {
        QByteArray format;       // the Qt reader's format; empty for bytes of no measured format
        QSize size;              // the stored picture's size
        QSize scaledSize;        // what the reader decodes to; invalid: the whole picture
        qint64 decodeBytes = -1; // what decoding allocates; -1 when the header is unusable
        int scans = 0;           // JPEG only: the scans of the file
        bool fits() const
        {
            return !format.isEmpty() && decodeBytes >= 0 && decodeBytes <= maxDecodeBytes && scans <= maxJpegScans;
        }
    };

    // PNG, JPEG, BMP, PBM/PGM/PPM, GIF, ICO/CUR, XPM and XBM, read from their
    // headers. The picture is to be decoded to cover `target` as QSize::scaled
    // does with `mode`, never larger than stored; an invalid target asks for
    // the whole picture.
    static Measure measure(const QByteArray &bytes, const QSize &target = QSize(),
                           Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
    // Why a measured picture is not decoded; empty when it fits.
    static QString refusal(const Measure &m);
    // The picture at the measured scaled size (or whole), decoded by its
    // format's reader alone; null when it does not fit or cannot be read.
    // The decode runs in the helper's child process within the limits above
    // (in this process when the helper cannot be found); `why` says what
    // ended a decode that gave no picture.
    static QImage decode(const QByteArray &bytes, const QSize &target = QSize(),
                         Qt::AspectRatioMode mode = Qt::KeepAspectRatio, QString *why = nullptr);
    // The same decode in this process, with no limit of time: the helper's
    // own work, and what the fuzz target drives.
    static QImage decodeHere(const QByteArray &bytes, const QSize &target = QSize(),
                             Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
    // A PNG's bytes with only what a decoder draws: IHDR, PLTE, tRNS, IDAT
    // and IEND (text, profiles and unknown chunks left out, so that none is
    // inflated); empty without any whole chunk.
    static QByteArray drawnPngChunks(const QByteArray &bytes);
    // Ends the running decodes' children and gives no picture to any decode
    // from now on: the program stops.
    static void abandonAll();
    static bool abandoned();
    // The helper program, beside the running one; empty when missing.
    static QString helperPath();
    // The file's bytes; empty when unreadable or larger than maxFileBytes.
    static QByteArray readFile(const QString &path);
};
