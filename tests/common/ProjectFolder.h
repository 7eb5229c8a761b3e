#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

class QSqlQuery;

// An application folder with one project for the engine's tests: the
// manager's settings, the project's settings and compressed structure, its
// database as the test fills it, and beside the folder a copy of that
// database ("reference.kdb") for independent queries.
namespace ProjectFolder {

QJsonObject field(int id, int type, const QString &name, int linked = -1);
QJsonObject object(int id, const QString &name, const QJsonArray &fields);

using Fill = std::function<bool(QSqlDatabase &db, QString *error)>;
// Writes the folder; the manager's chunk size "ups" when chunkSize is not
// 0. `fill` makes the tables and their rows inside one transaction.
bool write(const QString &appDir, const QString &project, const QJsonObject &structure, int chunkSize,
           const Fill &fill, QString *error);

bool exec(QSqlQuery &q, const QString &sql, QString *error);
bool insertRows(QSqlDatabase &db, const QString &sql, const QList<QVariantList> &rows, QString *error);

// The copy, through our driver (it has the "LOCALE" collation), under the
// connection name "reference".
QSqlDatabase reference(const QString &appDir);
void closeReference();

} // namespace ProjectFolder
