/*
 * Turns picture bytes into a QImage by way of a child process and a socket pair. decode measures
 * the bytes and refuses misfits before anything is started, then one poll loop both feeds the
 * child and collects its answer, which is checked in full before a pixel is copied. The limits and
 * the stop flag are atomics shared by the decodes of every thread: the flag and the wall limit are
 * read on each turn of the loop, while the processor limit is handed over when the child starts.
 * Once a child runs, success and failure alike pass through one close and one reap.
 */
#include "PictureDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// The decodes of this program run in children of the helper program: a
// decoder that loops, allocates without end or crashes costs the child, never
// this process. The child gets the bytes on its standard input and writes the
// picture on its standard output: "KP", width and height (32 bits, little
// endian), then the rows of 32-bit ARGB pixels.

namespace {

std::atomic<bool> abandonedAll{false};
std::atomic<int> cpuLimit{PictureDecoder::maxDecodeCpuSeconds};
std::atomic<int> wallLimit{PictureDecoder::maxDecodeMs};

void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// The child, ended and waited for.
void reap(pid_t pid, bool kill)
{
    if (kill)
        ::kill(pid, SIGKILL);
    // The status is not examined: a child that crashed shows by an answer that is too short or
    // missing.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void PictureDecoder::setDecodeLimits(int cpuSeconds, int wallMs)
{
    cpuLimit.store(cpuSeconds);
    wallLimit.store(wallMs);
}

void PictureDecoder::abandonAll()
{
    abandonedAll.store(true);
}

bool PictureDecoder::abandoned()
{
    return abandonedAll.load();
}

QString PictureDecoder::refusal(const Measure &m)
{
    if (m.fits())
        return QString();
    if (m.format.isEmpty())
        return QStringLiteral("no picture of a known format");
    if (m.scans > maxJpegScans)
        return QStringLiteral("more than %1 scans").arg(maxJpegScans);
    if (m.decodeBytes < 0)
        return QStringLiteral("its header cannot be read");
    // Only the size is left here: the other ways to fail fits() have returned above.
    return QStringLiteral("decoding it would take %1 bytes, more than %2").arg(m.decodeBytes).arg(maxDecodeBytes);
}

QString PictureDecoder::helperPath()
{
    // Returns before the static below is set, so a call made too early does not fix an empty path
    // for good.
    if (!QCoreApplication::instance())
        return QString();
    // Searched once per process; a missing helper is remembered as well.
    static const QString found = [] {
        // Beside the program; in a build tree the test programs sit in a
        // folder beside the one of the programs.
        const QDir here(QCoreApplication::applicationDirPath());
        for (const QString &candidate : {here.filePath(helperName()), here.filePath(QStringLiteral("../bin/") + helperName())}) {
            const QFileInfo info(candidate);
            if (info.isFile() && info.isExecutable())
                return info.canonicalFilePath();
        }
        return QString();
    }();
    return found;
}

QImage PictureDecoder::decode(const QByteArray &bytes, const QSize &target, Qt::AspectRatioMode mode, QString *why)
{
    const Measure m = measure(bytes, target, mode);
    if (!m.fits()) {
        say(why, refusal(m));
        return QImage();
    }
    if (abandoned()) {
        say(why, QStringLiteral("the program stops"));
        return QImage();
    }
    const QString helper = helperPath();
    if (helper.isEmpty()) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            qWarning("%s is not beside the program: pictures are decoded here, without limits of time",
                     qPrintable(helperName()));
        return decodeHere(bytes, target, mode);
    }

    // What the child may send: the picture at the size asked for.
    const QSize expected = m.scaledSize.isValid() ? m.scaledSize : m.size;
    // The header's 10 bytes and 4 per pixel, with the target's area added as slack. For a scaled
    // size of 94x47 and a target of 94x94 that is 10 + 4 * (4418 + 8836) = 53026 bytes.
    const qint64 room = 10 + 4 * (qint64(expected.width()) * expected.height()
                                  + (target.isValid() ? qint64(target.width()) * target.height() : 0));

    int pair[2];
    // Close-on-exec keeps both ends out of children that other threads start meanwhile; a stray
    // copy of the child's end would hold back the end of the stream. The dup2 copies on 0 and 1 do
    // not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        say(why, QStringLiteral("no socket for the decoder: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return QImage();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked mask and ignored signals would survive the exec, so the child starts with nothing
    // blocked and default actions.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray program = QFile::encodeName(helper);
    // Width and height go as 0 for an invalid target. The arrays must outlive the spawn, as argv
    // only points into them.
    const QByteArray args[] = {QByteArray::number(target.isValid() ? target.width() : 0),
                               QByteArray::number(target.isValid() ? target.height() : 0),
                               QByteArray::number(int(mode)), QByteArray::number(cpuLimit.load()),
                               QByteArray::number(maxChildBytes)};
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(args[0].constData()),
                    const_cast<char *>(args[1].constData()), const_cast<char *>(args[2].constData()),
                    const_cast<char *>(args[3].constData()), const_cast<char *>(args[4].constData()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    // Our copy of the child's end is closed by now; while it stayed open, recv would never report
    // the end of the stream.
    const int fd = pair[0];
    if (spawned != 0) {
        ::close(fd);
        // posix_spawn returns its error number, so the text comes from `spawned` and not from
        // errno.
        say(why, QStringLiteral("the decoder did not start: %1").arg(QString::fromLocal8Bit(std::strerror(spawned))));
        return QImage();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    bool writing = true;
    QByteArray answer;
    bool ended = false;   // the child closed its end
    QString failure;
    char chunk[64 * 1024];
    // Sending and receiving share one loop on a non-blocking socket: if each side waited to finish
    // writing while the other's buffer was full, both would hang.
    while (!ended) {
        if (abandoned()) {
            failure = QStringLiteral("the program stops");
            break;
        }
        if (clock.hasExpired(wallLimit.load())) {
            failure = QStringLiteral("not decoded within %1 ms").arg(wallLimit.load());
            break;
        }
        // POLLOUT is asked for only while bytes remain; afterwards the socket is nearly always
        // writable and poll would spin. The 50 ms timeout bounds how late a stop or the wall limit
        // is noticed.
        pollfd p{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 50) < 0 && errno != EINTR) {
            failure = QStringLiteral("poll failed");
            break;
        }
        if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            // MSG_NOSIGNAL makes a vanished child an error here instead of a SIGPIPE, whose
            // default action ends this program.
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                writing = false;   // the child has gone; its end shows below
            // Closing just the sending half gives the child the end of its input and leaves the
            // way open for its answer.
            if (sent == bytes.size()) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            for (;;) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    answer.append(chunk, int(n));
                    // Checked after each chunk, so a child that never stops writing costs at most
                    // `room` and one chunk of memory.
                    if (answer.size() > room) {
                        failure = QStringLiteral("the decoder sent more than the picture");
                        break;
                    }
                    continue;
                }
                // An empty socket or an interrupted call only leads back to poll; the end of the
                // stream or a real error ends the exchange.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    ended = true;
                break;
            }
            if (!failure.isEmpty())
                break;
        }
    }
    ::close(fd);
    // A child that closed its end without a failure is left to exit by itself; any other is killed
    // first, so that the wait cannot last.
    reap(pid, !ended || !failure.isEmpty());
    if (!failure.isEmpty()) {
        say(why, failure);
        return QImage();
    }
    if (answer.size() < 10 || !answer.startsWith("KP")) {
        say(why, QStringLiteral("the decoder gave no picture (it cannot be read, or it took more than %1 s of "
                                "processor time or %2 bytes)")
                     .arg(cpuLimit.load()).arg(maxChildBytes));
        return QImage();
    }
    const qint64 w = qFromLittleEndian<quint32>(answer.constData() + 2);
    const qint64 h = qFromLittleEndian<quint32>(answer.constData() + 6);
    // The bounds come before the product: at most 2^24 each, w * h * 4 stays within 2^50, while
    // full 32-bit values could overflow 64 bits. The exact length keeps the copy below inside the
    // answer; a 2x3 picture must be 10 + 24 = 34 bytes.
    if (w < 1 || h < 1 || w > (1 << 24) || h > (1 << 24) || answer.size() != 10 + w * h * 4) {
        say(why, QStringLiteral("the decoder's answer is broken"));
        return QImage();
    }
    QImage image(int(w), int(h), QImage::Format_ARGB32);
    if (image.isNull()) {
        say(why, QStringLiteral("no memory for the picture"));
        return QImage();
    }
    // Rows are packed in the answer, so row y starts at 10 + y * w * 4: for a width of 2, row 2
    // starts at byte 26.
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), answer.constData() + 10 + y * w * 4, size_t(w * 4));
    return image;
}
