#pragma once

#include <QString>

// The per-user autostart value. Off Windows it is the XDG autostart entry
// "<name>.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the
// variable is unset), which desktop sessions run at log-on.
class Autostart
{
public:
    // The entry's file.
    static QString entryPath(const QString &name);

    // Whether the entry exists, whatever it holds.
    static bool exists(const QString &name);

    // Writes the entry. command is a command line as the Windows Run value
    // holds it: the program path in double quotes, then any arguments.
    static bool set(const QString &name, const QString &command, QString *error = nullptr);

    // Removes the entry; a missing entry is no failure.
    static bool remove(const QString &name, QString *error = nullptr);

    // The Exec value for a command line, quoted as the Desktop Entry format
    // asks (exposed for tests).
    static QString execValue(const QString &command);
};
