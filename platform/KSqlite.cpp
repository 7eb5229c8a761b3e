/*
 * Registers the driver and reaches past Qt's generic interface to it. Each per-connection call
 * casts the database's driver to KSqliteDriver, so a connection of another kind gives false or 0.
 */
#include "KSqlite.h"

#include <sqlite3.h>

#include "KSqliteDriver.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlDriverCreator>

const char *const KSqlite::driverName = "KSQLITE";

void KSqlite::registerDriver()
{
    static QMutex mutex;
    // Held over both the check and the registration, so that two threads cannot both find the
    // driver missing.
    QMutexLocker lock(&mutex);
    const QString name = QString::fromLatin1(driverName);
    if (QSqlDatabase::drivers().contains(name))
        return;
    // The SQL layer owns the creator from here on.
    QSqlDatabase::registerSqlDriver(name, new QSqlDriverCreator<KSqliteDriver>);
}

bool KSqlite::setProgressHandler(const QSqlDatabase &db, int steps, std::function<bool()> stop)
{
    auto *driver = qobject_cast<KSqliteDriver *>(db.driver());
    if (!driver)
        return false;
    driver->setProgressHandler(steps, std::move(stop));
    return true;
}

quint64 KSqlite::diskFullErrors(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const KSqliteDriver *>(db.driver());
    return driver ? driver->diskFullErrors() : 0;
}

qint64 KSqlite::totalChanges(const QSqlDatabase &db)
{
    const auto *driver = qobject_cast<const KSqliteDriver *>(db.driver());
    // A closed connection has no handle and counts as 0.
    return driver && driver->connection() ? qint64(sqlite3_total_changes(driver->connection())) : 0;
}
