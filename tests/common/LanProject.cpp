/*
 * Builds project folders for tests out of JSON helpers and an SQLite database. The helpers nest:
 * fields go into objects, objects into a structure, and compact turns that into the text write
 * stores. Field numbers tie the two halves together, since field n of object m is column fn of
 * table tm; mailStructure and createTables must therefore change together.
 */
#include "LanProject.h"

#include "KSqlite.h"
#include "kivoZip.h"

#include <QDir>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

namespace LanProject {

QJsonObject field(int id, int type, const QString &name, const QJsonObject &extra)
{
    // Copying `extra` first lets the arguments win over an "id", "t" or "n" in it.
    QJsonObject f = extra;
    f.insert("id", id);
    f.insert("t", type);
    f.insert("n", name);
    return f;
}

QJsonObject object(int id, const QString &name, const QJsonArray &fields, const QString &prefix, int type)
{
    QJsonObject o{{"id", id}, {"n", name}, {"t", type}, {"FF", QJsonObject{{"nid", 50}, {"FL", fields}}}};
    if (!prefix.isEmpty())
        o.insert("pr", prefix);
    return o;
}

QString compact(const QJsonObject &structure)
{
    return QString::fromUtf8(QJsonDocument(structure).toJson(QJsonDocument::Compact));
}

QJsonObject mailStructure()
{
    const QJsonArray ol{
        object(1, "Tasks", {field(1, 1, "Title", {{"sub", 1}}), field(2, 1, "Subject", {{"sub", 1}}),
                            field(3, 4, "Body"), field(4, 10, "Client", {{"oid", 2}}), field(5, 1, "Done", {{"sub", 1}}),
                            field(6, 3, "Day"), field(7, 5, "At"), field(8, 4, "Result")}),
        object(2, "Clients", {field(1, 1, "Name", {{"sub", 1}}), field(2, 1, "Email", {{"sub", 1}})}),
    };
    // The field numbers belong to different objects: recipientFid 4 is the Client link in Tasks,
    // emailFid 2 is Email in the linked Clients, and subjectFid 2 is Subject in Tasks.
    const QJsonArray vf{QJsonObject{{"t", 6}, {"id", 10}, {"n", "Reminder"}, {"oid", 1},
                                    {"emailServer", "robot@kivo.test"}, {"recipientFid", 4}, {"emailFid", 2},
                                    {"subjectFid", 2}, {"bodyFid", 3}, {"doneFid", 5}, {"doneValue", "sent"},
                                    {"dateFid", 6}, {"timeFid", 7}, {"resultFid", 8}}};
    return QJsonObject{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "1,2"}, {"OL", ol}}}, {"VF", vf}};
}

void createTables(QSqlQuery &q)
{
    // On failure QVERIFY returns from this function only; the caller goes on, with the test marked
    // as failed.
    QVERIFY(q.exec("CREATE TABLE t1 (f0 INTEGER PRIMARY KEY, f1, f2, f3, f4, f5, f6, f7, f8)"));
    QVERIFY(q.exec("CREATE TABLE t2 (f0 INTEGER PRIMARY KEY, f1, f2)"));
}

void write(const QString &app, const QString &name, const QString &structure,
           const std::function<void(QSqlQuery &q)> &fill)
{
    const QString dir = app + "/Project/" + name;
    QDir().mkpath(dir);
    // A unique name keeps this connection from replacing one the test has open.
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(KSqlite::driverName, connection);
        db.setDatabaseName(dir + "/Kivo6_1.kdb");
        QVERIFY(db.open());
        QSqlQuery q(db);
        fill(q);
    }
    // Has to follow the block above: the query and the database object must be gone before their
    // connection is removed.
    QSqlDatabase::removeDatabase(connection);
    // An empty text that is not null still writes a file.
    if (!structure.isNull())
        QVERIFY(kivoZip::writeCompressedFile(dir + "/Kivo6_1.kst", structure));
    // The temporary QSettings is destroyed at the end of the statement, which writes the file out.
    QSettings(dir + "/Kivo6_1.ini", QSettings::IniFormat).setValue("Properties/Type", 2);
}

} // namespace LanProject
