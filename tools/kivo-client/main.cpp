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
        // Asked for: the synopsis on stdout and success; a wrong command: on
        // stderr and failure.
        const bool asked = !args.isEmpty()
            && (args.first() == QLatin1String("help") || args.first() == QLatin1String("--help")
                || args.first() == QLatin1String("-h"));
        QTextStream &to = asked ? out : err;
        if (!args.isEmpty() && !asked)
            err << "unknown command: " << args.first() << "\n";
        to << "usage: kivo-client <command> [options]   (kivo-client <command> --help)\n";
        for (auto it = commands.cbegin(); it != commands.cend(); ++it)
            to << "  " << it.key() << "  " << it.value().usage << "\n";
        to.flush();
        return asked ? ExitOk : ExitFailed;
    }
    const QString name = args.takeFirst();
    const int rc = commands.value(name).handler(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
