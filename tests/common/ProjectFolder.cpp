/*
 * Lays out on disk what one project needs and later opens a second connection to a copy of its
 * database. write() creates the ini files, the compressed structure and the database, lets the
 * callback fill the database inside a transaction, and copies the file once it is closed. exec()
 * and insertRows() fit that callback, as they report failure the same way, with false and a
 * message. reference() relies on the driver that write() registers, so write() comes first.
 */
#include "ProjectFolder.h"

#include "KSqlite.h"
#include "kivoZip.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

namespace ProjectFolder {

QJsonObject field(int id, int type, const QString &name, int linked)
{
    QJsonObject f{{"id", id}, {"t", type}, {"n", name}, {"d", 1}, {"tab", 1}};
    // -1 means no link, and the key is then left out rather than stored as -1.
    if (linked != -1)
        f.insert("oid", linked);
    return f;
}

QJsonObject object(int id, const QString &name, const QJsonArray &fields)
{
    // nid is one more than the number of fields: three fields give 4.
    return QJsonObject{{"id", id}, {"n", name}, {"t", 1}, {"FF", QJsonObject{{"nid", fields.size() + 1}, {"FL", fields}}}};
}

bool exec(QSqlQuery &q, const QString &sql, QString *error)
{
    if (q.exec(sql))
        return true;
    *error = sql + QStringLiteral(": ") + q.lastError().text();
    return false;
}

bool insertRows(QSqlDatabase &db, const QString &sql, const QList<QVariantList> &rows, QString *error)
{
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        *error = sql + QStringLiteral(": ") + q.lastError().text();
        return false;
    }
    // The statement is prepared once and bound by position, so each row lists its values in
    // placeholder order. The first failing row ends the loop; rows inserted before it are left to
    // the caller's transaction.
    for (const QVariantList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            q.bindValue(i, row.at(i));
        if (!q.exec()) {
            *error = sql + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
    }
    return true;
}

bool write(const QString &appDir, const QString &project, const QJsonObject &structure, int chunkSize,
           const Fill &fill, QString *error)
{
    const QDir app(appDir);
    const QString folder = app.filePath(QStringLiteral("Project/") + project);
    QDir().mkpath(folder);
    QFile client(app.filePath(QStringLiteral("Kivo6_1.exe")));
    client.open(QIODevice::WriteOnly);
    client.close();
    {
        // The block ends the QSettings object, whose destructor writes the values to disk.
        QSettings ini(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("psk"), QStringLiteral("0123456789ab"));
        if (chunkSize)
            ini.setValue(QStringLiteral("ups"), chunkSize);
    }
    {
        QSettings ini(folder + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Properties"));
        ini.setValue(QStringLiteral("Type"), 2);
        ini.setValue(QStringLiteral("UsersObj"), -1);
        ini.setValue(QStringLiteral("AutoArchive"), 0);
        ini.endGroup();
    }
    if (!kivoZip::writeCompressedFile(folder + QStringLiteral("/Kivo6_1.kst"),
                                      QString::fromUtf8(QJsonDocument(structure).toJson(QJsonDocument::Compact)))) {
        *error = QStringLiteral("cannot write the structure");
        return false;
    }

    KSqlite::registerDriver();
    bool ok = false;
    {
        // The handle must be gone before removeDatabase() below, or Qt warns that the connection
        // is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("fixture"));
        db.setDatabaseName(folder + QStringLiteral("/Kivo6_1.kdb"));
        // The chain stops at the first failure, so the commit runs only after `fill` has
        // succeeded.
        ok = db.open() && db.transaction() && fill(db, error) && db.commit();
        // A message from `fill` takes precedence over the connection's own. The caller passes an
        // empty string, since older text would count as such a message.
        if (!ok && error->isEmpty())
            *error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    // QFile::copy() does not overwrite, so the copy of an earlier run has to go first.
    QFile::remove(app.filePath(QStringLiteral("reference.kdb")));
    return ok && QFile::copy(folder + QStringLiteral("/Kivo6_1.kdb"), app.filePath(QStringLiteral("reference.kdb")));
}

QSqlDatabase reference(const QString &appDir)
{
    // While the connection exists, appDir is ignored; another folder needs closeReference() first.
    if (QSqlDatabase::contains(QStringLiteral("reference")))
        return QSqlDatabase::database(QStringLiteral("reference"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("reference"));
    db.setDatabaseName(QDir(appDir).filePath(QStringLiteral("reference.kdb")));
    db.open();
    return db;
}

void closeReference()
{
    QSqlDatabase::database(QStringLiteral("reference")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
}

} // namespace ProjectFolder
