/*
 * Runs the archive and extract commands around a kivoZip object. A handler checks its arguments,
 * lets kivoZip do the whole job in one call, then prints the lists that object gathered on the
 * way. Those lists are printed before the result is tested, so a failed run still tells which
 * names were left out. Exit code 2 means the call was turned down before kivoZip started, 1 that
 * kivoZip failed, and 3 that extract finished but skipped some names.
 */
#include "ToolCommands.h"

#include "DatabaseLock.h"
#include "Logger.h"
#include "Settings.h"
#include "kivoZip.h"

#include <QFileInfo>

#include <QDir>

namespace {

int archiveCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2 || args.size() > 3) {
        err << "usage: kivo-probe archive FOLDER ARCHIVE [COMMENT]\n";
        return 2;
    }
    kivoZip zip;
    // COMMENT is optional: value(2) gives an empty string when only two arguments came, where
    // at(2) would be out of range.
    const bool written = zip.compressFolder(args.at(0), args.at(1), args.value(2));
    for (const QString &name : zip.refusedNames())
        err << "refused name that cannot be restored safely: " << name << '\n';
    for (const QString &name : zip.skippedLinks())
        err << "skipped link out of the folder: " << name << '\n';
    if (!written) {
        err << "archive failed: " << zip.errorText() << '\n';
        return 1;
    }
    out << "archived " << zip.fileList().size() << " files into " << QDir::toNativeSeparators(args.at(1)) << '\n';
    for (const QString &name : zip.fileList())
        out << "  " << name << '\n';
    return 0;
}

int extractCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 2) {
        err << "usage: kivo-probe extract ARCHIVE DIR\n";
        return 2;
    }
    if (!QFileInfo(args.at(0)).isFile()) {
        err << "kivo-probe extract: no archive " << QDir::toNativeSeparators(args.at(0)) << '\n';
        return 2;
    }
    // A served project keeps its database open: writing under it loses
    // what the host writes next and what it answered already.
    const QStringList held = DatabaseLock::heldInProject(args.at(1));
    // This test has to stay ahead of extractArchive, as the message promises that nothing was
    // written.
    if (!held.isEmpty()) {
        err << "kivo-probe extract: " << QDir::toNativeSeparators(args.at(1))
            << " is held by a running manager or host: " << held.join(QStringLiteral(", "))
            << "; stop the project first, nothing was written\n";
        return 2;
    }
    kivoZip zip;
    const bool ok = zip.extractArchive(args.at(0), args.at(1));
    // A project folder inside an application folder: its text log names
    // what was moved aside too.
    const QDir target(QDir(args.at(1)).absolutePath());
    // Walks up two levels with short-circuit steps: for /srv/App/Project/Shop the first cdUp gives
    // /srv/App/Project, the name matches, and the second gives /srv/App. When a step fails, app
    // stops halfway, so use it only if inApplication is true.
    QDir app = target;
    const bool inApplication = app.cdUp() && app.dirName() == QLatin1String("Project") && app.cdUp();
    // Comes before the loop so that the log calls below run with the application folder as the
    // Settings directory.
    if (inApplication && !zip.movedAside().isEmpty())
        Settings::setDirectory(app.absolutePath());
    for (const auto &moved : zip.movedAside()) {
        const QString text = QStringLiteral("restore: moved %1 aside as %2, it belongs to the database the archive replaced")
                                 .arg(QFileInfo(moved.first).fileName(), QFileInfo(moved.second).fileName());
        out << text << '\n';
        if (inApplication)
            Logger::writeToLog(target.dirName(), text);
    }
    for (const QString &name : zip.skippedNames())
        err << "skipped unsafe name: " << name << '\n';
    if (!ok) {
        err << "extract failed: " << zip.errorText() << '\n';
        return 1;
    }
    out << "extracted into " << QDir::toNativeSeparators(args.at(1)) << '\n';
    // Skipped names do not undo the extraction; code 3 lets a script tell a partial result from a
    // full one.
    return zip.skippedNames().isEmpty() ? 0 : 3;
}

} // namespace

KIVO_TOOL_COMMAND("archive", "FOLDER ARCHIVE [COMMENT]  write a backup archive of a folder", archiveCommand);
KIVO_TOOL_COMMAND("extract", "ARCHIVE DIR  unpack a backup archive into DIR", extractCommand);
