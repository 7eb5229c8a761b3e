/*
 * Tests kivoZip, the class that packs a project folder into one archive file and restores it, and
 * the extract and add-account commands of kivo-probe built around it. Tests work in a temporary
 * folder of their own: they lay out files, call the class or the program, and compare the outcome
 * with expectations built independently of it. Archives are parsed by a reader written here and
 * damaged ones are assembled byte by byte, so a mistake shared by writer and extractor would still
 * show. The last tests drive real sqlite3 shells to leave a database half written or locked before
 * extraction starts.
 */
#include "kivoZip.h"
#include "ProcessWait.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads an archive straight from the format: the magic, a comment, then
// (name length, name, data length, qCompress data) per file, lengths signed
// 32-bit little-endian. Written here so that the writer is checked against
// the format, not against its own extractor.
struct ArchiveImage {
    // Becomes true only when parsing ends exactly on the last byte. After a failure the other
    // fields still hold whatever was read up to that point, so callers check this first.
    bool ok = false;
    QByteArray magic;
    QString comment;
    // Keeps the order and any repeated name, which the two maps below cannot: they sort by name
    // and hold one entry per name.
    QStringList names;          // in archive order, "\" separated
    QMap<QString, QByteArray> files;
    QMap<QString, QByteArray> packed;   // the members' data as stored
};

// Walks the file once with a single cursor and returns early, with ok still false, at the first
// length that is negative or runs past the end. The magic is stored but not judged; the tests
// compare it themselves.
ArchiveImage readArchive(const QString &path)
{
    ArchiveImage image;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return image;
    const QByteArray all = file.readAll();
    int pos = 0;
    // Moves the cursor only when four bytes are really there, so a file that stops inside a length
    // field is reported as damaged.
    auto int32 = [&](qint32 *value) {
        if (pos + 4 > all.size())
            return false;
        *value = qFromLittleEndian<qint32>(all.constData() + pos);
        pos += 4;
        return true;
    };
    image.magic = all.left(7);
    // A file shorter than 11 bytes (7 of magic, 4 of comment length) fails at the next read,
    // because the cursor is set to 7 whatever the size.
    pos = 7;
    qint32 length = 0;
    if (!int32(&length) || length < 0 || pos + length > all.size())
        return image;
    image.comment = QString::fromUtf8(all.mid(pos, length));
    pos += length;
    // An archive without members ends right after the comment, so the loop is not entered and the
    // image is still ok.
    while (pos < all.size()) {
        qint32 nameLength = 0, dataLength = 0;
        if (!int32(&nameLength) || nameLength < 0 || pos + nameLength > all.size())
            return image;
        const QString name = QString::fromUtf8(all.mid(pos, nameLength));
        pos += nameLength;
        if (!int32(&dataLength) || dataLength < 0 || pos + dataLength > all.size())
            return image;
        image.names << name;
        // qUncompress gives an empty array for data it cannot unpack, so such a member shows up as
        // a content mismatch in the test and not as ok being false.
        image.files.insert(name, qUncompress(all.mid(pos, dataLength)));
        image.packed.insert(name, all.mid(pos, dataLength));
        pos += dataLength;
    }
    image.ok = true;
    return image;
}

QByteArray le32(qint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

// Builds one member record for hand-made archives. A name of "a.txt" gives 05 00 00 00, the five
// name bytes, the packed size and then the packed data. Names are written unchecked, which lets
// tests put in names that the archiver would refuse.
QByteArray member(const QByteArray &name, const QByteArray &data)
{
    const QByteArray packed = qCompress(data, 9);
    return le32(name.size()) + name + le32(packed.size()) + packed;
}

// Replaces an existing file and creates missing parent folders. A failing QVERIFY2 returns from
// this helper only: the failure is recorded, but the calling test runs on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// Every file below root as "\"-separated relative name -> bytes.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Without the Hidden flag names such as ".hidden" would be missing from the expected set,
    // although the archive must carry them.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // The map sorts by name, so two trees compare equal whatever order the file system lists
        // them in.
        files.insert(QDir(root).relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('\\')), file.readAll());
    }
    return files;
}

// A project folder with the names the archive must keep and leave out.
void makeProject(const QString &dir)
{
    // The rows add up to 163890 bytes, enough to compress well while staying far below the 1 MiB
    // block used in largeMembersInBlocks.
    QByteArray db;
    for (int i = 0; i < 5000; ++i)
        db += QByteArray::number(i) + " row of the project database\n";
    writeFile(dir + "/Kivo6_1.kdb", db);
    // Already compressed on disk. The archive packs these bytes a second time, and unpacking a
    // member must give back the compressed file, not the text inside it.
    writeFile(dir + "/Kivo6_1.kst", qCompress("{\"ver\":\"6.1\"}", 9));
    writeFile(dir + "/Kivo6_1.ini", "[Properties]\nType=2\n");
    writeFile(dir + "/Kivo6_1.log", "action log");
    writeFile(dir + "/Kivo6_1.kdb-journal", "journal");
    // Not among the exclusions, unlike the log and the journal, so it has to appear in the
    // archive.
    writeFile(dir + "/Kivo6_1.chat", "chat");
    writeFile(dir + "/_files/3/7/scan.pdf", "attachment");
    writeFile(dir + "/_cache/x.bin", "cache");
    writeFile(dir + "/_resource/logo.png", QByteArray(3000, 'p'));
    writeFile(dir + "/Orders/a.dot", "template");
    writeFile(dir + "/Orders/Letters/b.dotx", "letter");
    writeFile(dir + "/Orders/_files/deep.txt", "excluded at any depth");
    writeFile(dir + QString::fromUtf8("/Заказы/счёт.ott"), "non-ascii");
    writeFile(dir + "/.hidden", "hidden file");
    // Files without content are not archived, so the tests drop this name from what they expect.
    writeFile(dir + "/empty.txt", QByteArray());
}

struct Sql {
    // Stays -1 when the shell does not start or does not end in time, so a comparison with 0 fails
    // in those cases too.
    int code = -1;
    QString out;
};

// The sqlite3 shell on a database file, one script.
Sql sqlite(const QString &db, const QByteArray &script)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {db});
    Sql result;
    if (!shell.waitForStarted(60000))
        return result;
    shell.write(script);
    // The shell reads its script until end of input. Without closing the channel it would wait for
    // more and run into the timeout.
    shell.closeWriteChannel();
    if (!ProcessWait::ended(shell, 120000)) {
        shell.kill();
        // Waits for the killed process to be gone, so that the QProcess object is not destroyed
        // while its child still runs.
        ProcessWait::ended(shell, 10000);
        return result;
    }
    result.code = shell.exitCode();
    // Trimming drops the newline after the last row, which lets a result be compared with text
    // such as "3\nok".
    result.out = QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    return result;
}

struct Run {
    int code = -1;
    QString out;
    QString err;
    // Both texts go into one arg() call, which replaces %2 and %3 in a single pass. With two
    // calls, a "%3" inside the program's output would be taken for a placeholder.
    QString all() const { return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(code).arg(out, err); }
};

// Runs kivo-probe to its end and collects both output streams. A crash or a timeout gives code -1,
// which cannot be mistaken for the exit codes 0 and 2 that the tests expect.
Run probe(const QStringList &args)
{
    QProcess proc;
    proc.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
    Run run;
    if (!ProcessWait::ended(proc, 120000)) {
        proc.kill();
        ProcessWait::ended(proc, 10000);
        return run;
    }
    run.code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    run.out = QString::fromUtf8(proc.readAllStandardOutput());
    run.err = QString::fromUtf8(proc.readAllStandardError());
    return run;
}

// A sqlite3 shell left inside a write transaction (its output says when it
// is there); killed by its guard.
struct OpenWriter {
    QProcess shell;
    bool start(const QString &db, const QByteArray &script)
    {
        shell.start(QStringLiteral("sqlite3"), {db});
        if (!shell.waitForStarted(60000))
            return false;
        // The shell works through its input in order, so "inside" appears only after the script
        // has been processed. The input channel stays open on purpose: at end of input the shell
        // would exit and give up its transaction or lock.
        shell.write(script + "select 'inside';\n");
        // Output may arrive in pieces, so it is gathered over all polls and the word is searched
        // for in the whole of it.
        QByteArray seen;
        // The wait also ends when the shell dies, which saves the full two minutes. The second
        // search for "inside" then tells success from such an early end.
        return QTest::qWaitFor([&] {
            seen += shell.readAllStandardOutput();
            return seen.contains("inside") || shell.state() == QProcess::NotRunning;
        }, 120000) && seen.contains("inside");
    }
    void kill()
    {
        // The check makes a second call harmless: a test may kill the shell itself, and the
        // destructor calls this again.
        if (shell.state() != QProcess::NotRunning) {
            shell.kill(); // SIGKILL: no rollback, no clean-up
            ProcessWait::ended(shell, 10000);
        }
    }
    ~OpenWriter() { kill(); }
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in "_data" is
// not a test itself but supplies the rows for the slot of the same name without that ending.
class tst_archive : public QObject
{
    Q_OBJECT
private slots:
    void archiveKeepsFilesAndLeavesOutExclusions();
    void emptyCommentAndEmptyFolder();
    void demoProjectRoundTrip();
    void extractorWritesOnlyInsideTarget();
    void extractorRejectsDamage_data();
    void extractorRejectsDamage();
    void tooLargeDatabaseFailsWithoutArchive();
    void tooLargeOtherFileIsLeftOut();
    void unreadableFileFailsWithoutArchive();
    void compressedTextFiles();
    void damagedCompressedText_data();
    void damagedCompressedText();
    void signatureAndIntegers();
    void largeMembersInBlocks();
    void archivedNamesAreRestored();
    void linksOutOfTheFolderAreSkipped();
    void restoreAfterAKilledWriter();
    void extractRefusesAHeldProject();
};

// Takes the folder as it is on disk, removes the names that must be left out, and requires the
// archive and later the restored folder to match the rest exactly. A file wrongly kept therefore
// fails the test just as one wrongly dropped does.
void tst_archive::archiveKeepsFilesAndLeavesOutExclusions()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("Project/Orders");
    makeProject(project);
    const QString archive = tmp.filePath("Backup/Orders_2026-01-02.kbase");
    QDir().mkpath(tmp.filePath("Backup"));

    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, archive, QString::fromUtf8("Orders проект")), qPrintable(zip.errorText()));
    const ArchiveImage image = readArchive(archive);
    QVERIFY(image.ok);
    QCOMPARE(image.magic, QByteArray("Kivo500"));
    QCOMPARE(image.comment, QString::fromUtf8("Orders проект"));

    QMap<QString, QByteArray> expected = tree(project);
    // keys() returns a copy of the names, so entries can be removed from the map inside the loop.
    for (const QString &name : expected.keys()) {
        const QStringList parts = name.split('\\');
        // The folder names count at any depth, so "Orders\_files\deep.txt" goes as well. The
        // single file names are compared with the whole relative path and so match only directly
        // in the project folder.
        const bool excluded = parts.contains("_files") || parts.contains("_cache") || name == "Kivo6_1.ini"
            || name == "Kivo6_1.log" || name == "Kivo6_1.kdb-journal" || expected.value(name).isEmpty();
        if (excluded)
            expected.remove(name);
    }
    // Both key lists are sorted, so this checks which names exist. The order within the archive is
    // checked further down through image.names.
    QCOMPARE(image.files.keys(), expected.keys());
    for (const QString &name : expected.keys())
        QCOMPARE(image.files.value(name), expected.value(name));
    QVERIFY(image.names.contains("Orders\\a.dot"));
    QVERIFY(image.names.contains(QString::fromUtf8("Заказы\\счёт.ott")));
    // Within a folder, its files come before its sub-folders' contents.
    QVERIFY(image.names.indexOf("Orders\\a.dot") < image.names.indexOf("Orders\\Letters\\b.dotx"));
    for (const QString &name : image.names)
        QVERIFY2(!name.contains('/') && !name.startsWith('\\'), qPrintable(name));
    // No temporary file is left beside the archive.
    QCOMPARE(QDir(tmp.filePath("Backup")).entryList(QDir::Files), QStringList{"Orders_2026-01-02.kbase"});

    // The project's own extractor gives the same files back.
    const QString out = tmp.filePath("restored");
    QVERIFY2(zip.extractArchive(archive, out), qPrintable(zip.errorText()));
    QCOMPARE(tree(out), expected);
}

// Neither the empty folder nor the empty file leaves a record, so the whole archive is 11 bytes:
// the magic and a comment length of 0.
void tst_archive::emptyCommentAndEmptyFolder()
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("p/sub"));
    writeFile(tmp.filePath("p/zero"), QByteArray());
    kivoZip zip;
    const QString archive = tmp.filePath("a.kbase");
    QVERIFY(zip.compressFolder(tmp.filePath("p"), archive, QString()));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Kivo500") + le32(0));
}

void tst_archive::demoProjectRoundTrip()
{
    const QString demo = QStringLiteral(KIVO_BIN_DIR "/kivo-demo");
    // The demo program is a separate build target, so its absence skips the test and does not fail
    // it.
    if (!QFileInfo::exists(demo))
        QSKIP("kivo-demo not built");
    QTemporaryDir tmp;
    QProcess proc;
    proc.start(demo, {tmp.filePath("app"), "--records", "300"});
    QVERIFY(ProcessWait::ended(proc, 60000));
    QCOMPARE(proc.exitCode(), 0);
    const QString project = tmp.filePath("app/Project/Demo");
    QVERIFY(QFileInfo::exists(project + "/Kivo6_1.kdb"));
    // The demo has no attachments and caches yet; give it some to leave out.
    writeFile(project + "/_files/1/1/a.txt", "attachment");
    writeFile(project + "/_cache/c", "cache");

    const QString archive = tmp.filePath("Demo.kbase");
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, archive, "Demo"), qPrintable(zip.errorText()));
    const ArchiveImage image = readArchive(archive);
    QVERIFY(image.ok);
    QCOMPARE(image.comment, QString("Demo"));
    // The same comparison as for the hand-made project, now with files that a real program wrote.
    // Contents are compared too, as both sides are maps from name to bytes.
    QMap<QString, QByteArray> expected = tree(project);
    for (const QString &name : expected.keys()) {
        const QStringList parts = name.split('\\');
        if (parts.contains("_files") || parts.contains("_cache") || name == "Kivo6_1.ini" || name == "Kivo6_1.log"
            || name == "Kivo6_1.kdb-journal" || expected.value(name).isEmpty())
            expected.remove(name);
    }
    QVERIFY(expected.contains("Kivo6_1.kdb"));
    QVERIFY(expected.contains("Kivo6_1.kst"));
    QCOMPARE(image.files, expected);
}

// Feeds the extractor names that would lead out of the target or to another file, mixed with two
// good ones. Bad names must be skipped and reported while the call still succeeds and goes on to
// the members after them.
void tst_archive::extractorWritesOnlyInsideTarget()
{
    QTemporaryDir tmp;
    // "a\..\..\y" goes one folder down and two up, so it would land beside the target even though
    // it does not begin with "..". The NUL name is given with its length, 12, because a plain
    // literal would end at the NUL.
    const QByteArray archive = QByteArray("Kivo500") + le32(3) + "abc" + member("..\\x", "escaped")
        + member("a\\..\\..\\y", "escaped") + member("\\abs", "escaped") + member("/abs2", "escaped")
        + member("C:\\drive", "escaped") + member("c:drive2", "escaped") + member("ok\\good.txt", "kept")
        + member("../z", "escaped") + member("top.txt", "top")
        // A name cut at a NUL would be another file; a trailing "\" names a
        // folder, not the file its last part would become.
        + member(QByteArray("nul\0name.txt", 12), "cut") + member("trail\\", "folder");
    writeFile(tmp.filePath("in.kbase"), archive);
    const QString target = tmp.filePath("out/target");

    kivoZip zip;
    QVERIFY2(zip.extractArchive(tmp.filePath("in.kbase"), target), qPrintable(zip.errorText()));
    // Eleven members less the two good ones, "ok\good.txt" and "top.txt".
    QCOMPARE(zip.skippedNames().size(), 9);
    QMap<QString, QByteArray> expected;
    expected.insert("ok\\good.txt", "kept");
    expected.insert("top.txt", "top");
    QCOMPARE(tree(target), expected);
    // Nothing beside or above the target.
    QCOMPARE(QDir(tmp.filePath("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"target"});
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"in.kbase", "out"}));
}

void tst_archive::extractorRejectsDamage_data()
{
    QTest::addColumn<QByteArray>("archive");
    // A valid start with an empty comment, so the rows built on it fail in the member records and
    // not earlier.
    const QByteArray head = QByteArray("Kivo500") + le32(0);
    const QByteArray good = member("a.txt", "data");
    QTest::newRow("negative comment") << (QByteArray("Kivo500") + le32(-1));
    QTest::newRow("comment past end") << (QByteArray("Kivo500") + le32(1000) + "x");
    // The largest positive 32-bit value. A test for negative lengths lets it through, and only a
    // comparison with the bytes that remain can reject it.
    QTest::newRow("huge name length") << (head + le32(0x7fffffff) + "a");
    QTest::newRow("huge data length") << (head + le32(1) + "a" + le32(0x7ffffff0) + "xx");
    QTest::newRow("truncated member") << (head + good.left(good.size() - 3));
    // qCompress data begins with the unpacked size as four big-endian bytes. Here they claim
    // 2147483647 bytes for a payload made from four.
    QTest::newRow("prefix claims 2 GiB")
        << (head + le32(1) + "a" + le32(12) + QByteArray::fromHex("7fffffff") + qCompress("data").mid(4));
    // All lengths agree here: 8 data bytes are a 4-byte prefix and "junk", and the prefix claims
    // 4. Only the unpacking itself can find the damage.
    QTest::newRow("not zlib") << (head + le32(1) + "a" + le32(8) + QByteArray::fromHex("00000004") + "junk");
}

void tst_archive::extractorRejectsDamage()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir tmp;
    writeFile(tmp.filePath("bad.kbase"), archive);
    kivoZip zip;
    QVERIFY(!zip.extractArchive(tmp.filePath("bad.kbase"), tmp.filePath("out")));
    QVERIFY(!zip.errorText().isEmpty());
    // "a" is the member name in the rows with a broken data part, so this shows that a failed
    // member leaves no file behind.
    QVERIFY(!QFileInfo::exists(tmp.filePath("out/a")));
}

void tst_archive::tooLargeDatabaseFailsWithoutArchive()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    writeFile(project + "/Kivo6_1.kst", "structure");
    QFile db(project + "/Kivo6_1.kdb");
    QVERIFY(db.open(QIODevice::WriteOnly));
    // This is 2147483648 bytes, one more than a signed 32-bit length can express. The qint64
    // factor keeps the product from overflowing int.
    QVERIFY(db.resize(qint64(2) * 1024 * 1024 * 1024)); // sparse: takes no disk
    db.close();
    const QString archive = tmp.filePath("p.kbase");
    // An older archive under the final name shows that a failed run does not replace or truncate
    // it.
    writeFile(archive, "yesterday's archive");

    kivoZip zip;
    QVERIFY(!zip.compressFolder(project, archive, "p"));
    QVERIFY(zip.errorText().contains("Kivo6_1.kdb"));
    // The archive under the final name is untouched, and no temporary remains.
    QFile old(archive);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("yesterday's archive"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"p.kbase"});
}

// The counterpart of the database case: any other file that is too large is dropped and the
// archive is still written, since a project without its database would be no use as a backup but
// one without a video is.
void tst_archive::tooLargeOtherFileIsLeftOut()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    writeFile(project + "/Kivo6_1.kdb", "database");
    QFile big(project + "/video.bin");
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 2147483647 would still fit the signed length field, so the archiver's limit lies below the
    // format's own.
    QVERIFY(big.resize(qint64(2147483647)));
    big.close();
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, tmp.filePath("p.kbase"), "p"), qPrintable(zip.errorText()));
    QCOMPARE(readArchive(tmp.filePath("p.kbase")).names, QStringList{"Kivo6_1.kdb"});
}

void tst_archive::unreadableFileFailsWithoutArchive()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    writeFile(project + "/Kivo6_1.kdb", "database");
    writeFile(project + "/secret.dot", "locked");
    // Clears all permission bits, so opening the file fails for an ordinary user.
    QFile::setPermissions(project + "/secret.dot", QFileDevice::Permissions());
    // File permissions do not bind root: there the read fails by the hook.
    if (geteuid() == 0)
        kivoZip::failOpeningForTest(QStringLiteral("secret.dot"));
    // The hook is set through a static function and not on one object, so it would reach later
    // tests. The guard clears it on each way out, including the early return of a failed QVERIFY.
    const auto unhook = qScopeGuard([] { kivoZip::failOpeningForTest(QString()); });
    kivoZip zip;
    QVERIFY(!zip.compressFolder(project, tmp.filePath("p.kbase"), "p"));
    QVERIFY(zip.errorText().contains("secret.dot"));
    // Only files are listed, so the project folder does not count, and an empty list means neither
    // an archive nor a temporary file was left.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
}

void tst_archive::compressedTextFiles()
{
    QTemporaryDir tmp;
    const QString text = QString::fromUtf8("{\"n\":\"Клиенты ✓\"}");
    QVERIFY(kivoZip::writeCompressedFile(tmp.filePath("s.kst"), text));
    QCOMPARE(kivoZip::readCompressedFile(tmp.filePath("s.kst")), text);
    QFile file(tmp.filePath("s.kst"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Fixes the file format: UTF-8 text through qCompress at level 9, with nothing added before or
    // after.
    QCOMPARE(file.readAll(), qCompress(text.toUtf8(), 9));
    QCOMPARE(kivoZip::readCompressedFile(tmp.filePath("missing.kst")), QString());
    // Missing folders are not created; the write reports failure instead.
    QVERIFY(!kivoZip::writeCompressedFile(tmp.filePath("no/such/dir/s.kst"), text));
}

void tst_archive::damagedCompressedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = qCompress("{\"ver\":\"6.1\"}", 9);
    // Text that was never compressed. Its first four characters, {"ve, would be read as a size
    // prefix of about two billion bytes.
    QTest::newRow("plain json") << QByteArray("{\"ver\":\"6.1\"}");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("prefix only") << good.left(4);
    // The last four bytes of a zlib stream are its checksum. The packed text itself is complete
    // here, yet the file must be refused because its end cannot be verified.
    QTest::newRow("truncated") << good.left(good.size() - 4);
    QTest::newRow("prefix claims 4 GiB") << (QByteArray::fromHex("ffffffff") + good.mid(4));
    // The text is 13 bytes long and the prefix says 2. The reader must treat the mismatch as
    // damage and return neither the full text nor its first two bytes.
    QTest::newRow("prefix too small") << (QByteArray::fromHex("00000002") + good.mid(4));
}

void tst_archive::damagedCompressedText()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir tmp;
    writeFile(tmp.filePath("s.kst"), bytes);
    QCOMPARE(kivoZip::readCompressedFile(tmp.filePath("s.kst")), QString());
}

void tst_archive::signatureAndIntegers()
{
    QTemporaryDir tmp;
    writeFile(tmp.filePath("a"), "Kivo999 whatever");
    writeFile(tmp.filePath("b"), "Kiv");
    // The writer's magic is "Kivo500", so this check accepts other digits after the common
    // beginning. Three bytes are too few, and a missing file is simply not an archive.
    QVERIFY(kivoZip::isArchive(tmp.filePath("a")));
    QVERIFY(!kivoZip::isArchive(tmp.filePath("b")));
    QVERIFY(!kivoZip::isArchive(tmp.filePath("none")));
    const char bytes[4] = {0x01, 0x02, 0x03, char(0x84)};
    // With true the first byte is the lowest, so 0x84 ends up on top and the result is negative.
    QCOMPARE(kivoZip::bytesToInt(bytes, true), int(0x84030201));
    // Now 0x84 is the lowest byte. Where char is signed, a conversion that extended its sign would
    // give 0xffffff84 and wipe out the three bytes above it.
    QCOMPARE(kivoZip::bytesToInt(bytes, false), 0x01020384);
    char out[4] = {0, 0, 0, 0};
    // Writes only the requested two bytes, lowest first: 0x44, then 0x33. The zeros behind them
    // show that the rest of the buffer is not touched.
    kivoZip::intToBytes(0x11223344, 2, out);
    QCOMPARE(QByteArray(out, 4), QByteArray::fromHex("44330000"));
}


void tst_archive::largeMembersInBlocks()
{
    // Members of several blocks (deflated on all cores and joined), of
    // exactly one and two blocks, incompressible, and small ones.
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    // The fixed seed makes the data, and so the compressed sizes compared below, the same in each
    // run.
    QRandomGenerator gen(5);
    QByteArray db;
    // Past 3 MiB (3145728 bytes), so the database needs four blocks and the last one is only
    // partly filled.
    while (db.size() < 3400000) {
        db += "row " + QByteArray::number(gen.bounded(100000)) + " of the project database;";
        if (gen.bounded(50) == 0)
            db += QByteArray::number(gen.generate64());
    }
    // One full block of 1048576 bytes and a rest of 451424. Random bytes do not shrink, which
    // tests the joining of blocks that come out slightly larger than they went in.
    QByteArray noise(1500000, Qt::Uninitialized);
    for (char &c : noise)
        c = char(gen.bounded(256));
    const QByteArray oneBlock = db.left(1024 * 1024);
    // Ends exactly on a block boundary, where a wrong count would lose the last block or add an
    // empty one.
    const QByteArray twoBlocks = db.left(2 * 1024 * 1024);
    writeFile(project + "/Kivo6_1.kdb", db);
    writeFile(project + "/noise.bin", noise);
    writeFile(project + "/one.bin", oneBlock);
    writeFile(project + "/Orders/two.bin", twoBlocks);
    writeFile(project + "/Kivo6_1.kst", db.left(10000));
    writeFile(project + "/tiny", "x");

    const QString archive = tmp.filePath("p.kbase");
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, archive, "p"), qPrintable(zip.errorText()));
    const ArchiveImage image = readArchive(archive);
    QVERIFY(image.ok);
    // qUncompress of every member gives its file.
    QCOMPARE(image.files, tree(project));
    // Members of one block are exactly what qCompress makes; larger ones
    // compress about as well.
    for (const char *name : {"one.bin", "Kivo6_1.kst", "tiny"})
        QCOMPARE(image.packed.value(name), qCompress(tree(project).value(name), 9));
    // Allows the joined blocks to be at most one percent larger than the same data compressed in
    // one piece.
    QVERIFY(image.packed.value("Kivo6_1.kdb").size() < qCompress(db, 9).size() * 1.01);
    QVERIFY(image.packed.value("noise.bin").size() < noise.size() + 1000);

    // And the archive's own reader gives the files back.
    QVERIFY2(zip.extractArchive(archive, tmp.filePath("out")), qPrintable(zip.errorText()));
    QCOMPARE(tree(tmp.filePath("out")), tree(project));
}

// Whatever the archiver writes, kivo-probe extract puts back; a name it
// could not put back is refused when the archive is written.
void tst_archive::archivedNamesAreRestored()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    writeFile(project + "/Kivo6_1.kdb", "database");
    // A colon is harmless when it is not the second character after a letter. "C:drive.txt" below
    // is refused because it reads as a drive, and "back\slash.txt" because the archive uses the
    // backslash between folders.
    writeFile(project + "/colon:name.txt", "colon");
    writeFile(project + "/sub/time 10:30.txt", "time");
    writeFile(project + "/back\\slash.txt", "slash");
    writeFile(project + "/C:drive.txt", "drive");
    // Names that are not UTF-8: a file, and a folder with a file inside.
    const QByteArray raw = QFile::encodeName(project);
    QVERIFY(QDir().mkpath(project + "/sub"));
    // The octal escape \375 is the byte 0xFD, which cannot occur in UTF-8. The folder is made with
    // the system call because a QString could not carry this name.
    QVERIFY(::mkdir((raw + "/d\375ir").constData(), 0755) == 0);
    const QList<QByteArray> badFiles{raw + "/bad\377name.txt", raw + "/sub/x\376.txt", raw + "/d\375ir/inside.txt"};
    for (const QByteArray &name : badFiles) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "bytes", 5), ssize_t(5));
        ::close(fd);
    }
    // Qt cannot remove what it cannot name.
    const auto removeBad = qScopeGuard([&] {
        // The guard runs before tmp removes its folder, because locals are destroyed in reverse
        // order. The files go first, as rmdir removes only an empty folder.
        for (const QByteArray &name : badFiles)
            ::unlink(name.constData());
        ::rmdir((raw + "/d\375ir").constData());
    });
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, tmp.filePath("p.kbase"), "p"), qPrintable(zip.errorText()));
    QStringList refused = zip.refusedNames();
    refused.sort();
    // Bytes that are not UTF-8 are shown as \x and two digits. A refused folder is listed once
    // with a trailing backslash, and the file inside it gets no entry of its own.
    QCOMPARE(refused, (QStringList{"C:drive.txt", "back\\slash.txt", "bad\\xFFname.txt", "d\\xFDir\\",
                                   "sub\\x\\xFE.txt"}));
    const ArchiveImage image = readArchive(tmp.filePath("p.kbase"));
    QVERIFY(image.ok);
    QVERIFY(!image.files.contains("back\\slash.txt") && !image.files.contains("C:drive.txt"));

    QProcess probe;
    probe.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), {"extract", tmp.filePath("p.kbase"), tmp.filePath("out")});
    QVERIFY(ProcessWait::ended(probe, 30000));
    QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
    QMap<QString, QByteArray> expected;
    expected.insert("Kivo6_1.kdb", "database");
    expected.insert("colon:name.txt", "colon");
    expected.insert("sub\\time 10:30.txt", "time");
    QCOMPARE(tree(tmp.filePath("out")), expected);
}

// A link to a file outside the project folder is left out; a link to a file
// inside it is archived.
void tst_archive::linksOutOfTheFolderAreSkipped()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("p");
    writeFile(project + "/Kivo6_1.kdb", "database");
    writeFile(tmp.filePath("outside.txt"), "outside secret");
    QVERIFY(QFile::link(tmp.filePath("outside.txt"), project + "/out.txt"));
    // The link is archived as an ordinary member with the target's bytes, so the restored copy no
    // longer depends on the file it pointed to.
    QVERIFY(QFile::link(project + "/Kivo6_1.kdb", project + "/copy.kdb"));
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, tmp.filePath("p.kbase"), "p"), qPrintable(zip.errorText()));
    QCOMPARE(zip.skippedLinks(), QStringList{"out.txt"});
    const ArchiveImage image = readArchive(tmp.filePath("p.kbase"));
    QVERIFY(image.ok);
    QVERIFY(!image.files.contains("out.txt"));
    QCOMPARE(image.files.value("copy.kdb"), QByteArray("database"));
}

// Archives a database with three rows, lets it grow, kills a writer in the middle of a
// transaction, and then extracts over the same folder. SQLite rolls a hot journal back into the
// database at the next open, so one left in place would write old pages into the restored file.
void tst_archive::restoreAfterAKilledWriter()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("app/Project/Demo");
    QVERIFY(QDir().mkpath(project));
    const QString db = project + "/Kivo6_1.kdb";
    writeFile(project + "/Kivo6_1.kst", qCompress("{}", 9));
    QCOMPARE(sqlite(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"
                        "INSERT INTO t(v) VALUES ('a'), ('b'), ('c');").code, 0);
    QCOMPARE(sqlite(project + "/Kivo6_1.chat", "CREATE TABLE chat(msg TEXT); INSERT INTO chat VALUES ('hi');").code, 0);
    const QString archive = tmp.filePath("Demo.kbase");
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, archive, "Demo"), qPrintable(zip.errorText()));

    // The project ran on and was killed inside a write that had spilled to
    // the file: its journal is hot.
    QCOMPARE(sqlite(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
                        "INSERT INTO t(v) SELECT randomblob(300) FROM n;").code, 0);
    {
        OpenWriter writer;
        // A cache of two pages forces changed pages out to the database file before any commit.
        // Without that the changes could stay in memory, and the journal would not be needed to
        // repair the file.
        QVERIFY(writer.start(db, "PRAGMA cache_size = 2; BEGIN;"
                                 "UPDATE t SET v = randomblob(300);"
                                 "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
                                 "INSERT INTO t(v) SELECT randomblob(300) FROM n;"));
        writer.kill();
    }
    // A journal's header is padded to a sector, commonly 512 bytes, so a larger file holds saved
    // pages as well.
    QVERIFY(QFileInfo(db + "-journal").size() > 512);
    // Only filler and not a real write-ahead log, but its name ties it to the chat database, so
    // extraction must move it aside too.
    writeFile(project + "/Kivo6_1.chat-wal", QByteArray(4096, 'w'));
    // Read before the extraction, to prove afterwards that the file was moved with its content
    // unchanged.
    const QByteArray journal = [&] {
        QFile f(db + "-journal");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    const Run run = probe({"extract", archive, project});
    QVERIFY2(run.code == 0, qPrintable(run.all()));
    // The restored database is the archive's, not the killed run's
    // played back into it.
    const Sql restored = sqlite(db, "SELECT count(*) FROM t; PRAGMA integrity_check;");
    // Three rows are the state at archiving time; the 2000 added later are gone, and "ok" is the
    // integrity check's answer for an undamaged file.
    QCOMPARE(restored.out, QString("3\nok"));
    QCOMPARE(sqlite(project + "/Kivo6_1.chat", "SELECT msg FROM chat;").out, QString("hi"));
    // Nothing is lost: each file is kept under the name the output and the
    // project's text log give.
    QFile textLog(tmp.filePath("app/Demo.log"));
    QVERIFY(textLog.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(textLog.readAll());
    for (const QString &sidecar : {QStringLiteral("Kivo6_1.kdb-journal"), QStringLiteral("Kivo6_1.chat-wal")}) {
        QVERIFY2(!QFileInfo::exists(project + "/" + sidecar), qPrintable(sidecar));
        // The group captures the new name up to the comma, since the test cannot know it
        // beforehand. The sidecar's own name is escaped because its dots would otherwise match any
        // character.
        const QRegularExpression line("moved " + QRegularExpression::escape(sidecar) + " aside as (\\S+),");
        const QRegularExpressionMatch match = line.match(run.out);
        QVERIFY2(match.hasMatch(), qPrintable(run.all()));
        QVERIFY2(QFileInfo::exists(project + "/" + match.captured(1)), qPrintable(match.captured(1)));
        // The log must contain the same phrase as the program's output, new name included, so the
        // file can still be found after the output is gone.
        QVERIFY2(logText.contains(match.captured(0)), qPrintable(logText));
        if (sidecar.endsWith("journal")) {
            QFile kept(project + "/" + match.captured(1));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QVERIFY(kept.readAll() == journal);
        }
    }
}

void tst_archive::extractRefusesAHeldProject()
{
    QTemporaryDir tmp;
    const QString project = tmp.filePath("Project/Demo");
    QVERIFY(QDir().mkpath(project));
    const QString db = project + "/Kivo6_1.kdb";
    QCOMPARE(sqlite(db, "CREATE TABLE t(v); INSERT INTO t VALUES (1);").code, 0);
    const QString archive = tmp.filePath("Demo.kbase");
    kivoZip zip;
    QVERIFY2(zip.compressFolder(project, archive, "Demo"), qPrintable(zip.errorText()));
    // Added after archiving, so the database on disk differs from the archived one and a restore
    // can be told from a refusal.
    QCOMPARE(sqlite(db, "INSERT INTO t VALUES (2);").code, 0);
    QFile file(db);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    {
        // Held as a serving project holds its database.
        OpenWriter holder;
        // In exclusive locking mode SQLite keeps its file lock after COMMIT until the connection
        // closes. The database is thus held although no transaction is open.
        QVERIFY(holder.start(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"));
        const Run run = probe({"extract", archive, project});
        QVERIFY2(run.code == 2, qPrintable(run.all()));
        QVERIFY2(run.err.contains("is held by a running manager or host: Kivo6_1.kdb (process "), qPrintable(run.all()));
        QVERIFY2(!run.out.contains("extracted"), qPrintable(run.all()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The refusal must come before anything is written: the held database still has exactly
        // its earlier bytes.
        QVERIFY(file.readAll() == before);
        file.close();
        // The manager's settings file of that folder is the running one's too.
        const Run account = probe({"add-account", tmp.path(), "a@example.com", "pw", "--server", "smtp.example.com",
                                   "--port", "25"});
        QVERIFY2(account.code == 2 && account.err.contains("in use by a running manager or host"), qPrintable(account.all()));
        // The refused command must not have created the settings file either.
        QVERIFY(!QFileInfo::exists(tmp.filePath("Kivo6_1.ini")));
    }
    // Stopped, the same command restores.
    const Run run = probe({"extract", archive, project});
    QVERIFY2(run.code == 0, qPrintable(run.all()));
    // Only the archived row is left; the 2 inserted later has been replaced along with the file.
    QCOMPARE(sqlite(db, "SELECT group_concat(v) FROM t;").out, QString("1"));
}

// Supplies a main() with a QCoreApplication, so the tests need no display. The include after it
// brings in the generated meta-object code, which has to be compiled here because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_archive)
#include "tst_archive.moc"
