#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;
class QCoreApplication;

// One rule for the tools' command lines: a wrong one (an unknown option, a
// value that is no number or out of its range, a missing argument) is named
// on standard error and ends the program with usageExit before any work, so
// before anything is written. Qt's own parser would end it with 1.
namespace ToolArgs {

constexpr int usageExit = 2;

// QCommandLineParser::process with that exit code; --help prints and exits 0.
void process(QCommandLineParser &parser, const QCoreApplication &app);
// Names the program and the fault on standard error and exits with usageExit.
[[noreturn]] void refuse(const QString &text);
// The value of an integer option within [min, max], its default when unset.
qint64 integer(const QCommandLineParser &parser, const QString &option, qint64 min, qint64 max);
double real(const QCommandLineParser &parser, const QString &option, double min, double max);
// The value of an option that takes one of the given words.
QString choice(const QCommandLineParser &parser, const QString &option, const QStringList &words);
// Refuses an application folder that kivo-demo did not make with the project,
// or that a running manager or host serves: a benchmark writes into neither.
void demoProject(const QString &dir, const QString &project);

} // namespace ToolArgs
