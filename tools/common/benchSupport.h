#pragma once

#include <QString>

// Small helpers of the benchmark programs.

// Peak resident memory (VmHWM) in KiB from /proc/<process>/status, where
// process is a process id or "self"; -1 when it cannot be read.
qint64 peakMemoryKiB(const QString &process);
