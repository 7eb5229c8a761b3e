#include "ListsFixture.h"

#include "KSqlite.h"
#include "kivoZip.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QJsonObject field(int id, int type, const QString &name, int linked = -1)
{
    QJsonObject f{{"id", id}, {"t", type}, {"n", name}, {"d", 1}, {"tab", 1}};
    if (linked != -1)
        f.insert("oid", linked);
    return f;
}

QJsonObject object(int id, const QString &name, const QJsonArray &fields)
{
    return QJsonObject{{"id", id}, {"n", name}, {"t", 1}, {"FF", QJsonObject{{"nid", fields.size() + 1}, {"FL", fields}}}};
}

bool run(QSqlQuery &q, const QString &sql, QString *error)
{
    if (q.exec(sql))
        return true;
    *error = sql + ": " + q.lastError().text();
    return false;
}

bool insertRows(QSqlDatabase &db, const QString &sql, const QList<QVariantList> &rows, QString *error)
{
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    for (const QVariantList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            q.bindValue(i, row.at(i));
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace

QStringList ListsFixture::stems()
{
    return {QStringLiteral("анна"), QStringLiteral("Борис"), QStringLiteral("Елисеев"), QStringLiteral("Ёлкин"),
            QStringLiteral("Жуков"), QStringLiteral("Яна")};
}

QString ListsFixture::name(int record)
{
    return stems().at((record * 7) % 6) + QLatin1Char(' ') + QStringLiteral("%1").arg(record, 3, 10, QLatin1Char('0'));
}

bool ListsFixture::write(const QString &appDir, int chunkSize, QString *error)
{
    const QDir app(appDir);
    const QString folder = app.filePath(QStringLiteral("Project/Lists"));
    QDir().mkpath(folder);
    QFile client(app.filePath(QStringLiteral("Kivo6_1.exe")));
    client.open(QIODevice::WriteOnly);
    client.close();
    {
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
    const QJsonArray objects{
        object(3, QStringLiteral("People"),
               {field(1, 1, "Name"), field(2, 2, "Amount"), field(3, 10, "City", 5), field(4, 1, "Tags"),
                field(5, 3, "Since"), field(6, 8, "Group"), field(7, 8, "Flag")}),
        object(5, QStringLiteral("Cities"), {field(1, 1, "Title"), field(2, 10, "Region", 7)}),
        object(7, QStringLiteral("Regions"), {field(1, 1, "Name")}),
        object(9, QStringLiteral("Orders"), {field(1, 10, "Person", 3), field(2, 2, "Sum"), field(3, 1, "Note")})};
    const QJsonObject structure{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "3,5,7,9"}, {"OL", objects}}}};
    if (!kivoZip::writeCompressedFile(folder + QStringLiteral("/Kivo6_1.kst"),
                                      QString::fromUtf8(QJsonDocument(structure).toJson(QJsonDocument::Compact)))) {
        *error = QStringLiteral("cannot write the structure");
        return false;
    }

    KSqlite::registerDriver();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("fixture"));
        db.setDatabaseName(folder + QStringLiteral("/Kivo6_1.kdb"));
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && run(q, "CREATE TABLE t3 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 REAL, f3 INTEGER, f4 TEXT, "
                          "f5 INTEGER, f6 INTEGER, f7 INTEGER)", error)
             && run(q, "CREATE TABLE t5 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 INTEGER)", error)
             && run(q, "CREATE TABLE t7 (f0 INTEGER PRIMARY KEY, f1 TEXT)", error)
             && run(q, "CREATE TABLE t9 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL, f3 TEXT)", error);
        db.transaction();
        QList<QVariantList> rows;
        static const char *const tags[] = {" ", "green,blue", "", "red, green"};
        for (int i = 1; i <= people; ++i) {
            QVariant city = 1 + i % 10;
            if (i == 119)
                city = -1;
            if (i == 120)
                city = QVariant();
            rows << QVariantList{i, name(i), double((i * 37) % 100) + 0.25, city,
                                 QString::fromLatin1(tags[i % 3 == 2 ? 0 : i % 3 == 0 ? 3 : 1]),
                                 2461000 + i, i % 4 == 0 ? 1 : 0, i >= 23 && i <= 62 ? 1 : 0};
        }
        ok = ok && insertRows(db, "INSERT INTO t3 VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows, error);
        rows.clear();
        for (int c = 1; c <= 10; ++c)
            rows << QVariantList{c, QStringLiteral("Город %1").arg(c), c == 10 ? QVariant() : QVariant(1 + c % 3)};
        ok = ok && insertRows(db, "INSERT INTO t5 VALUES (?, ?, ?)", rows, error);
        rows = {{1, QStringLiteral("Север")}, {2, QStringLiteral("Юг")}, {3, QStringLiteral("Восток")}};
        ok = ok && insertRows(db, "INSERT INTO t7 VALUES (?, ?)", rows, error);
        rows.clear();
        for (int j = 1; j <= 200; ++j)
            rows << QVariantList{j, 1 + j % 50, j * 1.5, QStringLiteral("note %1").arg(j)};
        ok = ok && insertRows(db, "INSERT INTO t9 VALUES (?, ?, ?, ?)", rows, error);
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
    QFile::remove(app.filePath(QStringLiteral("reference.kdb")));
    return ok && QFile::copy(folder + QStringLiteral("/Kivo6_1.kdb"), app.filePath(QStringLiteral("reference.kdb")));
}

QSqlDatabase ListsFixture::reference(const QString &appDir)
{
    if (QSqlDatabase::contains(QStringLiteral("reference")))
        return QSqlDatabase::database(QStringLiteral("reference"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("reference"));
    db.setDatabaseName(QDir(appDir).filePath(QStringLiteral("reference.kdb")));
    db.open();
    return db;
}
