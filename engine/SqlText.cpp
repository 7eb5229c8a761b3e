/*
 * Joins SQL pieces so that text and bound values grow together, then prepares and runs the result;
 * binding is by position, so values must follow marker order.
 */
#include "SqlText.h"

#include <QSqlDatabase>
#include <QSqlQuery>

SqlText &SqlText::append(const QString &text, const QVariantList &more)
{
    sql += text;
    values += more;
    return *this;
}

SqlText &SqlText::append(const SqlText &other)
{
    sql += other.sql;
    values += other.values;
    valid = valid && other.valid;
    return *this;
}

SqlText &SqlText::prepend(const QString &text)
{
    // The values are left as they are, so text put in front must carry no marker.
    sql.prepend(text);
    return *this;
}

bool SqlText::exec(QSqlQuery &query) const
{
    if (!valid || sql.isEmpty())
        return false;
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

bool SqlText::exec(const QSqlDatabase &db, QSqlQuery *query) const
{
    *query = QSqlQuery(db);
    return exec(*query);
}
