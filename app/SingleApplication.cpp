/*
 * Lets one process own a small shared segment whose first byte is the whole protocol: '0' means
 * idle, anything else a request. The owner polls that byte once a second, raises its window and
 * writes '0' back, which the asking process reads as the answer. A later start calls
 * sendMessage(), then waitForAnswer(), and takeOver() when no answer came.
 */
#include "SingleApplication.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#if defined(Q_OS_UNIX) && !defined(QT_POSIX_IPC)
#include <QFile>
#include <sys/ipc.h>
#include <sys/shm.h>
#define KIVO_SYSV_SEGMENT 1
#endif

namespace {

constexpr int kPollInterval = 1000;

// Tests follow the hand-over through stderr.
bool traceUi()
{
    return qEnvironmentVariableIsSet("KIVO_TRACE_UI");
}

} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
{
    sharedMemory.setKey(key);
    // Attaching comes before creating: success proves that a segment exists already, so this
    // process becomes the asking side and starts no timer.
    if (sharedMemory.attach(QSharedMemory::ReadWrite)) {
        running = true;
        return;
    }
    running = false;
    if (!sharedMemory.create(1, QSharedMemory::ReadWrite))
        return;
    // The '0' must be there before the first timeout, because checkForMessage() takes any other
    // first byte, even a zero byte, for a request.
    writeIdle();
    startPolling();
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return running;
}

bool SingleApplication::sendMessage(const QString &message)
{
    if (!running)
        return false;
    QByteArray bytes("1");
    bytes += message.toUtf8();
    bytes += '\0';
    if (!sharedMemory.lock())
        return false;
    // A one-byte segment holds just the leading "1"; the text goes in only as far as the size
    // allows.
    const int size = qMin(sharedMemory.size(), bytes.size());
    std::memcpy(sharedMemory.data(), bytes.constData(), size_t(size));
    sharedMemory.unlock();
    return true;
}

bool SingleApplication::waitForAnswer(int msecs)
{
    if (!running || !sharedMemory.isAttached())
        return false;
    QElapsedTimer clock;
    clock.start();
    // The byte is read before the clock, so a wait of 0 ms still looks once. The owner polls every
    // 1000 ms, so a shorter wait can end before it had its turn.
    while (true) {
        char first = 0;
        if (sharedMemory.lock()) {
            if (sharedMemory.size() > 0)
                first = static_cast<const char *>(sharedMemory.constData())[0];
            sharedMemory.unlock();
        }
        if (first == '0') {
            if (traceUi())
                std::fprintf(stderr, "single instance: the running instance answered\n");
            return true;
        }
        if (clock.elapsed() >= msecs)
            return false;
        QThread::msleep(50);
    }
}

int SingleApplication::otherHolders() const
{
#ifdef KIVO_SYSV_SEGMENT
    // Qt keys its System V segment by ftok() of the native key file.
    const key_t key = ftok(QFile::encodeName(sharedMemory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return -1;
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return -1;
    struct shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) != 0)
        return -1;
    return int(info.shm_nattch) - 1;
#else
    // Elsewhere a segment ends with the last process that held it.
    return -1;
#endif
}

bool SingleApplication::takeOver()
{
    if (!sharedMemory.isAttached())
        return false;
    // An instance that still holds the segment (one started with "second", or
    // an owner too busy to answer) keeps it.
    if (otherHolders() > 0) {
        if (traceUi())
            std::fprintf(stderr, "single instance: no answer, but the segment is still held\n");
        return false;
    }
    // The old request is cleared before polling starts, else this instance would answer its own
    // message.
    running = false;
    writeIdle();
    startPolling();
    if (traceUi())
        std::fprintf(stderr, "single instance: took over the segment of an owner that does not answer\n");
    return true;
}

void SingleApplication::writeIdle()
{
    if (!sharedMemory.lock())
        return;
    if (sharedMemory.size() > 0)
        static_cast<char *>(sharedMemory.data())[0] = '0';
    sharedMemory.unlock();
}

void SingleApplication::startPolling()
{
    if (pollTimer)
        return;
    pollTimer = new QTimer(this);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(checkForMessage()));
    pollTimer->start(kPollInterval);
}

void SingleApplication::checkForMessage()
{
    if (!sharedMemory.lock())
        return;
    // The bytes are copied under the lock and examined after it, so the window work does not hold
    // up a process that wants to write.
    const QByteArray copy(static_cast<const char *>(sharedMemory.constData()), sharedMemory.size());
    sharedMemory.unlock();
    if (copy.isEmpty() || copy.at(0) == '0')
        return;

    const QWidgetList widgets = allWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == QLatin1String("MainWindow")) {
            widget->activateWindow();
            widget->showNormal();
            if (traceUi())
                std::fprintf(stderr, "single instance: raised MainWindow\n");
            break;
        }
    }
    // The answer is given even when no MainWindow was found. writeIdle() takes the lock itself, so
    // it must be free by now.
    writeIdle();
}
