// kivo-icons DIR: draws the program's own state, platform and storage icons
// and the wait animation into DIR (the resources' image folder), as 32-pixel
// PNGs and one animated GIF. The files are kept in the repository; run this
// again after changing a drawing.
#include "GifWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

#include <functional>

namespace {

constexpr int kSide = 32;

// A new QImage holds undefined pixels, so it must be filled before anything is drawn. The drawings
// below use its coordinates, 0 to 32 on both axes.
QImage canvas()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void drawOk(QPainter &p)
{
    p.setPen(QPen(QColor("#2e9d3a"), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The round caps reach 2.5 units past the end points, so the stroke spans x from 3.5 to 28.5
    // and is not cut off at the edge.
    p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
}

void drawLightning(QPainter &p)
{
    p.setPen(QPen(QColor("#b26a00"), 1.5));
    p.setBrush(QColor("#ffc107"));
    p.drawPolygon(QPolygonF({QPointF(19, 2), QPointF(7, 18), QPointF(15, 18), QPointF(12, 30),
                             QPointF(25, 12), QPointF(17, 12), QPointF(21, 2)}));
}

void drawNet(QPainter &p)
{
    p.setPen(QPen(QColor("#1f5fa8"), 2));
    p.setBrush(QColor("#9cc7f0"));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    // With no brush the inner ellipse is a mere outline over the filled disc.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 3, 12, 26));
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    // At y = 9 the circle around (16, 16) with radius 13 spans about x 5 to 27, so a line from 6
    // to 26 ends just inside its rim. The line at y = 23 mirrors it.
    p.drawLine(QPointF(6, 9), QPointF(26, 9));
    p.drawLine(QPointF(6, 23), QPointF(26, 23));
}

void drawAlert(QPainter &p)
{
    p.setPen(QPen(QColor("#a31515"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor("#ef5350"));
    p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)}));
    // Without a pen the white mark keeps its exact width of 3 units; the red outline pen would
    // widen and colour it.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(14.5, 10, 3, 10), 1.5, 1.5);
    p.drawEllipse(QRectF(14.3, 22, 3.4, 3.4));
}

void drawWait(QPainter &p)
{
    p.setPen(QPen(QColor("#8a5a00"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor("#ffd54f"));
    p.drawPolygon(QPolygonF({QPointF(8, 4), QPointF(24, 4), QPointF(16, 16)}));
    p.drawPolygon(QPolygonF({QPointF(16, 16), QPointF(24, 28), QPointF(8, 28)}));
    p.drawLine(QPointF(6, 4), QPointF(26, 4));
    p.drawLine(QPointF(6, 28), QPointF(26, 28));
}

// Three circles and a rectangle overlap to form the shape. simplified() merges them into one
// outline, so the pen follows only the outer edge, and the winding rule keeps overlapping areas
// filled where the odd-even rule would leave holes.
void drawCloud(QPainter &p, const QColor &fill, const QColor &line)
{
    QPainterPath cloud;
    cloud.setFillRule(Qt::WindingFill);
    cloud.addEllipse(QRectF(4, 13, 12, 12));
    cloud.addEllipse(QRectF(10, 7, 14, 14));
    cloud.addEllipse(QRectF(17, 12, 12, 12));
    cloud.addRect(QRectF(10, 17, 13, 8));
    p.setPen(QPen(line, 1.5));
    p.setBrush(fill);
    p.drawPath(cloud.simplified());
}

void drawTriangleDrive(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#34a853"));
    p.drawPolygon(QPolygonF({QPointF(11, 4), QPointF(17, 4), QPointF(8, 20), QPointF(4, 14)}));
    p.setBrush(QColor("#fbbc05"));
    // The corner at (14, 8) lies just inside the green shape, whose edge is at x = 14.75 there.
    // The two overlap without a gap, and yellow, painted second, is on top.
    p.drawPolygon(QPolygonF({QPointF(17, 4), QPointF(28, 22), QPointF(22, 22), QPointF(14, 8)}));
    p.setBrush(QColor("#4285f4"));
    p.drawPolygon(QPolygonF({QPointF(8, 22), QPointF(28, 22), QPointF(25, 28), QPointF(4, 28)}));
}

// The panes leave a gap of 2 units, from 15 to 17 on both axes, that stays transparent.
void drawWindows(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1e88e5"));
    p.drawRect(QRectF(4, 5, 11, 10));
    p.drawRect(QRectF(17, 4, 12, 11));
    p.drawRect(QRectF(4, 17, 11, 10));
    p.drawRect(QRectF(17, 17, 12, 11));
}

// Later ellipses cover earlier ones, so the order matters: the dark body first, then the white
// front, then the yellow parts. The black pen stays set and outlines them all.
void drawLinux(QPainter &p)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor("#222222"));
    p.drawEllipse(QRectF(7, 3, 18, 26));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 11, 12, 16));
    p.setBrush(QColor("#f9a825"));
    p.drawEllipse(QRectF(13, 8, 6, 4));
    p.drawEllipse(QRectF(5, 25, 9, 5));
    p.drawEllipse(QRectF(18, 25, 9, 5));
}

void drawAndroid(QPainter &p)
{
    const QColor green("#3ddc84");
    p.setPen(QPen(green, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 6), QPointF(12, 10));
    p.drawLine(QPointF(22, 6), QPointF(20, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    // Angles count in sixteenths of a degree, so this is the upper half of the ellipse, flat at y
    // = 16. The body starts at 17, which leaves a thin gap between them.
    p.drawChord(QRectF(6, 8, 20, 16), 0, 180 * 16);
    p.drawRoundedRect(QRectF(6, 17, 20, 11), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(11, 12, 2.5, 2.5));
    p.drawEllipse(QRectF(18.5, 12, 2.5, 2.5));
}

void drawMac(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#777777"));
    QPainterPath apple;
    apple.setFillRule(Qt::WindingFill);
    apple.addEllipse(QRectF(5, 9, 12, 19));
    apple.addEllipse(QRectF(15, 9, 12, 19));
    p.drawPath(apple.simplified());
    p.setBrush(Qt::transparent);
    // Clear mode erases what the ellipse covers, whatever the brush, and so cuts a piece out of
    // the right side. It needs an image with an alpha channel, as canvas() makes.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QRectF(23, 13, 8, 8));
    // Normal mode must be back before the green ellipse, which would otherwise erase as well.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(QColor("#4caf50"));
    p.drawEllipse(QRectF(15, 2, 5, 7));
}

// Runs one drawing on a fresh canvas and saves it below root. A failure is reported on err and
// returned, so the caller can go on with the next icon.
bool savePng(const QDir &root, const QString &path, const std::function<void(QPainter &)> &draw,
             QTextStream &err)
{
    QImage image = canvas();
    {
        // The block ends the painter before the image is saved; an image should not be used
        // elsewhere while a painter is active on it.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    const QString file = root.filePath(path);
    // Makes subfolders such as "img/storage". Its result is not needed, since save fails when the
    // folder is not there.
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!image.save(file, "PNG")) {
        err << "kivo-icons: cannot write " << file << '\n';
        return false;
    }
    return true;
}

// Eight dots on a ring, the bright one going round.
bool saveProgressGif(const QDir &root, QTextStream &err)
{
    constexpr int side = 40;
    constexpr int frames = 8;
    // All entries start white. Index 0 is the one passed to the writer as transparent, and those
    // from 9 up are not used.
    QVector<QRgb> palette(256, qRgb(255, 255, 255));
    // Index 0 transparent; 1..8 the shades from dim to bright.
    for (int i = 1; i <= 8; ++i) {
        // The shade falls from 210 at index 1 to 56 at index 8, so the colours run from (125, 155,
        // 210) to (48, 78, 56).
        const int shade = 210 - (i - 1) * 22;
        palette[i] = qRgb(shade / 2 + 20, shade / 2 + 50, shade);
    }
    QList<QImage> images;
    for (int f = 0; f < frames; ++f) {
        QImage frame(side, side, QImage::Format_Indexed8);
        frame.setColorTable(palette);
        frame.fill(0);
        for (int d = 0; d < frames; ++d) {
            const double angle = 2 * M_PI * d / frames;
            // The ring has radius 13 around the centre (20, 20). With the largest dot radius of
            // 4.5 the drawing spans 2.5 to 37.5 and fits the 40 pixels.
            const double cx = side / 2.0 + 13 * std::cos(angle);
            const double cy = side / 2.0 + 13 * std::sin(angle);
            // Adding frames keeps the left side from going negative, where % would give a negative
            // result: frame 2 and dot 3 give (2 - 3 + 8) % 8 = 7, the oldest dot.
            const int age = (f - d + frames) % frames; // 0 is the bright dot
            // Ages 0 to 7 become indexes 8 to 1, so a dot never gets the transparent index 0. The
            // radius shrinks with age too, from 4.5 to 2.75.
            const int index = 8 - age;
            const double r = 4.5 - age * 0.25;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // The distance is taken from the pixel's centre, hence the half. Pixels are
                    // either in or out, as an indexed image has no blended edges.
                    const double dx = x + 0.5 - cx;
                    const double dy = y + 0.5 - cy;
                    if (dx * dx + dy * dy <= r * r)
                        frame.setPixel(x, y, uint(index));
                }
            }
        }
        images << frame;
    }
    // Eight frames of 8 hundredths of a second make one round last 0.64 seconds.
    const QByteArray gif = GifWriter::write(images, palette, 8, 0);
    QFile file(root.filePath(QStringLiteral("img/progress.gif")));
    // A short write, as on a full disk, counts as a failure just like a file that cannot be
    // opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(gif) != gif.size()) {
        err << "kivo-icons: cannot write " << file.fileName() << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is read when QGuiApplication is constructed, so it must be set before.
    // "offscreen" lets the tool run without a display, and a platform already chosen in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    const char usage[] = "usage: kivo-icons DIR\n"
                         "  draws the program's state, platform and storage icons and the wait\n"
                         "  animation into DIR (kept in resources/style/img)\n";
    if (args.size() == 2 && (args.at(1) == QLatin1String("--help") || args.at(1) == QLatin1String("-h"))) {
        QTextStream(stdout) << usage;
        return 0;
    }
    // An option is never a folder name: "--hlep" must not become a folder.
    if (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-'))) {
        // The extra line appears only when the single argument starts with a dash; a wrong number
        // of arguments gets the usage text alone.
        if (args.size() == 2)
            err << "kivo-icons: unknown option " << args.at(1) << '\n';
        err << usage;
        return 2;
    }
    const QDir root(args.at(1));
    bool ok = true;
    // Unlike &&, &= still makes each call after a failure, so one run writes every file it can and
    // reports each that failed.
    ok &= savePng(root, QStringLiteral("ctrl/ok.png"), drawOk, err);
    ok &= savePng(root, QStringLiteral("ctrl/lightning.png"), drawLightning, err);
    ok &= savePng(root, QStringLiteral("img/net.png"), drawNet, err);
    ok &= savePng(root, QStringLiteral("img/alert.png"), drawAlert, err);
    ok &= savePng(root, QStringLiteral("img/wait.png"), drawWait, err);
    ok &= savePng(root, QStringLiteral("img/storage/yandexDisk.png"),
                  [](QPainter &p) { drawCloud(p, QColor("#ffcc00"), QColor("#c62828")); }, err);
    ok &= savePng(root, QStringLiteral("img/storage/googleDrive.png"), drawTriangleDrive, err);
    ok &= savePng(root, QStringLiteral("os/windows.png"), drawWindows, err);
    ok &= savePng(root, QStringLiteral("os/linux.png"), drawLinux, err);
    ok &= savePng(root, QStringLiteral("os/android.png"), drawAndroid, err);
    ok &= savePng(root, QStringLiteral("os/mac.png"), drawMac, err);
    // Must come after the icons: saveProgressGif makes no folder itself and relies on "img", which
    // savePng has made by now.
    ok &= saveProgressGif(root, err);
    return ok ? 0 : 1;
}
