#include "ExitCleanup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

int wakePipe[2] = {-1, -1};
std::atomic<int> caught{0};
QMutex foldersMutex;
QStringList folders;

void onSignal(int signalNumber)
{
    caught.store(signalNumber);
    const char byte = char(signalNumber);
    const ssize_t written = ::write(wakePipe[1], &byte, 1);
    (void)written;
}

// The state letter of /proc/<pid>/stat and its parent; false when gone.
bool processState(const QByteArray &pid, char *state, qint64 *parent)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (close < 0 || fields.size() < 2)
        return false;
    *state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    *parent = fields.at(1).toLongLong();
    return true;
}

QList<QByteArray> children()
{
    QList<QByteArray> list;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        char state = 0;
        qint64 parent = 0;
        if (number && processState(entry.toLatin1(), &state, &parent) && parent == self && state != 'Z')
            list << entry.toLatin1();
    }
    return list;
}

void watch()
{
    char byte = 0;
    while (::read(wakePipe[0], &byte, 1) != 1) {
    }
    const QList<QByteArray> running = children();
    for (const QByteArray &pid : running)
        ::kill(pid_t(pid.toLongLong()), SIGKILL);
    // Bounded: a child that does not go within 5 s is left to the system.
    for (int round = 0; round < 500; ++round) {
        bool left = false;
        for (const QByteArray &pid : running) {
            char state = 0;
            qint64 parent = 0;
            left = left || (processState(pid, &state, &parent) && state != 'Z');
        }
        if (!left)
            break;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    {
        QMutexLocker lock(&foldersMutex);
        for (const QString &folder : qAsConst(folders))
            QDir(folder).removeRecursively();
    }
    ::_exit(128 + int(byte));
}

// The main thread may return while the watcher works (a child it waited for
// was killed): it waits here for the watcher's exit, so that a stopped
// program always ends as stopped.
void waitForWatcher()
{
    if (caught.load() == 0)
        return;
    for (int round = 0; round < 6000; ++round) {
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(128 + caught.load());
}

} // namespace

void ExitCleanup::removeOnSignal(const QString &folder)
{
    {
        QMutexLocker lock(&foldersMutex);
        folders << folder;
    }
    install();
}

void ExitCleanup::install()
{
    static const bool installed = [] {
        if (::pipe2(wakePipe, O_CLOEXEC) != 0)
            return false;
        std::thread(watch).detach();
        std::atexit(waitForWatcher);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(s, &action, nullptr);
        return true;
    }();
    (void)installed;
}
