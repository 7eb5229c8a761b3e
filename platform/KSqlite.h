#pragma once

#include <QString>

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

    // Registers the driver with QSqlDatabase; safe to call more than once.
    static void registerDriver();
};
