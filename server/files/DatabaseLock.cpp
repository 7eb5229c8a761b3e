/*
 * Finds the process that locks a database by asking the system with F_GETLK, which sets no lock
 * itself. holder() probes one file; the other two methods repeat that over a project's databases
 * and over all project folders.
 */
#include "DatabaseLock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SQLite's lock bytes on POSIX: the pending byte, the reserved byte and the
// shared range that follow it, 1 GiB into the file.
constexpr off_t lockFirstByte = 0x40000000;
constexpr off_t lockBytes = 2 + 510;

} // namespace

qint64 DatabaseLock::holder(const QString &databasePath)
{
    // The system does not report this process's own locks, and closing the descriptor drops them,
    // so the probe is for databases this process does not have open itself.
    const int fd = ::open(QFile::encodeName(databasePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock = {};
    // A write lock conflicts with shared locks as well as exclusive ones, so asking about one
    // finds readers and writers.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockFirstByte;
    lock.l_len = lockBytes;
    qint64 pid = 0;
    // Some locks are reported without a positive process id; 1 then stands for an unnamed holder,
    // since 0 means unlocked.
    if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        pid = lock.l_pid > 0 ? lock.l_pid : 1;
    ::close(fd);
    return pid;
}

QStringList DatabaseLock::heldInProject(const QString &projectFolder)
{
    QStringList held;
    const QDir dir(projectFolder);
    for (const QString &name : projectDatabases()) {
        if (const qint64 pid = holder(dir.filePath(name)))
            held << QStringLiteral("%1 (process %2)").arg(name).arg(pid);
    }
    return held;
}

QStringList DatabaseLock::heldInApplication(const QString &applicationFolder)
{
    QStringList held;
    const QDir projects(QDir(applicationFolder).filePath(QStringLiteral("Project")));
    const QStringList names = projects.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        for (const QString &file : heldInProject(projects.filePath(name)))
            held << QStringLiteral("Project/%1/%2").arg(name, file);
    }
    return held;
}
