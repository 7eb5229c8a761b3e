#pragma once

#include "dbOwn.h"

#include <QDir>
#include <QList>
#include <QString>

class omObject;

// The files of the projects under the projects folder: a project's own
// folder, its structure and objects, and the properties its settings file
// holds.
class ProjectFileAccess
{
public:
    explicit ProjectFileAccess(const QString &projectsPath);

    // The folder of the project; the projects folder itself for a name that
    // is no single folder name, or for a missing folder not created.
    QDir dir(const QString &name, bool create) const;
    // The project's settings file.
    QString iniPath(const QString &name) const;
    QString readStructure(const QString &name) const;
    // The objects of the project's structure; the caller owns them.
    QList<omObject *> readObjects(const QString &name) const;

    // Writes what the properties dialog edits, the password as given
    // (protected or empty); false when the file could not be written.
    static bool writeProperties(const QString &iniPath, const dbOwn &d, const QString &storedPassword);
    // Whether the file holds the users object and storage of d.
    static bool holdsProperties(const QString &iniPath, const dbOwn &d);

private:
    QString projectsPath;
};
