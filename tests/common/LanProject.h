#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

class QSqlQuery;

// A project folder of a LAN project as the manager's tests write it, and the
// structure texts they put in it.
namespace LanProject {

// A field of the type; `extra` adds its other keys ("sub", "oid", "fla"...).
QJsonObject field(int id, int type, const QString &name, const QJsonObject &extra = {});
// An object with its fields (type 1, a table); a non-empty `prefix` is its
// "pr".
QJsonObject object(int id, const QString &name, const QJsonArray &fields, const QString &prefix = QString(),
                   int type = 1);
// The structure as the project file holds it, in compact JSON.
QString compact(const QJsonObject &structure);

// Tasks (1): Title, Subject, Body, Client (a link to Clients), Done, Day, At,
// Result; Clients (2): Name, Email. The e-mail notification form "Reminder"
// (10) sends a task to its client through the account "robot@kivo.test" and
// marks it done with "sent".
QJsonObject mailStructure();

// The untyped tables t1 (fields 1 to 8) and t2 (fields 1 and 2).
void createTables(QSqlQuery &q);

// "Project/<name>" in the application folder `app`: the database, which
// `fill` makes through our driver, the compressed structure (none when the
// text is null) and the project's settings with "Properties/Type" 2.
void write(const QString &app, const QString &name, const QString &structure,
           const std::function<void(QSqlQuery &q)> &fill);

} // namespace LanProject
