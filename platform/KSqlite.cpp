#include "KSqlite.h"

#include "KSqliteDriver.h"

#include <QSqlDatabase>
#include <QSqlDriverCreator>

#include <mutex>

const char *const KSqlite::driverName = "KSQLITE";

void KSqlite::registerDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The SQL layer owns the creator from here on.
        QSqlDatabase::registerSqlDriver(QString::fromLatin1(driverName),
                                        new QSqlDriverCreator<KSqliteDriver>);
    });
}
