#pragma once

#include <QProcess>
#include <QString>

// Small helpers of the benchmark programs.

// Writes all the bytes to a non-blocking stream socket, waiting for room up
// to waitMs at a time; false on an error or a wait that ran out.
bool sendAll(int fd, const char *data, int size, int waitMs);

// Peak resident memory (VmHWM) in KiB from /proc/<process>/status, where
// process is a process id or "self"; -1 when it cannot be read.
qint64 peakMemoryKiB(const QString &process);

// CPU time the process's threads named `name` (all of them when it is
// empty) have used so far, in nanoseconds, from the kernel's per-thread
// accounting (/proc/<pid>/task/<tid>/schedstat); -1 when none can be read.
qint64 threadsCpuNs(qint64 pid, const QByteArray &name);

// Reads the child's output lines until one says "port P" and returns P; 0
// when none came within timeoutMs or the child ended first.
quint16 waitForPortLine(QProcess &child, int timeoutMs);

// Reads kivo-host's output until its "ports PROJECT ..." line names the
// project and returns the project's TCP or DTLS port; 0 when none came within
// timeoutMs or the host ended first. What the host printed is in *output.
quint16 waitForProjectPort(QProcess &host, const QString &project, bool tcp, int timeoutMs, QByteArray *output);
