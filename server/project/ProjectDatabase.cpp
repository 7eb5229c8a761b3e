/*
 * Opens, locks and drops two SQLite connections that are registered with Qt under generated names.
 * prepare() registers the main connection, lock() then opens it and takes the file, and close()
 * drops it together with the chat connection, which also has openChat() and closeChat() of its
 * own. A non-empty name marks a registered connection, so teardown tests the name and not whether
 * the database is open. Failures in lock() and openChat() leave their text in m_lastError.
 */
#include "ProjectDatabase.h"

#include "KSqlite.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

ProjectDatabase::~ProjectDatabase()
{
    close();
}

QString ProjectDatabase::sqlErrorText(const QSqlError &error)
{
    return QStringLiteral("%1(%2)").arg(error.driverText(), error.databaseText());
}

void ProjectDatabase::prepare(const QString &databasePath)
{
    // The old connection must go before its name is overwritten, or it could no longer be removed.
    // close() drops the chat connection too, so openChat() belongs after prepare().
    if (!m_name.isEmpty())
        close();
    m_name = QUuid::createUuid().toString();
    m_db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), m_name);
    m_db.setDatabaseName(databasePath);
}

ProjectDatabase::LockResult ProjectDatabase::lock()
{
    if (m_db.isOpen())
        return Locked;
    if (!m_db.isValid() || !m_db.open()) {
        m_lastError = sqlErrorText(m_db.lastError());
        return OpenFailed;
    }
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
    // A client gets its answer after the commit: with a full sync at every
    // commit the change also outlives a power cut, not only a killed process.
    query.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    // An exclusive transaction takes the lock, and the exclusive locking mode
    // keeps it after the commit until the connection closes.
    if (query.exec(QStringLiteral("BEGIN EXCLUSIVE")) && query.exec(QStringLiteral("COMMIT")))
        return Locked;
    // COMMIT runs only if BEGIN succeeded, so the query still holds the error of the statement
    // that failed.
    m_lastError = sqlErrorText(query.lastError());
    return HeldElsewhere;
}

bool ProjectDatabase::openChat(const QString &chatPath)
{
    if (!m_chatName.isEmpty())
        closeChat();
    m_chatName = QUuid::createUuid().toString();
    m_chat = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), m_chatName);
    m_chat.setDatabaseName(chatPath);
    if (!m_chat.open()) {
        m_lastError = sqlErrorText(m_chat.lastError());
        return false;
    }
    QSqlQuery query(m_chat);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS chat (dt_utc TIMESTAMP DEFAULT CURRENT_TIMESTAMP "
                                   "NOT NULL, user TEXT, msg TEXT)"))) {
        m_lastError = sqlErrorText(query.lastError());
        return false;
    }
    return true;
}

void ProjectDatabase::close()
{
    if (!m_name.isEmpty()) {
        if (m_db.isOpen())
            m_db.close();
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member
        // is emptied first.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
    }
    closeChat();
}

void ProjectDatabase::closeChat()
{
    if (m_chatName.isEmpty())
        return;
    if (m_chat.isOpen())
        m_chat.close();
    m_chat = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_chatName);
    m_chatName.clear();
}

QString ProjectDatabase::vacuum()
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("VACUUM")))
        return QString();
    return sqlErrorText(query.lastError());
}
