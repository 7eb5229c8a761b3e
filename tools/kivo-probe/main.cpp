#include "ProbeRegistry.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

// kivo-probe: checks the libraries' behaviour from a shell.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    QStringList args = app.arguments().mid(1);
    const auto &commands = ProbeRegistry::commands();
    if (args.isEmpty() || !commands.contains(args.first())) {
        err << "usage: kivo-probe COMMAND [ARGS]\n";
        for (auto it = commands.cbegin(); it != commands.cend(); ++it)
            err << "  " << it.key() << ' ' << it.value().usage << '\n';
        return args.isEmpty() ? 1 : 2;
    }
    const QString name = args.takeFirst();
    const int rc = commands.value(name).handler(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
