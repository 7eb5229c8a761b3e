#include "benchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

bool sendAll(int fd, const char *data, int size, int waitMs)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd p{fd, POLLOUT, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || ::poll(&p, 1, waitMs) <= 0)
            return false;
    }
    return true;
}

qint64 peakMemoryKiB(const QString &process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 threadsCpuNs(qint64 pid, const QByteArray &name)
{
    const QString base = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    qint64 sum = -1;
    for (const QString &task : tasks) {
        if (!name.isEmpty()) {
            QFile comm(base + QLatin1Char('/') + task + QStringLiteral("/comm"));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
                continue;
        }
        QFile stat(base + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // Time on a CPU, time waiting for one, time slices: the first.
        bool ok = false;
        const qint64 ns = stat.readAll().split(' ').value(0).toLongLong(&ok);
        if (ok)
            sum = qMax<qint64>(sum, 0) + ns;
    }
    return sum;
}

quint16 waitForPortLine(QProcess &child, int timeoutMs)
{
    quint16 port = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && wait.elapsed() < timeoutMs && child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(1000);
        while (child.canReadLine()) {
            const QList<QByteArray> words = child.readLine().trimmed().split(' ');
            if (words.size() == 2 && words.at(0) == "port")
                port = quint16(words.at(1).toUInt());
        }
    }
    return port;
}

quint16 waitForProjectPort(QProcess &host, const QString &project, bool tcp, int timeoutMs, QByteArray *output)
{
    quint16 port = 0;
    QElapsedTimer wait;
    wait.start();
    while (port == 0 && wait.elapsed() < timeoutMs && host.state() != QProcess::NotRunning) {
        host.waitForReadyRead(200);
        *output += host.readAllStandardOutput();
        for (const QByteArray &line : output->split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 6 && words.at(0) == "ports" && words.at(1) == project.toUtf8())
                port = quint16((tcp ? words.at(5) : words.at(3)).toUInt());
        }
    }
    return port;
}
