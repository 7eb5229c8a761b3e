/*
 * Waits for a child process by its state rather than by the result of waitForFinished, and reports
 * on it when the time runs out.
 */
#include "ProcessWait.h"

#include <QDeadlineTimer>
#include <QDebug>

bool ProcessWait::ended(QProcess &process, int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            break;
        // waitForFinished returns false at once for a process that ended
        // meanwhile; the loop then sees NotRunning.
        process.waitForFinished(int(qMin<qint64>(left < 0 ? 1000 : left, 1000)));
    }
    if (process.state() == QProcess::NotRunning)
        return true;
    qWarning().noquote() << "process still running after" << msecs << "ms:" << describe(process);
    return false;
}

QString ProcessWait::describe(QProcess &process)
{
    // In the order of QProcess::ProcessState, whose value is the index.
    static const char *const states[] = {"not running", "starting", "running"};
    // Reading takes the output away from the process; a caller's later readAll gets only what
    // comes after.
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // One arg call fills every place at once, so a "%1" in the child's output stays as it is.
    return QStringLiteral("%1 (%2), state %3, exit code %4, exit status %5, error %6\nstdout: %7\nstderr: %8")
        .arg(process.program(), process.arguments().join(QLatin1Char(' ')),
             QLatin1String(states[process.state()]), QString::number(process.exitCode()),
             process.exitStatus() == QProcess::NormalExit ? QStringLiteral("normal") : QStringLiteral("crashed"),
             process.errorString(), QString::fromLocal8Bit(out.right(4000)), QString::fromLocal8Bit(err.right(4000)));
}
