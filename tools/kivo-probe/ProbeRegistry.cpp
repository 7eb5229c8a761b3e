/*
 * Keeps the command table in a function-local static, so it exists before the first registrar,
 * whichever file starts first.
 */
#include "ProbeRegistry.h"

QMap<QString, ProbeRegistry::Command> &ProbeRegistry::commands()
{
    static QMap<QString, Command> registry;
    return registry;
}

ProbeRegistry::Registrar::Registrar(const char *name, const char *usage, Handler handler)
{
    commands().insert(QString::fromUtf8(name), Command{QString::fromUtf8(usage), handler});
}
