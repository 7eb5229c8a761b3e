#include "ToolArgs.h"

#include "DatabaseLock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ToolArgs {

void refuse(const QString &text)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), text.toLocal8Bit().constData());
    std::fflush(stderr);
    std::exit(usageExit);
}

void process(QCommandLineParser &parser, const QCoreApplication &app)
{
    if (!parser.parse(app.arguments()))
        refuse(parser.errorText() + QStringLiteral(" (--help lists the options)"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
}

qint64 integer(const QCommandLineParser &parser, const QString &option, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = parser.value(option).trimmed().toLongLong(&ok);
    if (!ok || value < min || value > max)
        refuse(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                   .arg(option).arg(min).arg(max).arg(parser.value(option)));
    return value;
}

double real(const QCommandLineParser &parser, const QString &option, double min, double max)
{
    bool ok = false;
    const double value = parser.value(option).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < min || value > max)
        refuse(QStringLiteral("--%1 takes a number from %2 to %3, not \"%4\"")
                   .arg(option).arg(min).arg(max).arg(parser.value(option)));
    return value;
}

QString choice(const QCommandLineParser &parser, const QString &option, const QStringList &words)
{
    const QString value = parser.value(option);
    if (!words.contains(value))
        refuse(QStringLiteral("--%1 takes %2, not \"%3\"").arg(option, words.join(QStringLiteral(" or ")), value));
    return value;
}

void demoProject(const QString &dir, const QString &project)
{
    if (!QFileInfo(dir + QStringLiteral("/Kivo6_1.ini")).isFile()
        || !QFileInfo(dir + QStringLiteral("/Project/") + project + QStringLiteral("/Kivo6_1.kdb")).isFile())
        refuse(QStringLiteral("no project %1 in %2 (make the folder with kivo-demo), nothing written").arg(project, dir));
    const QStringList held = DatabaseLock::heldInApplication(dir);
    if (!held.isEmpty())
        refuse(QStringLiteral("%1 is in use by a running manager or host: %2; nothing written")
                   .arg(dir, held.join(QStringLiteral(", "))));
}

} // namespace ToolArgs
