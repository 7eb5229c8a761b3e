// kivo-bench-backup [--size MB] [--folder DIR]: writes the backup archive of
// a project folder (a generated one of about MB megabytes, default 200, or
// DIR) in a child process and reports its time and peak memory, then packs
// the files the archive holds, and only those (links read through, as the
// archive reads them), with tar | pigz -9 on as many threads as the CPUs
// this process may use, as the archive takes them (skipped, and said so,
// when pigz is not installed), syncs pigz's file to the disk as the
// archive's own is, and prints which files both sides packed and the ratio
// of the two times, with and without that sync.
//
// kivo-bench-backup --archive FOLDER OUT: the child: writes the archive and
// prints "ms N rss KiB" (its own peak resident memory).
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "Util.h"
#include "benchSupport.h"
#include "kivoZip.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

namespace {

// Rows of text and numbers with now and then a page of noise: about as
// compressible as a project database.
bool writeDatabaseLike(const QString &path, qint64 bytes, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator gen(seed);
    static const char *const words[] = {"Order", "Client", "Invoice", "Payment", "Delivery", "Moscow", "Tashkent",
                                        "paid", "open", "closed", "Ivanov", "Petrova", "item", "service"};
    QByteArray buffer;
    qint64 written = 0;
    while (written < bytes) {
        buffer.clear();
        while (buffer.size() < 1024 * 1024) {
            if (gen.bounded(400) == 0) {
                QByteArray page(4096, Qt::Uninitialized);
                for (int i = 0; i < page.size(); i += 4)
                    *reinterpret_cast<quint32 *>(page.data() + i) = gen.generate();
                buffer += page;
                continue;
            }
            buffer += QByteArray::number(gen.bounded(1000000));
            buffer += '\x01';
            buffer += words[gen.bounded(14)];
            buffer += ' ';
            buffer += words[gen.bounded(14)];
            buffer += '\x02';
            buffer += QByteArray::number(gen.bounded(100000) / 100.0, 'f', 2);
            buffer += "\x03" "2026-";
            buffer += QByteArray::number(1 + gen.bounded(12));
            buffer += '-';
            buffer += QByteArray::number(1 + gen.bounded(28));
            buffer += '\0';
        }
        const qint64 n = qMin<qint64>(buffer.size(), bytes - written);
        if (file.write(buffer.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

bool makeFolder(const QString &dir, qint64 megabytes)
{
    const qint64 total = megabytes * 1024 * 1024;
    if (!QDir().mkpath(dir + QStringLiteral("/Orders")) || !QDir().mkpath(dir + QStringLiteral("/_resource")))
        return false;
    // Most of a project is its database; templates and resources are many small files.
    if (!writeDatabaseLike(dir + QStringLiteral("/Kivo6_1.kdb"), total * 9 / 10, 1))
        return false;
    const qint64 small = total / 10 / 200;
    for (int i = 0; i < 200; ++i) {
        const QString name = i % 2 ? QStringLiteral("/Orders/t%1.dotx").arg(i) : QStringLiteral("/_resource/r%1.png").arg(i);
        if (!writeDatabaseLike(dir + name, small, quint32(100 + i)))
            return false;
    }
    return true;
}

// The member names of a backup archive ("/" separated), read as the
// extractor reads them; false for a damaged archive.
bool archiveMembers(const QString &path, QStringList *names)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const auto readInt32 = [&in](qint32 *value) {
        char bytes[4];
        if (in.read(bytes, 4) != 4)
            return false;
        *value = qint32(kivoZip::bytesToInt(bytes, true));
        return true;
    };
    qint32 length = 0;
    if (!in.skip(kivoZip::magic.size()) || !readInt32(&length) || length < 0 || !in.skip(length))
        return false;
    while (!in.atEnd()) {
        if (!readInt32(&length) || length < 0 || length > in.size() - in.pos())
            return false;
        names->append(QString::fromUtf8(in.read(length)).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (!readInt32(&length) || length < 0 || length > in.size() - in.pos() || !in.skip(length))
            return false;
    }
    return true;
}

// "Kivo6_1.kdb, Orders/ (100 files), _resource/ (100 files)": the files
// grouped by their first folder.
QString describeFiles(const QStringList &names)
{
    QMap<QString, int> groups;
    for (const QString &name : names) {
        const int slash = name.indexOf(QLatin1Char('/'));
        groups[slash < 0 ? name : name.left(slash + 1)] += 1;
    }
    QStringList parts;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            parts << QStringLiteral("%1 (%2 file%3)").arg(it.key()).arg(it.value()).arg(it.value() == 1 ? "" : "s");
        else
            parts << it.key();
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

int runArchive(const QString &folder, const QString &archive)
{
    QElapsedTimer timer;
    timer.start();
    kivoZip zip;
    if (!zip.compressFolder(folder, archive, QStringLiteral("bench"))) {
        QTextStream(stderr) << "kivo-bench-backup: " << zip.errorText() << "\n";
        return 1;
    }
    QTextStream(stdout) << "ms " << timer.elapsed() << " rss " << peakMemoryKiB(QStringLiteral("self")) << "\n";
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Backup archive against tar | pigz -9."));
    parser.addHelpOption();
    parser.addOptions({
        {"size", "Megabytes of the generated project folder.", "MB", "200"},
        {"folder", "Archive this folder instead of a generated one.", "dir"},
        {"archive", "Child mode: archive FOLDER to the file given as argument.", "folder"},
    });
    ToolArgs::process(parser, app);
    if (parser.isSet("archive"))
        return runArchive(parser.value("archive"), parser.positionalArguments().value(0));
    const int sizeMb = int(ToolArgs::integer(parser, "size", 1, 4000));
    if (parser.isSet("folder") && !QFileInfo(parser.value("folder")).isDir())
        ToolArgs::refuse(QStringLiteral("--folder: no folder ") + parser.value("folder"));

    QTemporaryDir tmp;
    ExitCleanup::removeOnSignal(tmp.path());
    QString folder = parser.value("folder");
    if (folder.isEmpty()) {
        folder = tmp.filePath(QStringLiteral("Project"));
        if (!makeFolder(folder, sizeMb)) {
            err << "kivo-bench-backup: cannot write the project folder\n";
            return 1;
        }
    }
    qint64 folderBytes = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        folderBytes += it.fileInfo().size();
    }
    const int cpus = Util::usableCores();
    out << "folder " << folderBytes / 1024 / 1024 << " MiB, " << QThread::idealThreadCount() << " cores, " << cpus
        << " usable\n";

    // The folder just written is still going to the disk: flushed first, so
    // that its writeback does not slow whichever side runs first.
    QProcess flush;
    flush.start(QStringLiteral("sync"), {QStringLiteral("-f"), QStringLiteral("--"), folder});
    flush.waitForFinished(-1);

    const QString archive = tmp.filePath(QStringLiteral("bench.kbase"));
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--archive"), folder, archive});
    child.waitForFinished(-1);
    const qint64 ours = timer.elapsed();
    const QByteArray childOut = child.readAllStandardOutput();
    if (child.exitCode() != 0) {
        err << "kivo-bench-backup: the archive failed\n" << child.readAllStandardError();
        return 1;
    }
    const QList<QByteArray> words = childOut.trimmed().split(' ');
    out << "archive: " << ours << " ms, " << QFileInfo(archive).size() / 1024 / 1024 << " MiB, peak memory "
        << words.value(3).toLongLong() / 1024 << " MiB\n";

    // Like for like: tar gets exactly the files the archive holds.
    QStringList members;
    if (!archiveMembers(archive, &members)) {
        err << "kivo-bench-backup: cannot read the archive's file list\n";
        return 1;
    }
    qint64 memberBytes = 0;
    for (const QString &name : qAsConst(members))
        memberBytes += QFileInfo(QDir(folder).filePath(name)).size();
    QStringList left;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        const QString name = QDir(folder).relativeFilePath(it.filePath());
        if (!members.contains(name))
            left << name;
    }
    out << "files compared: the " << members.size() << " the archive holds (" << memberBytes / 1024 / 1024
        << " MiB): " << describeFiles(members) << "\n";
    out << "left out on both sides (the archive skips them): " << left.size() << " files: " << describeFiles(left)
        << "\n";

    if (QStandardPaths::findExecutable(QStringLiteral("pigz")).isEmpty()) {
        out << "tar | pigz -9: pigz is not installed, baseline skipped\n";
        return 0;
    }
    const QString list = tmp.filePath(QStringLiteral("members.list"));
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly)) {
            err << "kivo-bench-backup: cannot write the file list\n";
            return 1;
        }
        for (const QString &name : qAsConst(members))
            file.write(name.toUtf8() + '\0');
    }
    const QString tgz = tmp.filePath(QStringLiteral("bench.tgz"));
    // pigz starts a thread for every core of the machine; given the CPUs
    // it may use, as the archive takes them, both share them alike.
    QProcess shell;
    timer.restart();
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("tar -chf - -C \"$1\" --null --verbatim-files-from --no-recursion -T \"$3\" | pigz -9 -p \"$4\" > \"$2\""),
                 QStringLiteral("sh"), folder, tgz, list, QString::number(cpus)});
    shell.waitForFinished(-1);
    const qint64 pigz = timer.elapsed();
    if (shell.exitCode() != 0) {
        err << "kivo-bench-backup: tar | pigz failed\n" << shell.readAllStandardError();
        return 1;
    }
    out << "tar | pigz -9 -p " << cpus << ": " << pigz << " ms, " << QFileInfo(tgz).size() / 1024 / 1024 << " MiB\n";
    // The archive is on the disk when it is done (its file is synced before
    // it takes its name); pigz's output is only in the page cache. Its sync,
    // timed apart, puts both on the same footing.
    QProcess sync;
    timer.restart();
    sync.start(QStringLiteral("sync"), {QStringLiteral("--"), tgz});
    sync.waitForFinished(-1);
    const qint64 synced = timer.elapsed();
    if (sync.exitCode() != 0) {
        err << "kivo-bench-backup: sync failed\n" << sync.readAllStandardError();
        return 1;
    }
    out << "sync of the tar.gz: " << synced << " ms\n";
    out << "ratio archive/pigz time " << QString::number(double(ours) / qMax<qint64>(1, pigz), 'f', 2)
        << ", archive/(pigz and its sync) " << QString::number(double(ours) / qMax<qint64>(1, pigz + synced), 'f', 2)
        << "\n";
    return 0;
}
