#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A kivo-host over an application folder, read as its output arrives: the
// ports its projects bound, its memory, a clean stop. Killed if still running
// when it goes out of scope.
class HostProcess
{
public:
    // lowQuarantine: freed memory is reused at once under ASan, so that the
    // peak measures what the host holds rather than the sanitizer's quarantine.
    // extraArgs follow the folder on the host's command line; a launcher
    // (a program and its arguments, "ip netns exec NAME") runs the host.
    explicit HostProcess(const QString &appDir, bool lowQuarantine = false, const QStringList &extraArgs = {},
                         const QStringList &launcher = {});
    ~HostProcess();

    // Waits for a line matching the pattern; its first captured group (empty
    // on time-out or when the host ended).
    QString waitFor(const QString &pattern, int timeoutMs = 120000);
    // Waits for the line the host prints once every project serves and its
    // start-up is over: a memory baseline read after it holds still.
    bool waitServing(int timeoutMs = 120000);
    quint16 tcpPort(const QString &project);
    quint16 dtlsPort(const QString &project);
    // The file server's port, from its "files" line.
    quint16 filePort();

    // A field of /proc/<pid>/status in KiB ("VmHWM:", "VmRSS:"), or -1.
    qint64 status(const char *key) const;
    qint64 peakKb() const { return status("VmHWM:"); }
    bool alive() const { return process.state() == QProcess::Running; }
    // Stops the host as an operator would; true when it ended cleanly.
    bool stop();

    QProcess process;
    QByteArray output;
};
