#include "ToolCommands.h"

#include <QCoreApplication>
#include <QFileInfo>

QMap<QString, ToolCommands::Command> &ToolCommands::all()
{
    static QMap<QString, Command> commands;
    return commands;
}

ToolCommands::Registrar::Registrar(const char *name, const char *usage, Handler handler)
{
    all().insert(QString::fromUtf8(name), Command{QString::fromUtf8(usage), handler});
}

int ToolCommands::run(int argc, char **argv, Usage usage, bool commandHelp)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    QStringList args = app.arguments().mid(1);
    const auto &commands = all();
    if (args.isEmpty() || !commands.contains(args.first()))
        return usage(args, out, err);
    const QString name = args.takeFirst();
    if (commandHelp && args.size() == 1
        && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        out << "usage: " << QFileInfo(app.applicationFilePath()).fileName() << ' ' << name << ' '
            << commands.value(name).usage << '\n';
        return 0;
    }
    const int rc = commands.value(name).handler(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
