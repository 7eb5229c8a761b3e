/*
 * Runs one SQL statement directly through SQLite's C interface, on the connection that a
 * QSqlDatabase already holds. The constructor prepares the text and binds its values, next() steps
 * from row to row, and the column readers take cells of the row just stepped to, so they may be
 * called only after next() returned true. Errors met on the way go through fail(), which also ends
 * the stepping. A false from next() therefore has two meanings, and failed() tells the end of the
 * rows from an error.
 */
#include "RawStatement.h"

#include "KSqliteDriver.h"
#include "KSqliteResult.h"
#include "ListCore.h"
#include "OperationTimer.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

RawStatement::RawStatement(const QSqlDatabase &db, const SqlText &statement)
{
    m_db = OperationTimer::connectionOf(db);
    m_driver = qobject_cast<const KSqliteDriver *>(db.driver());
    if (!statement.valid || statement.isEmpty() || !m_db) {
        m_failed = true;
        m_error = QStringLiteral("no statement or no open connection");
        return;
    }
    const QByteArray sql = statement.sql.toUtf8();
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), sql.size(), &m_stmt, &tail);
    if (rc != SQLITE_OK || !m_stmt) {
        fail(rc);
        return;
    }
    // One statement only, as the driver runs them: a second one is refused, not dropped.
    if (tail && tail < sql.constData() + sql.size()) {
        // SQLite compiles the first statement and leaves tail at what follows it. Preparing that
        // rest tells trailing space or a comment, which gives SQLITE_OK and a null handle, from a
        // real second statement.
        sqlite3_stmt *next = nullptr;
        const int more = sqlite3_prepare_v2(m_db, tail, int(sql.constData() + sql.size() - tail), &next, nullptr);
        sqlite3_finalize(next);
        if (more != SQLITE_OK || next) {
            fail(SQLITE_MISUSE);
            m_error = QStringLiteral("more than one statement");
            return;
        }
    }
    if (sqlite3_bind_parameter_count(m_stmt) != statement.values.size()) {
        fail(SQLITE_RANGE);
        return;
    }
    // Bound as the driver binds them.
    for (int i = 0; i < statement.values.size() && rc == SQLITE_OK; ++i)
        rc = KSqliteResult::bindValue(m_stmt, i + 1, statement.values.at(i));
    if (rc != SQLITE_OK)
        fail(rc);
}

RawStatement::~RawStatement()
{
    sqlite3_finalize(m_stmt);
}

void RawStatement::fail(int rc)
{
    m_failed = true;
    m_done = true;
    // A full disk counts as on the driver's own statements.
    if (m_driver)
        m_driver->noteError(rc);
    m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // The constructor's count check fails without a failed SQLite call, so the handle's own
    // message would report no error; this text replaces it.
    if (rc == SQLITE_RANGE && m_stmt && sqlite3_errcode(m_db) == SQLITE_OK)
        m_error = QStringLiteral("parameter count mismatch");
}

bool RawStatement::next()
{
    if (m_done || m_failed || !m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    m_done = true;
    // The message is taken from the connection here, before the reset below.
    if (rc != SQLITE_DONE)
        fail(rc);
    // Its locks go at once.
    sqlite3_reset(m_stmt);
    return false;
}

int RawStatement::type(int column) const { return sqlite3_column_type(m_stmt, column); }

qint64 RawStatement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

double RawStatement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

namespace {

// QString::number of an integer without Qt's locale machinery: the ids and
// whole numbers of every row.
QString integerText(qint64 value)
{
    // Digits are written backwards from the end of the buffer. The longest case is 19 digits and a
    // sign, 20 of the 24 characters.
    char out[24];
    char *end = out + sizeof out;
    char *p = end;
    // In unsigned arithmetic, so that the lowest value negates too.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return QString::fromLatin1(p, int(end - p));
}

} // namespace

QString RawStatement::text(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return integerText(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return ListCore::cellText(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const char *bytes = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        // An empty cell gives an empty but non-null string, which keeps it distinct from the null
        // string returned for SQL NULL.
        return size > 0 ? QString::fromUtf8(bytes, size) : QString(QLatin1String(""));
    }
    default:
        return QString();
    }
}
