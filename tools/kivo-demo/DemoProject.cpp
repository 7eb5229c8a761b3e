/*
 * Builds a demo project folder from a JSON structure: settings and structure files, then a
 * database filled with made-up rows, then images and templates. write runs these stages in order
 * and stops at the first that fails, leaving what is already written. The database stage reads the
 * structure into omObject instances and derives tables, columns and values from their fields, so
 * columnType and sampleValue must agree on each field kind. The users object ties the parts
 * together: its id goes into the settings, fixes its row count and names the rights table, so it
 * has to be set before write.
 */
#include "DemoProject.h"

#include "KSqlite.h"
#include "kivoZip.h"
#include "omField.h"
#include "omForm.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <memory>

namespace {

// Column type by field kind: numbers as REAL, dates as Julian day numbers,
// links and choices as integers, everything else as text.
QString columnType(int t)
{
    switch (t) {
    case 2:
    case 24:
        return QStringLiteral("REAL");
    case 3:
    case 8:
    case 10:
        return QStringLiteral("INTEGER");
    default:
        return QStringLiteral("TEXT");
    }
}

// A value for row r of a field; links point at rows of the linked object.
QVariant sampleValue(const omField *field, int row, const QHash<int, int> &rowCounts)
{
    // Nothing is random: field, row and row counts decide the value, so repeated runs give the
    // same data. Rows start at 1. For kind 2, row 30 gives 1110 % 1000 + 30 / 100.0 = 110.3.
    switch (field->t) {
    case 1:
    case 4:
        return QStringLiteral("%1 %2").arg(field->n).arg(row);
    case 2:
        return double((row * 37) % 1000) + (row % 100) / 100.0;
    case 24:
        return double(row % 50);
    case 3:
        // The remainder is 0 to 364, so each date falls in 2026, and toJulianDay gives the integer
        // the column holds.
        return QDate(2026, 1, 1).addDays(row % 365).toJulianDay();
    case 5:
        // Four digits without a separator, hours 08 to 17: row 7 gives 15 and 35, so "1535".
        return QStringLiteral("%1%2").arg(8 + row % 10, 2, 10, QLatin1Char('0')).arg((row * 5) % 60, 2, 10,
                                                                                     QLatin1Char('0'));
    case 8:
        return row % 3;
    case 10: {
        const int linkedRows = rowCounts.value(static_cast<const omObjLinkField *>(field)->oid);
        // Wraps into the ids 1 to linkedRows: with 3 linked rows, row 3 points at 1 and row 4 at
        // 2. An object without rows or not in the list gives NULL instead of a dangling link.
        return linkedRows > 0 ? QVariant(1 + row % linkedRows) : QVariant();
    }
    default:
        return QVariant();
    }
}

bool fail(QString *error, const QString &text)
{
    *error = text;
    return false;
}

} // namespace

DemoProject::DemoProject(const QString &folder, const QString &name, const QJsonObject &structure)
    : m_folder(folder), m_name(name), m_structure(structure)
{
}

void DemoProject::setUsersObject(int oid, const QString &name)
{
    m_usersOid = oid;
    m_usersName = name;
}

bool DemoProject::write(QString *error)
{
    if (!QDir().mkpath(m_folder))
        return fail(error, QStringLiteral("cannot create %1").arg(m_folder));
    return writeSettings(error) && writeDatabase(error) && writeFiles(error);
}

bool DemoProject::writeSettings(QString *error)
{
    QSettings ini(m_folder + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Properties"));
    ini.setValue(QStringLiteral("Type"), 2);
    ini.setValue(QStringLiteral("PageSize"), 500);
    ini.setValue(QStringLiteral("Chat"), true);
    ini.setValue(QStringLiteral("Inactivity"), 60);
    ini.setValue(QStringLiteral("UsersObj"), m_usersOid);
    ini.setValue(QStringLiteral("UsersObjName"), m_usersName);
    ini.setValue(QStringLiteral("AutoArchive"), 0);
    ini.endGroup();
    // Writes the file now instead of at some later time, so that the status below tells whether it
    // worked.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        return fail(error, QStringLiteral("cannot write the project settings of %1").arg(m_name));
    const QString text = QString::fromUtf8(QJsonDocument(m_structure).toJson(QJsonDocument::Compact));
    if (!kivoZip::writeCompressedFile(m_folder + QStringLiteral("/Kivo6_1.kst"), text))
        return fail(error, QStringLiteral("cannot write the structure of %1").arg(m_name));
    return true;
}

bool DemoProject::writeDatabase(QString *error)
{
    // Objects as the manager will read them, for table names and field kinds.
    QList<std::shared_ptr<omObject>> objects;
    const QJsonArray ol = m_structure.value(QStringLiteral("OO")).toObject().value(QStringLiteral("OL")).toArray();
    for (const QJsonValue &entry : ol) {
        auto object = std::make_shared<omObject>(-1, QString(), -1);
        object->fromJson(entry.toObject());
        objects << object;
    }

    // A fresh name keeps this connection apart from others in the process. db and query live in
    // the inner block because removeDatabase needs all uses of the connection gone first.
    const QString connection = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), connection);
        db.setDatabaseName(m_folder + QStringLiteral("/Kivo6_1.kdb"));
        if (!db.open()) {
            ok = fail(error, db.lastError().text());
        } else {
            QSqlQuery query(db);
            // Everything up to the rights table goes under one commit, reached only while ok
            // holds. This also spares a commit per row, which would make large record counts slow.
            db.transaction();
            // The users object holds the three demo accounts, every other
            // object the requested number of records.
            QHash<int, int> rowCounts;
            // Filled for all objects before the first insert, since a link may point at an object
            // later in the list.
            for (const auto &object : qAsConst(objects))
                rowCounts.insert(object->id, object->id == m_usersOid ? 3 : m_records);
            for (const auto &object : qAsConst(objects)) {
                const QString table = omObject::tableName(object.get());
                if (table.isEmpty())
                    continue;
                // f0 is the record id. The inserts leave it out, so a new table numbers its rows
                // 1, 2, 3 in insert order, which links and rights count on.
                QStringList columns{QStringLiteral("f0 INTEGER PRIMARY KEY")};
                QList<const omField *> stored;
                for (const omField *field : qAsConst(object->fields)) {
                    if (!omField::hasStoredValue(field->t))
                        continue;
                    columns << QStringLiteral("f%1 %2").arg(field->id).arg(columnType(field->t));
                    // The order of stored sets the order of columns and placeholders, so index i
                    // below binds the value of stored.at(i).
                    stored << field;
                }
                if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", "))))) {
                    ok = fail(error, query.lastError().text());
                    break;
                }
                QStringList names, marks;
                for (const omField *field : qAsConst(stored)) {
                    names << QStringLiteral("f%1").arg(field->id);
                    marks << QStringLiteral("?");
                }
                // With no stored field there is nothing to insert: the table exists but stays
                // empty.
                if (stored.isEmpty())
                    continue;
                if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))))) {
                    ok = fail(error, query.lastError().text());
                    break;
                }
                // The order matters: these become records 1, 2 and 3, the ids writeRights gives
                // rights to. Each kind 1 field of such a row gets the login.
                static const QStringList logins{QStringLiteral("admin"), QStringLiteral("manager"),
                                                QStringLiteral("guest")};
                const int rows = rowCounts.value(object->id);
                for (int row = 1; row <= rows && ok; ++row) {
                    for (int i = 0; i < stored.size(); ++i) {
                        QVariant value = sampleValue(stored.at(i), row, rowCounts);
                        // The users' logins and passwords are the demo's known accounts.
                        if (object->id == m_usersOid && stored.at(i)->t == 1 && row <= logins.size())
                            value = logins.at(row - 1);
                        query.bindValue(i, value);
                    }
                    if (!query.exec())
                        ok = fail(error, query.lastError().text());
                }
                if (!ok)
                    break;
                // Indexes come after the rows, so they are built once instead of being updated by
                // each insert. They reuse query, which drops the prepared INSERT; the next object
                // prepares its own.
                if (m_indexes && !writeIndexes(query, object.get(), stored, error)) {
                    ok = false;
                    break;
                }
            }
            if (ok && m_usersOid > 0)
                ok = writeRights(query, error);
            if (ok && !db.commit())
                ok = fail(error, db.lastError().text());
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

bool DemoProject::writeIndexes(QSqlQuery &query, const omObject *object, const QList<const omField *> &stored,
                               QString *error)
{
    const QString table = omObject::tableName(object);
    bool text = false;
    // Each link field gets an index, but of the kind 1 fields only the first does; text remembers
    // that it has been seen. If that is field 4, the index is named after the table with
    // _f4_locale at the end.
    for (const omField *field : stored) {
        QString sql;
        if (field->t == 10) {
            sql = QStringLiteral("CREATE INDEX %1_f%2 ON %1 (f%2)").arg(table).arg(field->id);
        } else if (field->t == 1 && !text) {
            text = true;
            sql = QStringLiteral("CREATE INDEX %1_f%2_locale ON %1 (f%2 COLLATE LOCALE)").arg(table).arg(field->id);
        } else {
            continue;
        }
        if (!query.exec(sql))
            return fail(error, query.lastError().text());
    }
    return true;
}

// The rights table of the users object: one row per form (f1, a form id of
// the structure) a user (f2, the record id) may open. admin opens every form,
// manager every form but those over the users object, guest the stock
// balance (form 3) and the notice of incomplete orders (form 7).
bool DemoProject::writeRights(QSqlQuery &query, QString *error)
{
    const QString table = QStringLiteral("t0_%1").arg(m_usersOid);
    if (!query.exec(QStringLiteral("CREATE TABLE %1 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 INTEGER)").arg(table)))
        return fail(error, query.lastError().text());
    // The forms the manager reads from the structure, no other entry.
    QList<int> admin, manager;
    const QList<omForm *> forms = omForm::readFormList(m_structure.value(QStringLiteral("VF")).toArray());
    for (const omForm *form : forms) {
        admin << form->id;
        if (form->oid != m_usersOid)
            manager << form->id;
    }
    // The forms are owned here; their ids have been copied, so they can go.
    qDeleteAll(forms);
    QList<int> guest;
    // Checked against manager's list, so a form that is absent or lies over the users object is
    // not granted to guest.
    for (int id : {3, 7}) {
        if (manager.contains(id))
            guest << id;
    }
    // The numbers are record ids in the users table, in the order of the logins written by
    // writeDatabase. With 12 forms, 2 of them over the users object, admin gets 12 rows, manager
    // 10 and guest at most 2.
    const QList<QPair<int, QList<int>>> rights{{1, admin}, {2, manager}, {3, guest}};
    if (!query.prepare(QStringLiteral("INSERT INTO %1 (f1, f2) VALUES (?, ?)").arg(table)))
        return fail(error, query.lastError().text());
    for (const auto &user : rights) {
        for (int form : user.second) {
            query.bindValue(0, form);
            query.bindValue(1, user.first);
            if (!query.exec())
                return fail(error, query.lastError().text());
        }
    }
    return true;
}

bool DemoProject::writeFiles(QString *error)
{
    QDir dir(m_folder);
    // The folders must exist before the files, because QFile::open does not create them. mkpath
    // also makes missing parents and accepts folders that are already there.
    for (const QString &sub : {QStringLiteral("_resource"), QStringLiteral("_files"), QStringLiteral("Orders"),
                               QStringLiteral("Sales.Customers/Letters"), QStringLiteral("Sales.Customers/Contracts")}) {
        if (!dir.mkpath(sub))
            return fail(error, QStringLiteral("cannot create %1").arg(dir.filePath(sub)));
    }
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(0x2e, 0x6f, 0xb0));
    {
        // The block ends the painter before the image is scaled and saved below.
        QPainter painter(&image);
        painter.fillRect(12, 12, 24, 24, Qt::white);
    }
    if (!image.save(dir.filePath(QStringLiteral("_resource/logo.png")), "PNG")
        || !image.scaled(16, 16).save(dir.filePath(QStringLiteral("_resource/~logo.png")), "PNG"))
        return fail(error, QStringLiteral("cannot write the resource images"));
    const QList<QPair<QString, QByteArray>> templates{
        {QStringLiteral("Orders/invoice.dotx"), QByteArrayLiteral("Invoice [Number] for [Customer.Name]\n")},
        {QStringLiteral("Sales.Customers/Letters/letter.dot"), QByteArrayLiteral("Dear [Name]\n")},
        {QStringLiteral("Sales.Customers/Contracts/contract.ott"), QByteArrayLiteral("Contract with [Name]\n")}};
    for (const auto &entry : templates) {
        QFile file(dir.filePath(entry.first));
        // A short write counts as a failure too. A file left from an earlier run is overwritten.
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.second) != entry.second.size())
            return fail(error, QStringLiteral("cannot write %1").arg(file.fileName()));
    }
    return true;
}
