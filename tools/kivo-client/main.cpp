// kivo-client: a protocol client of the manager, for tests, benchmarks and
// by-hand checks. Run without arguments for the list of commands.
#include "ClientCommands.h"

namespace {

// Asked for: the synopsis on stdout and success; a wrong command: on stderr
// and failure.
int usage(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const bool asked = !args.isEmpty()
        && (args.first() == QLatin1String("help") || args.first() == QLatin1String("--help")
            || args.first() == QLatin1String("-h"));
    QTextStream &to = asked ? out : err;
    if (!args.isEmpty() && !asked)
        err << "unknown command: " << args.first() << "\n";
    to << "usage: kivo-client <command> [options]   (kivo-client <command> --help)\n";
    const auto &commands = ToolCommands::all();
    for (auto it = commands.cbegin(); it != commands.cend(); ++it)
        to << "  " << it.key() << "  " << it.value().usage << "\n";
    to.flush();
    return asked ? ExitOk : ExitFailed;
}

} // namespace

int main(int argc, char **argv)
{
    return ToolCommands::run(argc, argv, usage);
}
