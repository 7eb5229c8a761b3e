#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QVector>

// Writes a looping animated GIF of same-sized frames over one colour table
// of at most 256 colours. The image data stays valid LZW without building a
// string table: a clear code comes before the table could grow past 9 bits.
class GifWriter
{
public:
    // Frames of format Indexed8 that share `palette`; `delayCs` per frame in
    // hundredths of a second; colour index `transparent` (or -1).
    static QByteArray write(const QList<QImage> &frames, const QVector<QRgb> &palette, int delayCs,
                            int transparent);
};
