// kivo-bench-pictures [--width W] [--height H] [--quality Q] [--runs N]: makes
// a progressive JPEG photo of W x H (default 4600 x 3450, quality 95: about
// 12 MB of noisy colour), then decodes it to the 94-pixel preview N times
// (default 5) through the helper's child process (PictureDecoder::decode,
// every limit on) and N times in this process (decodeHere, the raw
// baseline), and prints the best and median time of each and their ratio.
#include "PictureDecoder.h"
#include "ToolArgs.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

// The generator has a fixed seed, so the same width, height and quality give the same pixels on
// each run and timings can be compared. An empty array means the JPEG could not be written; main
// tests for that.
QByteArray photo(int width, int height, int quality)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(62);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 keeps one 32-bit QRgb per pixel, which is what lets a scan line be filled
        // as a plain array.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 v = random.generate();
            // Each channel is a slow gradient plus noise of 0 to 63, taken from separate bits of
            // one random number (the shift binds before the mask). The & 255 wraps the sum: at x =
            // 1400 with noise 60, red is 200 + 60 = 260, stored as 4.
            line[x] = qRgb((x / 7 + int(v & 63)) & 255, (y / 5 + int(v >> 8 & 63)) & 255,
                           ((x + y) / 9 + int(v >> 16 & 63)) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(true);
    return writer.write(image) ? bytes : QByteArray();
}

// Milliseconds; -1 in both fields marks a decode that gave a null picture.
struct Times {
    double best = 0;
    double median = 0;
};

// Needs runs of at least 1, because front() of an empty vector is undefined. The first null result
// ends the whole measurement.
template <class F>
Times measure(int runs, F decode)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        // The temporary picture is destroyed at the end of this condition, so its release is
        // inside the measured time.
        if (decode().isNull())
            return Times{-1, -1};
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // After the sort the middle element is the median: index 2 of 5 runs. For an even count it is
    // the upper of the two middle ones, also index 2 of 4.
    return Times{ms.front(), ms[ms.size() / 2]};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A picture's preview in the helper's child against this process."));
    parser.addHelpOption();
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("photo width"), QStringLiteral("W"), QStringLiteral("4600"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("photo height"), QStringLiteral("H"), QStringLiteral("3450"));
    const QCommandLineOption quality(QStringLiteral("quality"), QStringLiteral("JPEG quality"), QStringLiteral("Q"), QStringLiteral("95"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("decodes of each kind"), QStringLiteral("N"), QStringLiteral("5"));
    parser.addOptions({width, height, quality, runs});
    ToolArgs::process(parser, app);
    const int n = int(ToolArgs::integer(parser, QStringLiteral("runs"), 1, 100));
    const int w = int(ToolArgs::integer(parser, QStringLiteral("width"), 1, 20000));
    const int h = int(ToolArgs::integer(parser, QStringLiteral("height"), 1, 20000));
    const int q = int(ToolArgs::integer(parser, QStringLiteral("quality"), 1, 100));
    // Checked before the photo is made, so a missing helper is reported without waiting for the
    // encoding.
    if (PictureDecoder::helperPath().isEmpty()) {
        out << "kivo-bench-pictures: no " << PictureDecoder::helperName() << " beside this program\n";
        return 1;
    }
    const QByteArray bytes = photo(w, h, q);
    if (bytes.isEmpty()) {
        out << "kivo-bench-pictures: the photo could not be written\n";
        return 1;
    }
    const QSize side(94, 94);
    out << "progressive JPEG of " << w << " x " << h << ", " << bytes.size()
        << " bytes, to a preview of at most 94 x 94, " << n << " runs each\n";
    const Times child = measure(n, [&] { return PictureDecoder::decode(bytes, side); });
    const Times here = measure(n, [&] { return PictureDecoder::decodeHere(bytes, side); });
    // Elapsed times are not negative, so the sign alone tells failure, and the ratio below is not
    // built from -1.
    if (child.best < 0 || here.best < 0) {
        out << "kivo-bench-pictures: a decode gave no picture\n";
        return 1;
    }
    out << QStringLiteral("child process: best %1 ms, median %2 ms\n").arg(child.best, 0, 'f', 1).arg(child.median, 0, 'f', 1);
    out << QStringLiteral("this process:  best %1 ms, median %2 ms\n").arg(here.best, 0, 'f', 1).arg(here.median, 0, 'f', 1);
    // Above 1 the child process is slower: medians of 30 ms and 20 ms print 1.50.
    out << QStringLiteral("ratio (median): %1\n").arg(child.median / here.median, 0, 'f', 2);
    return 0;
}
