#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlError;

// The two SQLite connections of a project manager: the project database,
// held exclusively while the project is loaded, and the optional chat
// database. Connection names are fresh UUIDs, so the per-thread connections
// of different projects never collide.
class ProjectDatabase
{
public:
    enum LockResult { Locked, OpenFailed, HeldElsewhere };

    ProjectDatabase() = default;
    ~ProjectDatabase();
    ProjectDatabase(const ProjectDatabase &) = delete;
    ProjectDatabase &operator=(const ProjectDatabase &) = delete;

    // Adds (but does not open) a connection for the database file.
    void prepare(const QString &databasePath);
    // Opens the connection and takes the file for this connection alone.
    LockResult lock();
    // Creates and opens the chat database with its table.
    bool openChat(const QString &chatPath);

    void close();
    void closeChat();
    QString vacuum();

    bool hasConnection() const { return !m_name.isEmpty(); }
    QSqlDatabase database() const { return m_db; }
    QSqlDatabase chatDatabase() const { return m_chat; }
    QString connectionName() const { return m_name; }
    QString chatConnectionName() const { return m_chatName; }
    QString lastError() const { return m_lastError; }

    static QString sqlErrorText(const QSqlError &error);

private:
    QSqlDatabase m_db;
    QString m_name;
    QSqlDatabase m_chat;
    QString m_chatName;
    QString m_lastError;
};
