#include "ToolCommands.h"

namespace {

// Asked for (--help): the list on stdout and success; no command or a wrong
// one: on stderr and failure.
int usage(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const bool asked = !args.isEmpty()
        && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")
            || args.first() == QLatin1String("help"));
    QTextStream &to = asked ? out : err;
    if (!args.isEmpty() && !asked)
        err << "kivo-probe: unknown command " << args.first() << '\n';
    to << "usage: kivo-probe COMMAND [ARGS]   (kivo-probe COMMAND --help)\n";
    const auto &commands = ToolCommands::all();
    for (auto it = commands.cbegin(); it != commands.cend(); ++it)
        to << "  " << it.key() << ' ' << it.value().usage << '\n';
    if (asked)
        return 0;
    return 2;
}

} // namespace

// kivo-probe: checks the libraries' behaviour from a shell.
int main(int argc, char *argv[])
{
    return ToolCommands::run(argc, argv, usage, true);
}
