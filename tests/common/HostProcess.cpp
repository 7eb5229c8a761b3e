/*
 * Starts a host as a child process and learns about it from its printed lines and from /proc. The
 * constructor does not wait for the host to be ready; the port methods and waitServing do, through
 * waitFor. All text read is kept in `output` and searched from its beginning each time, so the
 * waits may come in any order and still find a line that an earlier one read.
 */
#include "HostProcess.h"
#include "ChildHandle.h"
#include "ProcessWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

HostProcess::HostProcess(const QString &appDir, bool lowQuarantine, const QStringList &extraArgs,
                         const QStringList &launcher)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (lowQuarantine) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The options are appended because ASan lets the last setting of a flag win, while the
        // inherited ones stay in force.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS"))
                       + QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
        process.setProcessEnvironment(env);
    }
    const QString host = qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-host");
    // The launcher {"ip", "netns", "exec", "n1"} runs "ip netns exec n1 <host> <appDir>" and then
    // the extra arguments.
    if (launcher.isEmpty())
        process.start(host, QStringList{appDir} + extraArgs);
    else
        process.start(launcher.first(), launcher.mid(1) + QStringList{host, appDir} + extraArgs);
}

HostProcess::~HostProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!ProcessWait::ended(process, 15000)) {
            process.kill();
            ProcessWait::ended(process, 5000);
        }
    }
}

QString HostProcess::waitFor(const QString &pattern, int timeoutMs)
{
    const QRegularExpression re(pattern);
    QElapsedTimer timer;
    timer.start();
    // The match comes before the checks for time and state, so text read in the last round is
    // still searched, and a line already collected is found even after the host has ended.
    for (;;) {
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(output));
        if (m.hasMatch())
            return m.captured(1);
        if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return QString();
        process.waitForReadyRead(100);
        output += process.readAll();
    }
}

bool HostProcess::waitServing(int timeoutMs)
{
    // The closing newline makes sure the line is complete, and the start group keeps out lines
    // that merely end in "serving".
    return waitFor(QStringLiteral("(?:^|\\n)(serving)\\n"), timeoutMs) == QStringLiteral("serving");
}

quint16 HostProcess::tcpPort(const QString &project)
{
    // From "ports Open dtls 5001 tcp 5002" this takes 5002 and dtlsPort 5001. A failed wait gives
    // an empty string and so port 0.
    return quint16(waitFor(QStringLiteral("ports %1 dtls \\d+ tcp (\\d+)").arg(project)).toUInt());
}

quint16 HostProcess::dtlsPort(const QString &project)
{
    return quint16(waitFor(QStringLiteral("ports %1 dtls (\\d+)").arg(project)).toUInt());
}

quint16 HostProcess::filePort()
{
    return quint16(waitFor(QStringLiteral("files (\\d+)")).toUInt());
}

qint64 HostProcess::status(const char *key) const
{
    // An ended host is reaped at once and its id may be another process's:
    // the file read is the host's only while the handle still reaches it.
    const ChildHandle host(process);
    if (!host.isValid())
        return -1;
    QFile file(QStringLiteral("/proc/%1/status").arg(process.processId()));
    // The signal check follows the open, because a check made earlier could be outdated by the
    // time the file is opened.
    if (!file.open(QIODevice::ReadOnly) || !host.signal(0))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The key includes the colon: "VmRSS:   10240 kB" gives 10240.
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool HostProcess::stop()
{
    process.terminate();
    // The host gives each project's thread up to 10 s to end.
    const bool ended = ProcessWait::ended(process, 120000);
    output += process.readAll();
    // A host that simply died of the terminate signal counts as crashed, so it has to handle the
    // signal and exit with 0.
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // What the host said last tells a hang from a crash or a failed exit.
    qInfo("host stop: %s, exit status %d, code %d; its last output:\n%s",
          ended ? "ended" : "still running", int(process.exitStatus()), process.exitCode(),
          output.right(3000).constData());
    return false;
}
