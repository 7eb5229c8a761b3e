#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

class QSqlDatabase;
class QSqlQuery;

// A piece of SQL with the values bound to its "?" markers, in marker order.
// Client values never enter the text: they go into `values`. A piece built
// from a name outside the project's structure is invalid; an invalid piece
// stays invalid whatever is appended, and must not be run (the handler
// answers "Wrong request format").
//
//   SqlText s(QStringLiteral("SELECT f0 FROM t7 WHERE f3 = ?"), {value});
//   s.append(QStringLiteral(" AND f4 > ?"), {other});
//   QSqlQuery q(db);
//   if (!s.exec(q)) ... q.lastError() ...
class SqlText
{
public:
    SqlText() = default;
    SqlText(const QString &sql, const QVariantList &values = {}) : sql(sql), values(values) {}

    static SqlText invalidText() { SqlText s; s.valid = false; return s; }

    bool isEmpty() const { return sql.isEmpty(); }
    SqlText &append(const QString &text, const QVariantList &more = {});
    SqlText &append(const SqlText &other);
    // Text and values of `other` placed before this piece.
    SqlText &prepend(const QString &text);

    // Prepares the query with the text, binds the values in order and runs
    // it. False for an invalid piece (nothing runs) or a failed statement.
    bool exec(QSqlQuery &query) const;
    // The same on a new query of the connection; the query is returned for
    // reading its rows.
    bool exec(const QSqlDatabase &db, QSqlQuery *query) const;

    QString sql;
    QVariantList values;
    bool valid = true;
};
