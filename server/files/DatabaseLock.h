#pragma once

#include <QString>
#include <QStringList>

// Whether another process holds a SQLite database, seen from its lock bytes
// without opening it: opening a database plays back a hot journal beside
// it, which a tool about to replace the file must not do. A served project
// keeps its database under an exclusive lock for as long as it runs.
class DatabaseLock
{
public:
    // The id of a process holding a lock on the file, 0 when none does (or
    // when the file does not exist).
    static qint64 holder(const QString &databasePath);
    // The databases of a project folder (the project database, the action
    // log and the chat) that another process holds, as "NAME (process PID)".
    static QStringList heldInProject(const QString &projectFolder);
    // The same over every project of an application folder, as
    // "Project/NAME/FILE (process PID)".
    static QStringList heldInApplication(const QString &applicationFolder);
    // The files a database keeps beside it while a transaction is open.
    static QStringList sidecarSuffixes() { return {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}; }
    static QStringList projectDatabases()
    {
        return {QStringLiteral("Kivo6_1.kdb"), QStringLiteral("Kivo6_1.log"), QStringLiteral("Kivo6_1.chat")};
    }
};
