#pragma once

#include <QProcess>
#include <QString>

// Waits for a child process of a test to end. A process that has already ended
// counts as ended: QProcess::waitForFinished returns false for it, which made
// tests fail on machines where the child was quicker than the test.
class ProcessWait
{
public:
    // True once the process is not running (it may have ended before the call).
    // On a time-out it prints the process's state, exit code and output.
    static bool ended(QProcess &process, int msecs = 30000);
    // A line that tells what the process did, for failure messages.
    static QString describe(QProcess &process);
};
