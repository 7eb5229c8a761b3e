/*
 * Opens SQL connections under generated names, remembers those names and drops the connections
 * together when a test is over.
 */
#include "TestConnections.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

QSqlDatabase TestConnections::open(const QString &driver, const QString &file, const QString &options)
{
    const QString name = m_prefix + QString::number(++m_count);
    m_names << name;
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    db.setDatabaseName(file);
    db.setConnectOptions(options);
    if (!db.open())
        qWarning() << driver << "open failed:" << db.lastError().text();
    return db;
}

void TestConnections::closeAll()
{
    for (const QString &name : qAsConst(m_names)) {
        // The handle is a temporary, gone before removeDatabase(), which warns about handles still
        // in use. The false keeps database() from opening a closed connection.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    m_names.clear();
}

bool TestConnections::run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        qWarning() << sql << q.lastError().text();
        return false;
    }
    return true;
}
