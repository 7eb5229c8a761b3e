// kivo-client: a protocol client of the manager, for tests, benchmarks and
// by-hand checks. Run without arguments for the list of commands.
#include "ClientCommands.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    QStringList args = app.arguments().mid(1);
    const auto &commands = ClientCommand::all();
    if (args.isEmpty() || !commands.contains(args.first())) {
        if (!args.isEmpty() && args.first() != QLatin1String("help"))
            err << "unknown command: " << args.first() << "\n";
        err << "usage: kivo-client <command> [options]   (kivo-client <command> --help)\n";
        for (auto it = commands.cbegin(); it != commands.cend(); ++it)
            err << "  " << it.key() << "  " << it.value().usage << "\n";
        return args.isEmpty() || args.first() == QLatin1String("help") ? ExitOk : ExitFailed;
    }
    const QString name = args.takeFirst();
    const int rc = commands.value(name).handler(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
