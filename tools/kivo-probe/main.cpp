#include "ToolCommands.h"

namespace {

int usage(const QStringList &args, QTextStream &, QTextStream &err)
{
    err << "usage: kivo-probe COMMAND [ARGS]\n";
    const auto &commands = ToolCommands::all();
    for (auto it = commands.cbegin(); it != commands.cend(); ++it)
        err << "  " << it.key() << ' ' << it.value().usage << '\n';
    return args.isEmpty() ? 1 : 2;
}

} // namespace

// kivo-probe: checks the libraries' behaviour from a shell.
int main(int argc, char *argv[])
{
    return ToolCommands::run(argc, argv, usage);
}
