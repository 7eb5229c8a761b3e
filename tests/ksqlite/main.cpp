#include "KSqlite.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QStringList>

int runDriverTests(int argc, char **argv);
int runParityTests(int argc, char **argv);

// Drivers that opened a database under an application object that was gone
// before the tests' own one came.
QStringList g_driversOfFirstApplication;

int main(int argc, char **argv)
{
    // Qt forgets registered drivers with the application object; the tests
    // run under a second one, as a program that makes more than one does.
    {
        QCoreApplication first(argc, argv);
        KSqlite::registerDriver();
        for (const QString &driver : {QStringLiteral("KSQLITE"), QStringLiteral("QSQLITE")}) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(driver, QStringLiteral("first"));
                db.setDatabaseName(QStringLiteral(":memory:"));
                if (db.open())
                    g_driversOfFirstApplication << driver;
            }
            QSqlDatabase::removeDatabase(QStringLiteral("first"));
        }
    }
    QCoreApplication app(argc, argv);
    int failures = runDriverTests(argc, argv);
    failures += runParityTests(argc, argv);
    return failures;
}
