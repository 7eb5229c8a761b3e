#include "ToolCommands.h"

#include "kivoZip.h"

#include <QDir>

namespace {

int archiveCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() < 2 || args.size() > 3) {
        err << "usage: kivo-probe archive FOLDER ARCHIVE [COMMENT]\n";
        return 2;
    }
    kivoZip zip;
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
    kivoZip zip;
    const bool ok = zip.extractArchive(args.at(0), args.at(1));
    for (const QString &name : zip.skippedNames())
        err << "skipped unsafe name: " << name << '\n';
    if (!ok) {
        err << "extract failed: " << zip.errorText() << '\n';
        return 1;
    }
    out << "extracted into " << QDir::toNativeSeparators(args.at(1)) << '\n';
    return zip.skippedNames().isEmpty() ? 0 : 3;
}

} // namespace

KIVO_TOOL_COMMAND("archive", "FOLDER ARCHIVE [COMMENT]  write a backup archive of a folder", archiveCommand);
KIVO_TOOL_COMMAND("extract", "ARCHIVE DIR  unpack a backup archive into DIR", extractCommand);
