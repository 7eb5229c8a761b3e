#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The subcommands of one tool program (kivo-client, kivo-probe). Each command
// file registers its handlers at static-initialisation time through
// KIVO_TOOL_COMMAND; the program's main() hands its arguments to run().
class ToolCommands
{
public:
    // args: the arguments after the command name. Returns the exit code.
    using Handler = int (*)(const QStringList &args, QTextStream &out, QTextStream &err);
    // Called with every argument when the first one names no command: prints
    // the program's synopsis and returns the exit code.
    using Usage = int (*)(const QStringList &args, QTextStream &out, QTextStream &err);

    struct Command {
        QString usage;
        Handler handler = nullptr;
    };

    struct Registrar {
        Registrar(const char *name, const char *usage, Handler handler);
    };

    static QMap<QString, Command> &all();

    // The whole program: the application object, UTF-8 standard streams, and
    // the command the first argument names (usage when it names none). With
    // commandHelp, "COMMAND --help" prints that command's usage line and
    // succeeds (for programs whose commands take no options of their own).
    static int run(int argc, char **argv, Usage usage, bool commandHelp = false);
};

#define KIVO_TOOL_CONCAT2(a, b) a##b
#define KIVO_TOOL_CONCAT(a, b) KIVO_TOOL_CONCAT2(a, b)
// KIVO_TOOL_COMMAND("name", "usage text", handlerFunction)
#define KIVO_TOOL_COMMAND(name, usage, handler) \
    static const ToolCommands::Registrar KIVO_TOOL_CONCAT(toolRegistrar_, __LINE__)(name, usage, handler)
