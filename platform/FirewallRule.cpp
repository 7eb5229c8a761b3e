/*
 * Builds the netsh command lines for a program's inbound rule and runs them. allowProgram() takes
 * the version from windowsVersion() and the name from ruleName(), and has commandLines() build the
 * text. Off Windows the version is empty, so the lines logged there are the older "netsh firewall"
 * form.
 */
#include "FirewallRule.h"

#include <QProcess>
#include <QVector>

namespace {

// A process of netsh must not hold the caller for long.
const int commandTimeoutMs = 30000;

QString majorMinor(const QString &version)
{
    // "10.0.19045" becomes "10.0"; a version without a dot is returned whole.
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return version.trimmed();
    return parts.at(0) + QLatin1Char('.') + parts.at(1);
}

QString windowsPath(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

QStringList FirewallRule::commandLines(const QString &windowsVersion, const QString &ruleName,
                                       const QString &programPath)
{
    static const QStringList advanced = {QStringLiteral("6.1"), QStringLiteral("6.2"),
                                         QStringLiteral("6.3"), QStringLiteral("10.0")};
    const QString program = windowsPath(programPath);
    if (advanced.contains(majorMinor(windowsVersion))) {
        // The delete comes first because netsh adds a second rule of the same name rather than
        // replacing the first.
        return {QStringLiteral("netsh advfirewall firewall delete rule name=\"%1\"").arg(ruleName),
                QStringLiteral("netsh advfirewall firewall add rule name=\"%1\" dir=in program=\"%2\" action=allow")
                    .arg(ruleName, program)};
    }
    return {QStringLiteral("netsh firewall add allowedprogram \"%1\" \"%2\" ENABLE").arg(program, ruleName)};
}

QString FirewallRule::ruleName(const QString &executablePath)
{
    // Without a separator both searches give -1, and mid(0) keeps the whole text.
    // "C:\Apps\Tool.v2.exe" gives "Tool".
    const int slash = qMax(executablePath.lastIndexOf(QLatin1Char('/')),
                           executablePath.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = executablePath.mid(slash + 1);
    const int dot = fileName.indexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

QString FirewallRule::windowsVersion()
{
#ifdef Q_OS_WIN
    return majorMinor(QSysInfo::kernelVersion());
#else
    return QString();
#endif
}

QStringList FirewallRule::allowProgram(const QString &executablePath)
{
    const QStringList lines = commandLines(windowsVersion(), ruleName(executablePath), executablePath);
    for (const QString &line : lines) {
#ifdef Q_OS_WIN
        // The line goes to netsh exactly as built; Qt must not re-quote it.
        QProcess process;
        process.setProgram(QStringLiteral("netsh"));
        // Drops the leading "netsh ", as the program is set on its own.
        process.setNativeArguments(line.mid(int(qstrlen("netsh "))));
        process.start();
        // A line that does not start is not waited for further, and the next one still runs.
        if (process.waitForStarted(commandTimeoutMs))
            process.waitForFinished(commandTimeoutMs);
#else
        Q_UNUSED(commandTimeoutMs);
        qInfo("Firewall rule (not on Windows, nothing run): %s", qPrintable(line));
#endif
    }
    return lines;
}
