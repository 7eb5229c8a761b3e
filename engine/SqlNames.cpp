/*
 * Turns the ids and names in a client's text into table and column names for SQL. A text is
 * accepted only if it equals the name built from the structure, so odd spellings of a valid id
 * fail as unknown ids do. Refusal is a null object or an empty string, which the caller must test
 * before building a statement.
 */
#include "SqlNames.h"

#include <QRegularExpression>

#include "DBManager.h"
#include "omField.h"
#include "omObject.h"

bool SqlNames::readInt(const QString &text, int *value)
{
    bool ok = false;
    // Numbers outside the int range fail too, such as "2147483648". On failure `value` is left
    // untouched, and it may be null when only the test is wanted.
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

bool SqlNames::readInt64(const QString &text, qint64 *value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

SqlNames::ObjectLookup SqlNames::lookupOf(const DBManager *manager)
{
    // The lookup keeps the bare pointer, so it must not outlive the manager.
    return [manager](int id) -> const omObject * { return manager ? manager->objectById(id) : nullptr; };
}

const omObject *SqlNames::objectOfTable(const ObjectLookup &lookup, const QString &tableName)
{
    if (tableName.size() < 2 || tableName.at(0) != QLatin1Char('t'))
        return nullptr;
    const QStringRef digits = tableName.midRef(1);
    // Digits are checked one by one because toInt would accept a sign, as in "t+7". A link
    // object's "t3_5" is refused here as well.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return nullptr;
    }
    bool ok = false;
    const int id = digits.toInt(&ok);
    if (!ok || !lookup)
        return nullptr;
    const omObject *object = lookup(id);
    // "t007" is not the name of object 7's table.
    return object && table(object) == tableName ? object : nullptr;
}

const omObject *SqlNames::objectOfTable(const DBManager *manager, const QString &tableName)
{
    return manager ? objectOfTable(manager->objects(), tableName) : nullptr;
}

const omObject *SqlNames::objectOfTable(const QList<omObject *> &objects, const QString &tableName)
{
    // "t007" or "t3_07" is no object's table: compare with the names we build.
    static const QRegularExpression shape(QStringLiteral("^t[0-9]+(_[0-9]+)?$"));
    // Only an early way out; the exact comparison below decides.
    if (!shape.match(tableName).hasMatch())
        return nullptr;
    // A link object's table name holds the ids of the two linked objects, not its own, so the
    // objects are searched by name instead of by id.
    for (const omObject *object : objects) {
        if (object && omObject::tableName(object) == tableName)
            return object;
    }
    return nullptr;
}

QString SqlNames::table(const omObject *object)
{
    return omObject::tableName(object);
}

bool SqlNames::hasField(const omObject *object, int fieldId)
{
    if (!object)
        return false;
    // Id 0 passes for any object, but a null object fails even for 0.
    return fieldId == 0 || object->fieldWithId(fieldId) != nullptr;
}

// With field 12 in the object, "12" gives f12 and "12_a" gives f12_a, while "012", "12_" and
// "12_a_b" give an empty string.
QString SqlNames::column(const omObject *object, const QString &fieldIdText)
{
    const int underscore = fieldIdText.indexOf(QLatin1Char('_'));
    const QString head = underscore < 0 ? fieldIdText : fieldIdText.left(underscore);
    if (head.isEmpty())
        return QString();
    for (const QChar c : head) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QString();
    }
    bool ok = false;
    const int id = head.toInt(&ok);
    if (!ok || !hasField(object, id) || QString::number(id) != head)
        return QString();
    if (underscore < 0)
        return column(id);
    const QString suffix = fieldIdText.mid(underscore + 1);
    if (suffix.isEmpty())
        return QString();
    // The suffix enters the statement as written, so only ASCII letters and digits pass; isDigit
    // and isLetter alone would let in other scripts. Whether such a column exists is not checked.
    for (const QChar c : suffix) {
        if (!(c.isDigit() && c.unicode() < 128) && !(c.unicode() < 128 && c.isLetter()))
            return QString();
    }
    return column(id) + QLatin1Char('_') + suffix;
}
