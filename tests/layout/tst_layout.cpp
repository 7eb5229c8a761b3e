// The folders of the program stand on floors: a file includes headers of its
// own folder or of a lower floor, never of a higher one, so each part can be
// read and built on what lies beneath it. Headers are included by bare name
// through one include path per folder, so a name must be unique as well.
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct Floor {
    const char *folder;
    int level;
};

// Low to high. Folders of one level must not include each other either.
const Floor floors[] = {
    {"platform", 0},
    {"resources", 0},
    {"app", 1},
    {"model", 2},
    {"forms", 3},
    {"server/wire", 4},
    {"server/logs", 4},
    {"server/transport", 5},
    {"server/relay", 6},
    {"server/files", 6},
    {"server/mail", 6},
    {"server/serving", 7},
    {"server/project", 8},
    {"engine", 9},
    {"ui", 10},
};

struct SourceFile {
    QString path;   // relative to the source tree
    QString folder; // the floor's folder it lies in
};

QString sourceDir()
{
    const QByteArray dir = qgetenv("KIVO_SOURCE_DIR");
    return dir.isEmpty() ? QStringLiteral(KIVO_SOURCE_DIR) : QString::fromLocal8Bit(dir);
}

int levelOf(const QString &folder)
{
    for (const Floor &floor : floors) {
        if (folder == QLatin1String(floor.folder))
            return floor.level;
    }
    return -1;
}

QString floorFolderOf(const QString &path)
{
    QString best;
    for (const Floor &floor : floors) {
        const QString folder = QLatin1String(floor.folder);
        if (path.startsWith(folder + QLatin1Char('/')) && folder.size() > best.size())
            best = folder;
    }
    return best;
}

// Every .h and .cpp of the program's folders (tests and tools stand above all).
QList<SourceFile> programSources()
{
    QList<SourceFile> files;
    const QString root = sourceDir();
    const QStringList tops = {"platform", "resources", "app", "model", "forms", "server", "engine", "ui"};
    for (const QString &top : tops) {
        QDirIterator it(root + QLatin1Char('/') + top, {"*.h", "*.cpp"}, QDir::Files,
                        QDirIterator::Subdirectories);
        for (int guard = 0; it.hasNext() && guard < 100000; ++guard) {
            const QString path = it.next().mid(root.size() + 1);
            files.append({path, floorFolderOf(path)});
        }
    }
    return files;
}

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void everyFileOnAFloor();
    void headerNamesUnique();
    void includesRunDown();
};

void LayoutTest::everyFileOnAFloor()
{
    const QList<SourceFile> files = programSources();
    QVERIFY2(files.size() > 100, qPrintable(QString("only %1 sources under %2").arg(files.size()).arg(sourceDir())));
    QStringList loose;
    for (const SourceFile &file : files) {
        // server/ itself holds only its rooms.
        if (file.folder.isEmpty() || file.folder == QLatin1String("server"))
            loose << file.path;
    }
    QVERIFY2(loose.isEmpty(), qPrintable("not in a folder of a floor: " + loose.join(", ")));
}

void LayoutTest::headerNamesUnique()
{
    QHash<QString, QString> seen;
    QStringList twice;
    for (const SourceFile &file : programSources()) {
        const QString name = file.path.section(QLatin1Char('/'), -1);
        if (name == QLatin1String("main.cpp"))
            continue;
        if (seen.contains(name))
            twice << seen.value(name) + " and " + file.path;
        seen.insert(name, file.path);
    }
    QVERIFY2(twice.isEmpty(), qPrintable("one name in two places: " + twice.join("; ")));
}

void LayoutTest::includesRunDown()
{
    const QList<SourceFile> files = programSources();
    QHash<QString, QString> folderOfHeader;
    for (const SourceFile &file : files) {
        if (file.path.endsWith(QLatin1String(".h")))
            folderOfHeader.insert(file.path.section(QLatin1Char('/'), -1), file.folder);
    }

    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    QStringList upward;
    for (const SourceFile &file : files) {
        QFile source(sourceDir() + QLatin1Char('/') + file.path);
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(file.path));
        const QString text = QString::fromUtf8(source.readAll());
        QRegularExpressionMatchIterator it = include.globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1).section(QLatin1Char('/'), -1);
            const auto target = folderOfHeader.constFind(name);
            if (target == folderOfHeader.constEnd() || *target == file.folder)
                continue;
            if (levelOf(*target) >= levelOf(file.folder))
                upward << file.path + " -> " + *target + "/" + name;
        }
    }
    QVERIFY2(upward.isEmpty(), qPrintable("includes that run up:\n" + upward.join('\n')));
}

QTEST_GUILESS_MAIN(LayoutTest)
#include "tst_layout.moc"
