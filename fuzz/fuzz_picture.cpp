// The picture measure and decode that every upload reaches without a login:
// bytes in, a picture within the decode bound or none out, never a crash,
// and (libFuzzer's time and memory limits) never a decode past its bound.
#include "PictureDecoder.h"

#include <QCoreApplication>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The readers that are plugins (JPEG, GIF, ICO) need the application.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    for (const auto &ask : {std::make_pair(QSize(94, 94), Qt::KeepAspectRatio),
                            std::make_pair(QSize(48, 48), Qt::KeepAspectRatioByExpanding)}) {
        const PictureDecoder::Measure m = PictureDecoder::measure(bytes, ask.first, ask.second);
        if (!m.fits())
            continue;
        const QImage image = PictureDecoder::decodeHere(bytes, ask.first, ask.second);
        if (!image.isNull() && qint64(image.width()) * image.height() * 4 > PictureDecoder::maxDecodeBytes)
            std::abort();
    }
    PictureDecoder::drawnPngChunks(bytes);
    return 0;
}
