#pragma once

#include <QList>
#include <QString>

#include <functional>

class DBManager;
class omObject;

// Table and column names for SQL, built only from ids that the project's
// structure holds: a client that names the users table, the rights table or
// anything else outside the structure gets nothing back and the handler
// answers "Wrong request format". Tables are "t" + object id, columns "f" +
// field id ("f0" the record id).
class SqlNames
{
public:
    // How the builders find objects: the project's structure, or a test's.
    using ObjectLookup = std::function<const omObject *(int id)>;
    static ObjectLookup lookupOf(const DBManager *manager);

    // A whole decimal number (optional sign), else false. Client ids are
    // read with this before they enter any text.
    static bool readInt(const QString &text, int *value);
    static bool readInt64(const QString &text, qint64 *value);

    // The object whose table the client names ("t7"), null for any other text.
    static const omObject *objectOfTable(const ObjectLookup &lookup, const QString &tableName);
    // The same over a project's objects, link objects' tables ("t3_5") included.
    static const omObject *objectOfTable(const DBManager *manager, const QString &tableName);
    static const omObject *objectOfTable(const QList<omObject *> &objects, const QString &tableName);
    // The one name of an object's table, from the structure: "t%1", or
    // "t%1_%2" (the two linked objects' ids) for a link object. Every
    // statement builder names tables through it.
    static QString table(const omObject *object);

    // Whether the field id is 0 (the record id) or a field of the object.
    static bool hasField(const omObject *object, int fieldId);
    // The column of a client's field id text: "N" or "N_suffix" (suffix of
    // letters and digits, the extra columns some kinds keep) with N a field
    // of the object; empty when the text names no such column.
    static QString column(const omObject *object, const QString &fieldIdText);
    static QString column(int fieldId) { return QStringLiteral("f%1").arg(fieldId); }
};
