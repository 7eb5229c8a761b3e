#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;
class DeflatePipeline;

// The project's backup archive ("Kivo500": the magic, a comment, then each
// file as a name and its compressed bytes, all lengths signed 32-bit
// little-endian) and the compressed text files (zlib with a 4-byte big-endian
// size prefix, as qCompress writes them).
class kivoZip : public QObject
{
    Q_OBJECT
public:
    explicit kivoZip(QObject *parent = nullptr);

    static QString readCompressedFile(const QString &path);
    static bool writeCompressedFile(const QString &path, const QString &text);

    // qUncompress with limits: the size prefix is not trusted for the
    // allocation, output beyond maxSize or a prefix that does not match the
    // data is an error (empty result, *ok false).
    static QByteArray uncompressChecked(const QByteArray &data, qint64 maxSize, bool *ok = nullptr);

    // Writes the archive of folder to archivePath. The archive is built under
    // a temporary name and takes its final name only when complete; on
    // failure errorText() says why and no file appears under archivePath.
    bool compressFolder(const QString &folder, const QString &archivePath, const QString &comment);
    // Appends the archivable files below root + relativeFolder ("\" ... "\").
    void listFiles(const QString &relativeFolder);
    // Unpacks an archive into targetFolder. Names that would lead outside the
    // target (a ".." part, absolute or drive names) are skipped and listed in
    // skippedNames(); a damaged archive stops with false and errorText().
    // A database put in place has no journal, WAL or shared-memory file of
    // the file it replaced beside it: those are renamed, see movedAside().
    bool extractArchive(const QString &archivePath, const QString &targetFolder);
    static bool isArchive(const QString &path);

    static void intToBytes(qint32 value, int count, char *destination);
    static int bytesToInt(const char *source, bool littleEndian);

    QString errorText() const { return m_error; }
    QStringList skippedNames() const { return m_skipped; }
    // The files the last extractArchive moved aside: (old path, new path).
    QList<QPair<QString, QString>> movedAside() const { return m_movedAside; }
    QStringList fileList() const { return m_fileList; }
    // Files the last compressFolder left out: names the extractor could not
    // restore safely, and links to files outside the folder.
    QStringList refusedNames() const { return m_refusedNames; }
    QStringList skippedLinks() const { return m_skippedLinks; }
    QStringList exclusions() const { return m_exclusions; }

    // Tests only: opening the member of this relative name ("\" separated)
    // fails as an unreadable file's would, also for root.
    static void failOpeningForTest(const QString &relativeName);

    static const QByteArray magic;
    static const QString databaseFileName;
    // Largest member the format holds: its size must fit a signed 32-bit length.
    static constexpr qint64 maxMemberSize = 2147483646;

private:
    bool fail(const QString &text);
    // Adds the entries of folder whose names the platform cannot give back
    // as they are to the refused names.
    void listUnnamable(const QString &folder, const QString &prefix);
    bool writeMember(DeflatePipeline &archive, const QString &relativePath);
    bool moveSidecarsAside(const QString &databasePath);
    bool extractMember(QIODevice &archive, const QString &name, qint32 dataLength, const QString &target);

    QString m_rootFolder;
    QStringList m_fileList;
    qint64 m_listedBytes = 0; // the listed files' sizes, added up
    QStringList m_exclusions;
    QStringList m_skipped;
    QStringList m_tooLarge; // listed files the format cannot hold
    QStringList m_refusedNames;
    QStringList m_skippedLinks;
    QList<QPair<QString, QString>> m_movedAside;
    QString m_error;
};
