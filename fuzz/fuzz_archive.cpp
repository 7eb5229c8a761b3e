// A backup archive as a user could restore it: the bytes go to a file, are
// unpacked into an empty folder, and nothing may land outside that folder.
#include "kivoZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

static int countFiles(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    if (!root.isValid())
        __builtin_trap();
    const QString archivePath = root.filePath(QStringLiteral("in.kivo"));
    const QString target = root.filePath(QStringLiteral("out"));
    {
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            __builtin_trap();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    kivoZip zip;
    zip.extractArchive(archivePath, target);
    // Only the archive itself and what was unpacked below the target exist.
    if (countFiles(root.path()) != 1 + countFiles(target))
        __builtin_trap();
    QDir(target).removeRecursively();
    return 0;
}
