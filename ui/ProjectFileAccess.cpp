/*
 * Maps project names to folders under one root and reads or writes the files in them. Every lookup
 * by name goes through dir(), which falls back to the root itself, so a caller that needs a real
 * project folder has to compare the result with the root. The property functions are static and
 * work on a settings path given by the caller.
 */
#include "ProjectFileAccess.h"

#include "DBManager.h"
#include "Util.h"
#include "kivoZip.h"
#include "omObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

ProjectFileAccess::ProjectFileAccess(const QString &projectsPath)
    : projectsPath(projectsPath)
{
}

QDir ProjectFileAccess::dir(const QString &name, bool create) const
{
    QDir dir(projectsPath);
    // Separators and dot names are refused so that a name cannot lead out of the root or to a
    // deeper folder; the root is returned unchanged instead.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..")
        || name == QLatin1String("."))
        return dir;
    if (dir.exists(name)) {
        dir.cd(name);
    } else if (create && dir.mkdir(name)) {
        dir.cd(name);
    }
    return dir;
}

QString ProjectFileAccess::iniPath(const QString &name) const
{
    return dir(name, false).filePath(Util::iniFileName());
}

QString ProjectFileAccess::readStructure(const QString &name) const
{
    const QDir folder = dir(name, false);
    // Equal paths mean that dir() found no project folder. Without this test a structure file
    // lying in the root would be read as the project's.
    if (folder.absolutePath() == QDir(projectsPath).absolutePath())
        return QString();
    return kivoZip::readCompressedFile(folder.filePath(DBManager::structureFileName));
}

QList<omObject *> ProjectFileAccess::readObjects(const QString &name) const
{
    QList<omObject *> objects;
    const QString text = readStructure(name);
    if (text.isEmpty())
        return objects;
    // A missing key or text that does not parse yields empty JSON values, so the loop then runs
    // zero times and the list comes back empty.
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("OO")).toObject()
                                .value(QStringLiteral("OL")).toArray();
    for (const QJsonValue &value : list) {
        auto *object = new omObject(-1, QString(), -1);
        object->fromJson(value.toObject());
        objects << object;
    }
    return objects;
}

bool ProjectFileAccess::writeProperties(const QString &iniPath, const dbOwn &d, const QString &storedPassword)
{
    // Keys already in the file that are not set here keep their values, since QSettings merges its
    // changes into the file.
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Properties"));
    // Every listed project is served as type 2, those whose file could
    // not be read too: without the type the file would no longer list it.
    ini.setValue(QStringLiteral("Type"), 2);
    ini.setValue(QStringLiteral("Chat"), d.Chat);
    ini.setValue(QStringLiteral("Inactivity"), int(d.Inactivity));
    ini.setValue(QStringLiteral("SN"), d.SN);
    ini.setValue(QStringLiteral("UsersObj"), d.UsersObj);
    ini.setValue(QStringLiteral("UsersObjName"), d.UsersObjName);
    ini.setValue(QStringLiteral("Login"), d.Login);
    ini.setValue(QStringLiteral("Dw"), storedPassword);
    ini.setValue(QStringLiteral("PortM"), d.PortM);
    ini.endGroup();
    // QSettings writes lazily, so without this sync the status below would not yet tell of a
    // failed write.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool ProjectFileAccess::holdsProperties(const QString &iniPath, const dbOwn &d)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Properties"));
    // The default -1 stands for a missing entry, so a file without UsersObj matches only a d whose
    // UsersObj is -1 as well, and then only if SN agrees too.
    return ini.value(QStringLiteral("UsersObj"), -1).toInt() == d.UsersObj
        && ini.value(QStringLiteral("SN")).toString() == d.SN;
}
