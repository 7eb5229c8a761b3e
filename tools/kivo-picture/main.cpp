#include "PictureDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

// kivo-picture WIDTH HEIGHT MODE CPUSECONDS BYTES: decodes the picture on
// standard input to cover WIDTH x HEIGHT (0 0: whole) as QSize::scaled does
// with the aspect mode MODE, and writes "KP", its width and height (32 bits,
// little endian) and its rows of 32-bit ARGB pixels on standard output. It
// runs at most CPUSECONDS of processor time and takes at most BYTES of
// address space above what it holds once started; past either the system
// ends it. Exit 1: no picture.
namespace {

void limit(int resource, rlim_t value)
{
    const rlimit r{value, value};
    ::setrlimit(resource, &r);
}

qint64 addressSpace()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

bool writeAll(const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(1, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6)
        return 2;
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int mode = std::atoi(argv[3]);
    const long cpu = std::atol(argv[4]);
    const long long bytes = std::atoll(argv[5]);
    if (width < 0 || height < 0 || mode < 0 || mode > 2 || cpu < 1 || bytes < 1)
        return 2;
    // The processor limit holds from the start: SIGXCPU ends the child.
    {
        const rlimit r{rlim_t(cpu), rlim_t(cpu + 1)};
        ::setrlimit(RLIMIT_CPU, &r);
    }
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_FSIZE, 0);

    QCoreApplication app(argc, argv);
    // The readers that are plugins are loaded before the address space is
    // bounded, so that the bound is what decoding takes.
    for (const char *format : {"jpeg", "gif", "ico"}) {
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QImageReader(&empty, format).canRead();
    }
    // Qt scales large pictures smoothly on its global thread pool: its
    // threads are made now, while their stacks may still be mapped, and kept.
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->setExpiryTimeout(-1);
        const int threads = pool->maxThreadCount();
        QSemaphore started, go;
        for (int i = 0; i < threads; ++i)
            pool->start([&started, &go] {
                started.release();
                go.acquire();
            });
        started.acquire(threads);
        go.release(threads);
    }
    QByteArray input;
    {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 1;
        for (;;) {
            const QByteArray piece = in.read(1024 * 1024);
            if (piece.isEmpty())
                break;
            input += piece;
            if (input.size() > PictureDecoder::maxFileBytes)
                return 1;
        }
    }
    const qint64 now = addressSpace();
    if (now > 0)
        limit(RLIMIT_AS, rlim_t(now + bytes));

    const QSize target = width > 0 && height > 0 ? QSize(width, height) : QSize();
    QImage image = PictureDecoder::decodeHere(input, target, Qt::AspectRatioMode(mode));
    input = QByteArray();
    if (image.isNull())
        return 1;
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return 1;
    char head[10] = {'K', 'P'};
    qToLittleEndian<quint32>(quint32(image.width()), head + 2);
    qToLittleEndian<quint32>(quint32(image.height()), head + 6);
    if (!writeAll(head, sizeof head))
        return 1;
    for (int y = 0; y < image.height(); ++y) {
        if (!writeAll(reinterpret_cast<const char *>(image.constScanLine(y)), qint64(image.width()) * 4))
            return 1;
    }
    return 0;
}
