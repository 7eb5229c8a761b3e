#pragma once

#include <QString>

class KSqliteDriver;
class QSqlDatabase;
class SqlText;
struct sqlite3;
struct sqlite3_stmt;

// A reading statement stepped on the connection's own SQLite handle, for the
// long reads of a request (grouped sums, every filtered id): its rows are
// taken column by column, with no QVariant per cell and no row copied. The
// connection's progress handler (the request's time limit) applies as to any
// statement of it.
//
//   RawStatement s(g.db(), sql);
//   while (s.next()) ... s.int64(0) ... s.real(1) ...
//   if (s.failed()) ... s.error() ...
class RawStatement
{
public:
    RawStatement(const QSqlDatabase &db, const SqlText &statement);
    ~RawStatement();
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    // The next row; false at the end and after a failure.
    bool next();
    // Whether preparing, binding or a step failed (an invalid piece too).
    bool failed() const { return m_failed; }
    QString error() const { return m_error; }

    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    // The cell as ListCore::cellText gives it for the driver's value.
    QString text(int column) const;

private:
    void fail(int rc);

    const KSqliteDriver *m_driver = nullptr;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_failed = false;
    bool m_done = false;
    QString m_error;
};
