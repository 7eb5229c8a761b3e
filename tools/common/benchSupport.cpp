#include "benchSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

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

qint64 processCpuUs(const QString &process)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces: count the fields after it.
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return -1;
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name.
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000000 / ticks;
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
