#pragma once

#include <QString>
#include <QStringList>

// The inbound firewall rule that lets the program's executable through the
// Windows firewall, by "netsh" command lines. The command builder is pure; the
// runner runs the lines on Windows and only logs them elsewhere.
class FirewallRule
{
public:
    // The command lines for a Windows version ("major.minor", more parts are
    // ignored): 6.1, 6.2, 6.3 and 10.0 use the advanced firewall (delete, then
    // add the rule), every other version the old "netsh firewall" command.
    // The program path is written with Windows separators.
    static QStringList commandLines(const QString &windowsVersion, const QString &ruleName,
                                    const QString &programPath);

    // The rule name of an executable: its file name up to the first dot.
    // Both "/" and "\" separate folders.
    static QString ruleName(const QString &executablePath);

    // The "major.minor" Windows version of this machine (the kernel version
    // on Windows), empty elsewhere.
    static QString windowsVersion();

    // Adds the rule for the executable: on Windows each line runs as its own
    // process and is waited for (exit codes ignored: without rights or netsh
    // the firewall stays as it was); elsewhere the lines are logged. Returns
    // the lines.
    static QStringList allowProgram(const QString &executablePath);
};
