#pragma once

#include <QString>

#include <functional>

class QSqlDatabase;

// Entry point of our SQLite driver for Qt's SQL layer. Every database of the
// system is opened with the driver name "KSQLITE".
//
// Connect options (QSqlDatabase::setConnectOptions, separated by ';'):
//   KSQLITE_BUSY_TIMEOUT=ms  how long a statement waits for a lock held by
//                            another connection (default 5000, 0 = fail at once)
//   KSQLITE_OPEN_READONLY    open without write access and never create the file
//   KSQLITE_OPEN_URI         read the database name as an SQLite URI
class KSqlite
{
public:
    static const char *const driverName; // "KSQLITE"

    // Registers the driver with QSqlDatabase whenever it is missing: Qt forgets
    // registered drivers when the application object is destroyed, so a later
    // application object needs it again. Safe to call more than once.
    static void registerDriver();

    // While a statement of the open KSQLITE connection db runs, calls stop()
    // about every `steps` virtual machine steps; when it returns true the
    // statement ends with SQLite's "interrupted" error (native code 9), is
    // reset, and the connection stays usable. An empty stop removes it. The
    // check stays with the connection object, also across close and open.
    // Call it from the connection's thread. False if db is no KSQLITE connection.
    static bool setProgressHandler(const QSqlDatabase &db, int steps, std::function<bool()> stop);

    // Statements of the KSQLITE connection db that failed because the disk
    // (or the database's page limit) was full, since it was opened; and the
    // rows its statements have changed (sqlite3_total_changes). 0 for
    // another driver.
    static quint64 diskFullErrors(const QSqlDatabase &db);
    static qint64 totalChanges(const QSqlDatabase &db);
};
