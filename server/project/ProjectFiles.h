#pragma once

#include <QDir>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class omForm;
class omObject;

// The indexes a project load builds from its folder: which objects and forms
// have document templates, and the resource images offered to clients.
class ProjectFiles
{
public:
    // Ids of the owners (objects first, then forms) whose template folder,
    // named by the owner's full name, holds templates: once for templates
    // directly in it, else once per sub-folder that holds some.
    static QStringList templateOwners(const QDir &projectDir, const QList<omObject *> &objects,
                                      const QList<omForm *> &forms);
    // File name -> local modification time "yyyyMMddHHmmss" of the images in
    // the folder, leaving out "~" previews and files past 65 535 bytes.
    static QMap<QString, QString> resourceIndex(const QDir &resourceDir);

    static constexpr qint64 maxResourceSize = 65535;

private:
    static int templateFolderCount(const QDir &projectDir, const QString &ownerName);
};
