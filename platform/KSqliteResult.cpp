/*
 * Runs one prepared SQLite statement for QSqlQuery and serves its rows from memory. prepare()
 * compiles the text, exec() binds the values and takes the first step, and the fetch methods step
 * further when a row is wanted that is not yet in m_rows. m_firstRow is the number of the row at
 * the front of m_rows, and m_done means that the statement must not be stepped again. Statements
 * that write are run to their end inside exec(), while reading ones stay open between fetches. The
 * result enters itself in its driver's m_results for as long as it lives.
 */
#include "KSqliteResult.h"

#include "KSqliteDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>

#include <sqlite3.h>

#include <cstring>
#include <limits>

// sqlite3_stmt is an incomplete type here, so Qt must be told that the pointer is opaque before it
// can be stored in a QVariant, as handle() does.
Q_DECLARE_OPAQUE_POINTER(sqlite3_stmt *)
Q_DECLARE_METATYPE(sqlite3_stmt *)

namespace {

// INSERT or REPLACE as the first word, after blanks and comments.
// Put into sqlite3_last_insert_rowid() before a statement runs: still there
// afterwards means that it inserted no row with a rowid.
const sqlite3_int64 noRowid = std::numeric_limits<sqlite3_int64>::min();

// A plain text search, which also hits the name inside a comment or a string literal. Such a hit
// merely makes exec() use its other way of finding the inserted rowid.
bool mentionsLastInsertRowid(sqlite3_stmt *stmt)
{
    const char *sql = sqlite3_sql(stmt);
    return sql && QByteArray(sql).toLower().contains("last_insert_rowid");
}

bool isInsertStatement(sqlite3_stmt *stmt)
{
    const char *p = sqlite3_sql(stmt);
    while (p && *p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char *end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : nullptr;
        } else {
            return sqlite3_strnicmp(p, "INSERT", 6) == 0 || sqlite3_strnicmp(p, "REPLACE", 7) == 0;
        }
    }
    return false;
}

} // namespace

KSqliteResult::KSqliteResult(const KSqliteDriver *driver)
    : QSqlResult(driver)
    , m_driver(const_cast<KSqliteDriver *>(driver))
{
    if (m_driver)
        m_driver->m_results.append(this);
}

KSqliteResult::~KSqliteResult()
{
    // Leaves the driver's list before the statement goes, so the driver does not keep a pointer to
    // a destroyed result.
    if (m_driver)
        m_driver->m_results.removeOne(this);
    finalize();
}

QVariant KSqliteResult::handle() const
{
    return m_stmt ? QVariant::fromValue(m_stmt) : QVariant();
}

// Tests in the order of SQLite's own affinity rules, where the first hit wins: "BIGINT" gives
// LongLong, "VARCHAR(20)" String, "DECIMAL(10,2)" Double. Invalid stands for a missing
// declaration, which buildRecord() resolves from the data.
QVariant::Type KSqliteResult::declaredType(const QString &declType)
{
    const QString t = declType.toUpper();
    if (t.isEmpty())
        return QVariant::Invalid;
    if (t.contains(QLatin1String("INT")))
        return QVariant::LongLong;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return QVariant::String;
    if (t.contains(QLatin1String("BLOB")))
        return QVariant::ByteArray;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return QVariant::Double;
    if (t.startsWith(QLatin1String("BOOL")))
        return QVariant::Bool;
    if (t.startsWith(QLatin1String("NUMERIC")) || t.startsWith(QLatin1String("DECIMAL")))
        return QVariant::Double;
    // DATE, DATETIME and the like: Qt reads them back from text.
    return QVariant::String;
}

// Ends the statement and forgets its rows; calling it again does no harm. With m_done set,
// stepRow() returns at once instead of touching a freed statement.
void KSqliteResult::finalize()
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    clearRows();
    m_done = true;
}

void KSqliteResult::clearRows()
{
    // Both change together, because currentRow() and fetch() compute positions in m_rows from
    // m_firstRow.
    m_rows.clear();
    m_firstRow = 0;
}

// Call this before any further SQLite call on the connection, such as sqlite3_reset():
// sqlite3_errmsg() describes the most recent call. Without an open connection the generic text for
// rc is used. The code itself goes into the error as text, so 5 becomes "5".
void KSqliteResult::setSqliteError(const QString &what, QSqlError::ErrorType type, int rc)
{
    sqlite3 *db = m_driver ? m_driver->connection() : nullptr;
    if (m_driver)
        m_driver->noteError(rc);
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    setLastError(QSqlError(what, message, type, QString::number(rc)));
}

bool KSqliteResult::prepare(const QString &query)
{
    // Everything from the former statement is cleared first, so a failed prepare leaves no old
    // rows, counts or ids to be read.
    finalize();
    m_record = QSqlRecord();
    m_columns = 0;
    m_affected = -1;
    m_lastInsertId = QVariant();
    setSelect(false);
    setActive(false);
    setAt(QSql::BeforeFirstRow);

    sqlite3 *db = m_driver ? m_driver->connection() : nullptr;
    if (!db) {
        setLastError(QSqlError(QCoreApplication::translate("KSqliteResult", "Unable to prepare statement"),
                               QCoreApplication::translate("KSqliteResult", "Database is not open"),
                               QSqlError::ConnectionError));
        return false;
    }
    const QByteArray sql = query.toUtf8();
    const char *tail = nullptr;
    // The length includes the terminating zero byte, which spares SQLite a copy of the text.
    // Afterwards tail points just behind the first statement.
    int rc = sqlite3_prepare_v2(db, sql.constData(), sql.size() + 1, &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        setSqliteError(QCoreApplication::translate("KSqliteResult", "Unable to prepare statement"),
                       QSqlError::StatementError, rc);
        finalize();
        return false;
    }
    // Blank or comment-only text compiles without an error but yields no statement.
    if (!m_stmt) {
        setLastError(QSqlError(QCoreApplication::translate("KSqliteResult", "Unable to prepare statement"),
                               QCoreApplication::translate("KSqliteResult", "The statement is empty"),
                               QSqlError::StatementError));
        return false;
    }
    // Only one statement at a time: a second one after the first would be
    // dropped without a word otherwise.
    if (tail && *tail) {
        // Compiling the rest shows whether it holds more than blanks and comments: "SELECT 1; --
        // end" passes, "SELECT 1; SELECT 2" is refused. An error counts as more too, for instance
        // when the second statement uses a table that the first has yet to create.
        sqlite3_stmt *next = nullptr;
        rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
        const bool more = next != nullptr || rc != SQLITE_OK;
        sqlite3_finalize(next);
        if (more) {
            setLastError(QSqlError(QCoreApplication::translate("KSqliteResult", "Unable to prepare statement"),
                                   QCoreApplication::translate("KSqliteResult",
                                                               "Unable to execute multiple statements at a time"),
                                   QSqlError::StatementError));
            finalize();
            return false;
        }
    }
    m_columns = sqlite3_column_count(m_stmt);
    return true;
}

// Binds one value; index counts from 1, as SQLite does. Local buffers are passed with
// SQLITE_TRANSIENT, so SQLite copies them before they go out of scope.
int KSqliteResult::bindValue(sqlite3_stmt *stmt, int index, const QVariant &v)
{
    int rc = SQLITE_OK;
    // Covers invalid variants and also typed nulls, such as a null QString.
    if (v.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (int(v.type())) {
        case QVariant::ByteArray: {
            const QByteArray bytes = v.toByteArray();
            // An empty but non-null array is stored as a blob of length zero, which keeps it
            // distinct from NULL. columnValue() preserves the same distinction when reading.
            rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                 : sqlite3_bind_blob64(stmt, index, bytes.constData(),
                                                       sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QVariant::Bool:
        case QVariant::Int:
        case QVariant::UInt:
        case QVariant::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
            rc = sqlite3_bind_int64(stmt, index, v.toLongLong());
            break;
        case QVariant::ULongLong:
        case QMetaType::ULong: {
            const qulonglong u = v.toULongLong();
            // 9223372036854775807 is still bound as an integer; 9223372036854775808 goes in as its
            // 19 digits of text, since a cast to qint64 would turn it negative.
            if (u <= qulonglong(std::numeric_limits<qint64>::max())) {
                rc = sqlite3_bind_int64(stmt, index, qint64(u));
            } else {
                // Beyond SQLite's integers: keep every digit as text.
                const QByteArray text = QByteArray::number(u);
                rc = sqlite3_bind_text(stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
            }
            break;
        }
        case QVariant::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, v.toDouble());
            break;
        case QVariant::DateTime:
        case QVariant::Date:
        case QVariant::Time: {
            // SQLite has no date or time type, so these are stored as ISO-style text with
            // milliseconds for times: five past seven becomes "07:05:00.000".
            QString text;
            if (v.type() == QVariant::DateTime)
                text = v.toDateTime().toString(Qt::ISODateWithMs);
            else if (v.type() == QVariant::Time)
                text = v.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
            else
                text = v.toDate().toString(Qt::ISODate);
            const QByteArray utf8 = text.toUtf8();
            rc = sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray utf8 = v.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    return rc;
}

bool KSqliteResult::bindAll()
{
    const QVector<QVariant> values = boundValues();
    // This is the highest parameter number, not the number of places: a statement containing just
    // ?3 expects three values.
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (values.size() != expected) {
        setLastError(QSqlError(QCoreApplication::translate("KSqliteResult", "Parameter count mismatch"),
                               QCoreApplication::translate("KSqliteResult", "%1 values for %2 parameters")
                                   .arg(values.size()).arg(expected),
                               QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        const int rc = bindValue(m_stmt, i + 1, values.at(i));
        if (rc != SQLITE_OK) {
            setSqliteError(QCoreApplication::translate("KSqliteResult", "Unable to bind parameters"),
                           QSqlError::StatementError, rc);
            return false;
        }
    }
    return true;
}

// Runs the prepared statement, and may be called repeatedly with new values. On failure the result
// stays inactive, so the fetch methods and record() give nothing.
bool KSqliteResult::exec()
{
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    clearRows();
    m_affected = -1;
    m_lastInsertId = QVariant();
    setLastError(QSqlError());

    sqlite3 *db = m_driver ? m_driver->connection() : nullptr;
    if (!m_stmt || !db) {
        setLastError(QSqlError(QCoreApplication::translate("KSqliteResult", "Unable to execute statement"),
                               db ? QCoreApplication::translate("KSqliteResult", "No statement prepared")
                                  : QCoreApplication::translate("KSqliteResult", "Database is not open"),
                               QSqlError::StatementError));
        return false;
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset. A reset keeps the
    // old bindings, hence the separate clearing.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    if (!bindAll())
        return false;

    // SQLite also reports a plain BEGIN or COMMIT as read-only, so numRowsAffected() stays at -1
    // for them.
    const bool readOnly = sqlite3_stmt_readonly(m_stmt) != 0;
    const sqlite3_int64 totalBefore = sqlite3_total_changes64(db);
    const sqlite3_int64 rowidBefore = sqlite3_last_insert_rowid(db);
    // SQLite keeps the rowid of the connection's last insert: a mark tells
    // whether this statement inserted one at all. A statement that reads
    // last_insert_rowid() itself must see the real value.
    const bool markRowid = !readOnly && !mentionsLastInsertRowid(m_stmt);
    if (markRowid)
        sqlite3_set_last_insert_rowid(db, noRowid);
    // Takes the mark away again if no insert replaced it, and must run on success and failure
    // alike, or later statements would see the mark as the last rowid. With 7 before: an UPDATE
    // leaves the mark, so 7 is restored; an INSERT that creates row 8 has overwritten it, so 8
    // stays.
    const auto settleRowid = [&] {
        if (markRowid && sqlite3_last_insert_rowid(db) == noRowid)
            sqlite3_set_last_insert_rowid(db, rowidBefore);
    };

    m_done = false;
    // This runs a statement without rows to its end, and a SELECT just to its first row, whose
    // values buildRecord() needs for the types of expressions.
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        appendCurrentRow();
        // A writing statement with rows (RETURNING) has done its changes by
        // now; reading the rest ends it, so that its count and rowid are
        // known and its locks go at once.
        if (!readOnly) {
            while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW)
                appendCurrentRow();
            if (rc == SQLITE_DONE)
                m_done = true;
        }
    } else if (rc == SQLITE_DONE) {
        m_done = true;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // The message is taken before the reset below. Rows already collected from a failed
        // RETURNING statement are thrown away.
        setSqliteError(QCoreApplication::translate("KSqliteResult", "Unable to execute statement"),
                       QSqlError::StatementError, rc);
        sqlite3_reset(m_stmt);
        settleRowid();
        clearRows();
        m_done = true;
        return false;
    }

    // sqlite3_changes() keeps the count of the last INSERT, UPDATE or DELETE,
    // so a statement that changed nothing must not report it.
    if (!readOnly) {
        // After a DELETE of 3 rows, a CREATE INDEX leaves the total unchanged and so reports 0,
        // although sqlite3_changes64() would still say 3.
        m_affected = sqlite3_total_changes64(db) != totalBefore ? int(sqlite3_changes64(db)) : 0;
        const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
        // The id is read before settleRowid() can put the old value back.
        if (markRowid) {
            if (rowid != noRowid)
                m_lastInsertId = qlonglong(rowid);
            settleRowid();
        } else if (rowid != 0 && (rowid != rowidBefore || (m_affected > 0 && isInsertStatement(m_stmt)))) {
            m_lastInsertId = qlonglong(rowid);
        }
    }
    buildRecord();
    setSelect(m_columns > 0);
    if (m_done)
        sqlite3_reset(m_stmt); // releases the statement's locks at once
    setActive(true);
    return true;
}

// Copies the values out of SQLite, whose column pointers hold only until the next step or reset.
void KSqliteResult::appendCurrentRow()
{
    QVector<QVariant> row;
    row.reserve(m_columns);
    for (int c = 0; c < m_columns; ++c)
        row.append(columnValue(c));
    m_rows.append(row);
}

bool KSqliteResult::reset(const QString &query)
{
    if (!prepare(query))
        return false;
    return exec();
}

// Goes by the type of the stored value, not of the column, because SQLite lets most columns hold
// values of any type.
QVariant KSqliteResult::columnValue(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        if (numericalPrecisionPolicy() == QSql::LowPrecisionInt32)
            return int(sqlite3_column_int64(m_stmt, column));
        return qlonglong(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        switch (numericalPrecisionPolicy()) {
        case QSql::LowPrecisionInt32:
            return int(sqlite3_column_int64(m_stmt, column));
        case QSql::LowPrecisionInt64:
            // Drops the fraction: 3.7 is read as 3.
            return qlonglong(sqlite3_column_int64(m_stmt, column));
        default:
            return sqlite3_column_double(m_stmt, column);
        }
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        // An empty blob comes back as a null pointer; keep it an empty, non-null value.
        return size > 0 ? QByteArray(static_cast<const char *>(data), size) : QByteArray("");
    }
    case SQLITE_TEXT: {
        // The text is fetched before its size, because the conversion to UTF-8 can change the
        // number of bytes.
        const unsigned char *text = sqlite3_column_text(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return size > 0 ? QString::fromUtf8(reinterpret_cast<const char *>(text), size)
                        : QString(QLatin1String(""));
    }
    default: {
        // A NULL carries the type of its column. While the first row after prepare() is read,
        // m_record is still empty, so String is used until buildRecord() corrects it.
        const QVariant::Type type = column < m_record.count() ? m_record.field(column).type()
                                                               : QVariant::String;
        return QVariant(type == QVariant::Invalid ? QVariant::String : type);
    }
    }
}

// Describes the columns once the first row, if there is one, is in memory. For count(*) there is
// no declared type, so the integer in the first row makes the field LongLong; with no row or a
// NULL there, it becomes String.
void KSqliteResult::buildRecord()
{
    m_record = QSqlRecord();
    for (int c = 0; c < m_columns; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(m_stmt, c));
        const char *table = sqlite3_column_table_name(m_stmt, c);
        QVariant::Type type = declaredType(QString::fromUtf8(sqlite3_column_decltype(m_stmt, c)));
        if (type == QVariant::Invalid) {
            // An expression: take the type of its value in the first row.
            type = (!m_rows.isEmpty() && !m_rows.first().at(c).isNull()) ? m_rows.first().at(c).type()
                                                                          : QVariant::String;
        }
        QSqlField field(name, type, table ? QString::fromUtf8(table) : QString());
        m_record.append(field);
    }
    // NULLs of the first row take the column's type now that it is known.
    if (!m_rows.isEmpty()) {
        QVector<QVariant> &row = m_rows.first();
        for (int c = 0; c < m_columns; ++c) {
            if (row.at(c).isNull() && row.at(c).type() != m_record.field(c).type())
                row[c] = QVariant(m_record.field(c).type());
        }
    }
}

// Reads one more row into memory. False means either the end or an error, which lastError() tells
// apart. With keepRows set, even a forward-only query keeps its earlier rows.
bool KSqliteResult::stepRow(bool keepRows)
{
    if (m_done || !m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        // A forward-only query drops the rows behind the current one.
        if (!keepRows && isForwardOnly() && !m_rows.isEmpty()) {
            // Keeps row numbers right while memory shrinks: with row 4 alone in m_rows, m_firstRow
            // goes from 4 to 5 and the new row takes index 0.
            m_firstRow += m_rows.size();
            m_rows.clear();
        }
        appendCurrentRow();
        return true;
    }
    m_done = true;
    if (rc != SQLITE_DONE)
        setSqliteError(QCoreApplication::translate("KSqliteResult", "Unable to fetch row"),
                       QSqlError::StatementError, rc);
    // Lets go of the statement's locks. Another step would now start the query over, which m_done
    // prevents.
    sqlite3_reset(m_stmt);
    return false;
}

// The pointer is good until m_rows next changes. Null is returned before the first row, after the
// last one, and for rows no longer held.
const QVector<QVariant> *KSqliteResult::currentRow() const
{
    const int index = at() - m_firstRow;
    if (at() < 0 || index < 0 || index >= m_rows.size())
        return nullptr;
    return &m_rows.at(index);
}

QVariant KSqliteResult::data(int field)
{
    const QVector<QVariant> *row = currentRow();
    if (!row || field < 0 || field >= row->size())
        return QVariant();
    return row->at(field);
}

bool KSqliteResult::isNull(int field)
{
    const QVector<QVariant> *row = currentRow();
    if (!row || field < 0 || field >= row->size())
        return true;
    return row->at(field).isNull();
}

// Steps until the wanted row is in memory: with just row 0 read, fetch(3) steps three times. If
// the rows end first, the position stays as it was. Rows before m_firstRow have been dropped and
// cannot be reached again.
bool KSqliteResult::fetch(int row)
{
    if (!isActive() || !isSelect() || row < 0 || row < m_firstRow)
        return false;
    while (row >= m_firstRow + m_rows.size()) {
        if (!stepRow())
            return false;
    }
    setAt(row);
    return true;
}

bool KSqliteResult::fetchFirst()
{
    // A forward-only query may go to row 0 only from the start or when it already stands there.
    if (isForwardOnly() && at() != QSql::BeforeFirstRow && at() != 0)
        return false;
    return fetch(0);
}

bool KSqliteResult::fetchLast()
{
    if (!isActive() || !isSelect())
        return false;
    // Reads all remaining rows; for a forward-only query just the last one is still held. With
    // five rows that leaves m_firstRow at 4 and one row, so the position becomes 4.
    while (stepRow()) {
    }
    // An error on the way also ends the loop, so the last row read is not presented as the last of
    // the query. exec() cleared older errors.
    if (m_rows.isEmpty() || lastError().isValid())
        return false;
    setAt(m_firstRow + m_rows.size() - 1);
    return true;
}

int KSqliteResult::size()
{
    // SQLite does not know the number of rows before stepping through them; -1 is Qt's value for
    // an unknown size.
    return -1;
}

int KSqliteResult::numRowsAffected()
{
    return m_affected;
}

QSqlRecord KSqliteResult::record() const
{
    return isActive() && isSelect() ? m_record : QSqlRecord();
}

QVariant KSqliteResult::lastInsertId() const
{
    // Invalid when the statement inserted no row, even if an earlier statement on the connection
    // did.
    return isActive() ? m_lastInsertId : QVariant();
}

void KSqliteResult::detachFromResultSet()
{
    if (!m_stmt || m_done)
        return;
    // Qt's table models detach their SELECT before each write and go on
    // reading it afterwards (the keys of the next edit come from it): read the
    // rest into memory. QSqlQuery::finish() rewinds first and drops the rows.
    if (at() == QSql::BeforeFirstRow) {
        clearRows();
    } else {
        // The position is not moved, so the current row stays readable. Passing true keeps a
        // forward-only query from dropping rows as it reads on.
        while (stepRow(true)) {
        }
    }
    // Either way the statement's hold on the file goes now.
    sqlite3_reset(m_stmt);
    // Needed in the branch without stepping: the reset statement would otherwise run again from
    // its first row at the next fetch.
    m_done = true;
}

bool KSqliteResult::nextResult()
{
    // prepare() accepts a single statement, so there is never a further result set to move to.
    return false;
}
