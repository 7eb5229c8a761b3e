#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

// The subcommands of kivo-probe. Each *Commands.cpp file registers its commands
// at static-initialisation time through a ProbeRegistry::Registrar object.
class ProbeRegistry
{
public:
    // args: the arguments after the subcommand name. Returns the exit code.
    using Handler = int (*)(const QStringList &args, QTextStream &out, QTextStream &err);

    struct Command {
        QString usage;
        Handler handler = nullptr;
    };

    struct Registrar {
        Registrar(const char *name, const char *usage, Handler handler);
    };

    static QMap<QString, Command> &commands();
};

#define KIVO_PROBE_CONCAT2(a, b) a##b
#define KIVO_PROBE_CONCAT(a, b) KIVO_PROBE_CONCAT2(a, b)
// KIVO_PROBE_COMMAND("name", "usage text", handlerFunction)
#define KIVO_PROBE_COMMAND(name, usage, handler) \
    static const ProbeRegistry::Registrar KIVO_PROBE_CONCAT(probeRegistrar_, __LINE__)(name, usage, handler)
