#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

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

    struct Measure {
        QByteArray format;       // the Qt reader's format; empty for bytes of no measured format
        QSize size;              // the stored picture's size
        QSize scaledSize;        // what the reader decodes to; invalid: the whole picture
        qint64 decodeBytes = -1; // what decoding allocates; -1 when the header is unusable
        bool fits() const { return !format.isEmpty() && decodeBytes >= 0 && decodeBytes <= maxDecodeBytes; }
    };

    // PNG, JPEG, BMP, PBM/PGM/PPM, GIF, ICO/CUR, XPM and XBM, read from their
    // headers. The picture is to be decoded to cover `target` as QSize::scaled
    // does with `mode`, never larger than stored; an invalid target asks for
    // the whole picture.
    static Measure measure(const QByteArray &bytes, const QSize &target = QSize(),
                           Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
    // The picture at the measured scaled size (or whole), decoded by its
    // format's reader alone; null when it does not fit or cannot be read.
    static QImage decode(const QByteArray &bytes, const QSize &target = QSize(),
                         Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
    // The file's bytes; empty when unreadable or larger than maxFileBytes.
    static QByteArray readFile(const QString &path);
};
