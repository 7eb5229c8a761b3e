/*
 * Makes a program start with the desktop session by keeping a .desktop file for it in the user's
 * XDG autostart folder. Setting an entry splits the command into arguments, quotes each for the
 * Exec key, escapes the result as a desktop entry string and replaces the file in one step.
 * Looking up and removing an entry use the same path, so the name given must be the same each
 * time.
 */
#include "Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

namespace {

QString autostartFolder()
{
    // The XDG base directory rule: only an absolute XDG_CONFIG_HOME counts.
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An unset variable reads as empty and falls back to ~/.config, as a relative path does.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

// One argument of an Exec key: reserved characters put it in double quotes,
// where ", `, $ and \ take a backslash.
QString quoteArgument(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes as well, or it would vanish between the spaces of the joined
    // command.
    bool needsQuotes = arg.isEmpty();
    for (const QChar c : arg)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return arg;
    QString quoted;
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The string level of a desktop entry value: backslashes and line breaks escaped.
QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        // Each character is judged once, so the backslash put before an n is not escaped again.
        // This level comes on top of quoteArgument: a$b becomes "a\$b" there and "a\\$b" here.
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

} // namespace

QString Autostart::entryPath(const QString &name)
{
    return autostartFolder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

bool Autostart::exists(const QString &name)
{
    return QFile::exists(entryPath(name));
}

QString Autostart::execValue(const QString &command)
{
    QStringList quoted;
    // The command is split by double quotes and spaces: "/opt/my app" -x gives two arguments, and
    // the first gets its quotes back below because of its space.
    const QStringList args = QProcess::splitCommand(command);
    for (const QString &arg : args) {
        QString a = arg;
        // Exec reserves % for field codes.
        a.replace(QLatin1Char('%'), QLatin1String("%%"));
        quoted << quoteArgument(a);
    }
    return quoted.join(QLatin1Char(' '));
}

// Returns false on failure and then fills error if it is not null; on success error is left
// untouched.
bool Autostart::set(const QString &name, const QString &command, QString *error)
{
    const QString exec = execValue(command);
    // A blank command has no arguments and so gives an empty value. A slash in the name would
    // point the path at another folder.
    if (exec.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        if (error)
            *error = QCoreApplication::translate("Autostart", "Invalid autostart entry");
        return false;
    }
    const QString path = entryPath(name);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(autostartFolder())) {
        if (error)
            *error = QCoreApplication::translate("Autostart", "Cannot create %1").arg(autostartFolder());
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure before
    // that leaves an existing entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Both texts go in with one arg() call, so a %2 within the name stays; of two chained calls,
    // the second would fill it.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeValue(name), escapeValue(exec));
    file.write(text.toUtf8());
    // The result of write() need not be tested: QSaveFile remembers a write error and commit()
    // then fails.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool Autostart::remove(const QString &name, QString *error)
{
    QFile file(entryPath(name));
    // An entry that is not there counts as removed, so calling this twice succeeds both times.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
