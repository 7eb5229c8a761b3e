/*
 * Scans a project folder for document templates and resource images and returns plain lists built
 * afresh at each call. templateOwners() asks templateFolderCount() about the folder of each object
 * and form and turns the count into repeated ids. No state is kept between calls.
 */
#include "ProjectFiles.h"

#include "Util.h"
#include "omForm.h"
#include "omObject.h"

#include <QDateTime>
#include <QFileInfo>

int ProjectFiles::templateFolderCount(const QDir &projectDir, const QString &ownerName)
{
    // A full name that could lead out of the project folder names no folder.
    if (!omObject::isSafeFolderName(ownerName))
        return 0;
    QDir folder(projectDir.filePath(ownerName));
    if (!QFileInfo(folder.path()).isDir())
        return 0;
    const QStringList filters = Util::templateFilters();
    // Templates directly in the folder settle the count at 1 and the sub-folders are not looked
    // at. Without them, three sub-folders of which two hold templates give 2.
    if (!folder.entryList(filters, QDir::Files).isEmpty())
        return 1;
    int count = 0;
    const QStringList subFolders = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &sub : subFolders) {
        if (!QDir(folder.filePath(sub)).entryList(filters, QDir::Files).isEmpty())
            ++count;
    }
    return count;
}

QStringList ProjectFiles::templateOwners(const QDir &projectDir, const QList<omObject *> &objects,
                                         const QList<omForm *> &forms)
{
    QStringList owners;
    for (const omObject *object : objects) {
        const int n = templateFolderCount(projectDir, object->fullName());
        // A count of 2 for id 15 adds "15" twice; a count of 0 adds nothing.
        for (int i = 0; i < n; ++i)
            owners << QString::number(object->id);
    }
    for (const omForm *form : forms) {
        const int n = templateFolderCount(projectDir, form->fullName());
        for (int i = 0; i < n; ++i)
            owners << QString::number(form->id);
    }
    return owners;
}

QMap<QString, QString> ProjectFiles::resourceIndex(const QDir &resourceDir)
{
    QMap<QString, QString> index;
    const QFileInfoList images = resourceDir.entryInfoList(Util::imageFilters(), QDir::Files);
    for (const QFileInfo &info : images) {
        // The limit is inclusive: 65535 bytes is still listed, 65536 is not.
        if (info.size() > maxResourceSize || info.fileName().startsWith(QLatin1Char('~')))
            continue;
        index.insert(info.fileName(), info.lastModified().toString(QStringLiteral("yyyyMMddHHmmss")));
    }
    return index;
}
