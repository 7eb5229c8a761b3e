/*
 * Implements a Qt SQL driver on one sqlite3 connection. open() reads the connect options, opens
 * the handle, installs the extensions and only then stores it in m_db; close() finalizes the
 * results in m_results before it closes the handle. tables() and tableColumns() run their own
 * queries through createResult(), and primaryIndex() and record() are both built from
 * tableColumns(). The name helpers share one parser, so quoted and schema-qualified names are
 * split alike. The progress check is kept in the driver and put on each newly opened handle.
 */
#include "KSqliteDriver.h"

#include "KSqliteExtensions.h"
#include "KSqliteResult.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QtMath>

#include <private/qsqldriver_p.h>

#include <sqlite3.h>

// sqlite3 is an incomplete type here, and Qt's metatype system takes a pointer to such a type only
// once it is declared opaque. handle() needs this to put the connection in a QVariant.
Q_DECLARE_OPAQUE_POINTER(sqlite3 *)
Q_DECLARE_METATYPE(sqlite3 *)

namespace {

const int defaultBusyTimeoutMs = 5000;

// SQLite may fail to allocate a handle at all, and then only rc is left to give a text. The
// message is copied into a QString, so the caller may close db afterwards. The native error code
// is rc as a decimal string.
QSqlError connectionError(sqlite3 *db, const QString &what, QSqlError::ErrorType type, int rc)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db))
                               : QString::fromUtf8(sqlite3_errstr(rc));
    return QSqlError(what, message, type, QString::number(rc));
}

// Reads a dotted name as SQLite does: each part "quoted" (doubled quotes
// inside), `quoted`, [bracketed] or bare. False when the text is no such list.
bool parseDottedName(const QString &text, QStringList *parts, QList<bool> *quoted)
{
    // For main."a""b" the parts become main and a"b, and quoted becomes false, true. After a false
    // return the lists may hold the leading parts and must not be used.
    parts->clear();
    quoted->clear();
    const int n = text.size();
    int i = 0;
    const auto skipSpaces = [&] {
        while (i < n && text.at(i).isSpace())
            ++i;
    };
    for (;;) {
        skipSpaces();
        if (i >= n)
            return false;
        const QChar c = text.at(i);
        QString part;
        bool isQuoted = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return false;
                if (text.at(i) == c) {
                    if (i + 1 < n && text.at(i + 1) == c) {
                        part += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text.at(i++);
            }
        } else if (c == QLatin1Char('[')) {
            const int close = text.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                return false;
            part = text.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            isQuoted = false;
            int end = text.indexOf(QLatin1Char('.'), i);
            if (end < 0)
                end = n;
            part = text.mid(i, end - i).trimmed();
            i = end;
        }
        // An empty part is allowed only in quotes: "" passes, while a..b and .a are refused. A
        // trailing dot fails at the end-of-text check at the top of the loop.
        if (part.isEmpty() && !isQuoted)
            return false;
        *parts << part;
        *quoted << isQuoted;
        skipSpaces();
        if (i >= n)
            return true;
        if (text.at(i) != QLatin1Char('.'))
            return false;
        ++i;
    }
}

// Splits "schema.table" into its parts, without their quotes.
void splitTableName(const QString &name, QString *schema, QString *table)
{
    // Three or more parts, or text that does not parse, leave the schema empty and make the whole
    // trimmed text the table name. main.t gives main and t; "main.t" is one quoted part and gives
    // the table main.t.
    QStringList parts;
    QList<bool> quoted;
    schema->clear();
    if (parseDottedName(name, &parts, &quoted) && parts.size() <= 2) {
        *table = parts.last();
        if (parts.size() == 2)
            *schema = parts.first();
    } else {
        *table = name.trimmed();
    }
}

QString quoteName(QString name)
{
    // The inner quotes must be doubled before the outer ones are added, or these would be doubled
    // too: a"b becomes "a""b".
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// pragma table_info gives a default as written in the table's definition.
QVariant defaultValueOf(const QVariant &written)
{
    if (written.isNull())
        return QVariant();
    const QString text = written.toString().trimmed();
    if (text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return QVariant();
    // Two characters are needed, as a lone quote would count as both the opening and the closing
    // one. 'it''s' becomes it's: the outer quotes go, and each doubled quote inside becomes one.
    if (text.size() >= 2) {
        const QChar quote = text.at(0);
        if ((quote == QLatin1Char('\'') || quote == QLatin1Char('"')) && text.endsWith(quote)) {
            QString value = text.mid(1, text.size() - 2);
            value.replace(QString(2, quote), QString(quote));
            return value;
        }
    }
    // Numbers, blobs, CURRENT_TIMESTAMP and expressions stay as written.
    return text;
}

} // namespace

KSqliteDriver::KSqliteDriver(QObject *parent)
    // Qt sets the kind of database only through the driver's private part.
    : QSqlDriver(*new QSqlDriverPrivate(QSqlDriver::SQLite), parent)
{
    qRegisterMetaType<sqlite3 *>("sqlite3*");
}

KSqliteDriver::~KSqliteDriver()
{
    close();
    // Results that outlive the driver hold a null QPointer and no statement.
}

bool KSqliteDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case SimpleLocking:
    case FinishQuery:
    case LowPrecisionNumbers:
        return true;
    // Named placeholders are turned into positional ones by QSqlResult.
    case NamedPlaceholders:
    case QuerySize:
    case BatchOperations:
    case EventNotifications:
    case MultipleResultSets:
    case CancelQuery:
        return false;
    }
    return false;
}

bool KSqliteDriver::open(const QString &db, const QString &, const QString &,
                         const QString &, int, const QString &connOpts)
{
    if (isOpen())
        close();

    int busyTimeout = defaultBusyTimeoutMs;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    bool uri = false;
    const QStringList options = connOpts.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &raw : options) {
        const QString option = raw.trimmed();
        const int eq = option.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? option : option.left(eq)).trimmed();
        if (key == QLatin1String("KSQLITE_BUSY_TIMEOUT")) {
            // ok stays false when the option has no "=", so a bare KSQLITE_BUSY_TIMEOUT is refused
            // just like a negative or unreadable number. No handle is open yet, so returning needs
            // no cleanup.
            bool ok = false;
            const int value = eq < 0 ? -1 : option.mid(eq + 1).trimmed().toInt(&ok);
            if (!ok || value < 0) {
                setLastError(QSqlError(tr("Invalid connect option"), option,
                                       QSqlError::ConnectionError));
                setOpenError(true);
                return false;
            }
            busyTimeout = value;
        } else if (option == QLatin1String("KSQLITE_OPEN_READONLY")) {
            flags = SQLITE_OPEN_READONLY;
        } else if (option == QLatin1String("KSQLITE_OPEN_URI")) {
            uri = true;
        } else if (!option.isEmpty()) {
            qWarning("KSQLITE: unknown connect option %s ignored", qPrintable(option));
        }
    }
    // Added after the loop because KSQLITE_OPEN_READONLY assigns flags anew: set inside the loop,
    // the URI bit would be lost whenever that option came second.
    if (uri)
        flags |= SQLITE_OPEN_URI;

    sqlite3 *handle = nullptr;
    const QByteArray name = db.toUtf8();
    int rc = sqlite3_open_v2(name.constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        setLastError(connectionError(handle, tr("Error opening database"), QSqlError::ConnectionError, rc));
        sqlite3_close(handle); // also for a handle that failed to open
        setOpenError(true);
        return false;
    }
    sqlite3_busy_timeout(handle, busyTimeout);

    QString why;
    if (!KSqliteExtensions::install(handle, QLocale(), &why)) {
        setLastError(QSqlError(tr("Unable to register collations and functions"), why,
                               QSqlError::ConnectionError));
        sqlite3_close(handle);
        setOpenError(true);
        return false;
    }

    // Stored only when everything above has worked; the failure paths close the local handle and
    // leave m_db null.
    m_db = handle;
    // A progress handler belongs to the SQLite handle, so a check kept from before has to be put
    // on this new one.
    installProgressHandler();
    setOpen(true);
    setOpenError(false);
    return true;
}

void KSqliteDriver::close()
{
    if (!m_db)
        return;
    // sqlite3_close refuses with SQLITE_BUSY while prepared statements are left, so the results
    // give up theirs first.
    for (KSqliteResult *result : qAsConst(m_results))
        result->finalize();
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK) {
        setLastError(connectionError(m_db, tr("Error closing database"), QSqlError::ConnectionError, rc));
        // Something still holds the connection: let SQLite close it when that ends.
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *KSqliteDriver::createResult() const
{
    return new KSqliteResult(this);
}

void KSqliteDriver::noteError(int rc) const
{
    // Extended codes keep the primary code in their low byte, so the mask finds SQLITE_FULL in
    // either form. 266, a read error, masks to 10 and is not counted.
    if ((rc & 0xff) == SQLITE_FULL)
        ++m_diskFullErrors;
}

bool KSqliteDriver::runTransactionStatement(const char *sql, const QString &what)
{
    if (!isOpen()) {
        setLastError(QSqlError(what, tr("Database is not open"), QSqlError::TransactionError));
        return false;
    }
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // COMMIT writes to disk and can be the statement that finds it full, so these failures are
        // counted too.
        noteError(rc);
        setLastError(connectionError(m_db, what, QSqlError::TransactionError, rc));
        return false;
    }
    return true;
}

bool KSqliteDriver::beginTransaction()
{
    return runTransactionStatement("BEGIN", tr("Unable to begin transaction"));
}

bool KSqliteDriver::commitTransaction()
{
    return runTransactionStatement("COMMIT", tr("Unable to commit transaction"));
}

bool KSqliteDriver::rollbackTransaction()
{
    return runTransactionStatement("ROLLBACK", tr("Unable to roll back transaction"));
}

QStringList KSqliteDriver::tables(QSql::TableType type) const
{
    QStringList result;
    if (!isOpen())
        return result;
    QStringList conditions;
    // substr compares the prefix literally, where LIKE would take the underscore as a wildcard.
    if (type & QSql::Tables)
        conditions << QStringLiteral("(type = 'table' AND substr(name, 1, 7) <> 'sqlite_')");
    if (type & QSql::Views)
        conditions << QStringLiteral("type = 'view'");
    if (type & QSql::SystemTables)
        conditions << QStringLiteral("(type = 'table' AND substr(name, 1, 7) = 'sqlite_')");
    if (!conditions.isEmpty()) {
        // arg() puts the same condition in both places marked %1, so temporary tables, which have
        // their own schema table, are listed along with those of the main database. Attached
        // databases are not read.
        const QString where = conditions.join(QLatin1String(" OR "));
        QSqlQuery q(createResult());
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE %1 "
                                  "UNION ALL SELECT name FROM sqlite_temp_master WHERE %1 "
                                  "ORDER BY 1").arg(where))) {
            while (q.next())
                result << q.value(0).toString();
        }
    }
    // The schema table has no row about itself, so it is added by hand.
    if (type & QSql::SystemTables)
        result << QStringLiteral("sqlite_master");
    return result;
}

QList<KSqliteDriver::Column> KSqliteDriver::tableColumns(const QString &table, bool *ok) const
{
    QList<Column> columns;
    *ok = false;
    if (!isOpen())
        return columns;
    QString schema;
    QString name;
    splitTableName(table, &schema, &name);
    QSqlQuery q(createResult());
    q.setForwardOnly(true);
    // The table-valued pragma takes the names as bound values.
    q.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk "
                             "FROM pragma_table_info(?, ?) ORDER BY cid"));
    q.addBindValue(name);
    q.addBindValue(schema.isEmpty() ? QVariant(QVariant::String) : QVariant(schema));
    if (!q.exec())
        return columns;
    while (q.next()) {
        Column c;
        c.name = q.value(0).toString();
        c.declType = q.value(1).toString();
        c.notNull = q.value(2).toInt() != 0;
        c.defaultValue = defaultValueOf(q.value(3));
        c.pkOrder = q.value(4).toInt();
        columns << c;
    }
    *ok = true;
    return columns;
}

QSqlIndex KSqliteDriver::primaryIndex(const QString &table) const
{
    bool ok = false;
    const QList<Column> columns = tableColumns(table, &ok);
    QList<Column> keys;
    for (const Column &c : columns) {
        if (c.pkOrder > 0)
            keys << c;
    }
    // pkOrder is the column's place in the key, from 1, and 0 outside it. For a table (a, b) with
    // PRIMARY KEY (b, a) the columns arrive as a with 2 and b with 1, and the sort gives the key
    // order b, a.
    std::sort(keys.begin(), keys.end(), [](const Column &a, const Column &b) { return a.pkOrder < b.pkOrder; });
    QString schema;
    QString name;
    splitTableName(table, &schema, &name);
    QSqlIndex index(name, name);
    for (const Column &c : qAsConst(keys)) {
        QSqlField field(c.name, KSqliteResult::declaredType(c.declType), name);
        field.setRequiredStatus(c.notNull ? QSqlField::Required : QSqlField::Optional);
        // A single INTEGER PRIMARY KEY is the rowid: SQLite fills it in.
        if (keys.size() == 1 && c.declType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
            field.setAutoValue(true);
        index.append(field);
    }
    return index;
}

QSqlRecord KSqliteDriver::record(const QString &table) const
{
    bool ok = false;
    const QList<Column> columns = tableColumns(table, &ok);
    QString schema;
    QString name;
    splitTableName(table, &schema, &name);
    // The keys are counted first because only a single-column key can be the rowid; in PRIMARY KEY
    // (a, b) an INTEGER a gets no automatic value.
    int keyCount = 0;
    for (const Column &c : columns)
        keyCount += c.pkOrder > 0 ? 1 : 0;
    QSqlRecord rec;
    for (const Column &c : columns) {
        QSqlField field(c.name, KSqliteResult::declaredType(c.declType), name);
        field.setRequiredStatus(c.notNull ? QSqlField::Required : QSqlField::Optional);
        if (!c.defaultValue.isNull())
            field.setDefaultValue(c.defaultValue);
        if (keyCount == 1 && c.pkOrder == 1
            && c.declType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
            field.setAutoValue(true);
        rec.append(field);
    }
    return rec;
}

QString KSqliteDriver::escapeIdentifier(const QString &identifier, IdentifierType type) const
{
    // Only the two ends are tested, so "a"."b" counts as escaped and escaping a second time
    // changes nothing.
    if (identifier.isEmpty() || isIdentifierEscaped(identifier, type))
        return identifier;
    if (type == TableName) {
        // "schema.table": each part on its own, as SQLite reads it.
        QStringList parts;
        QList<bool> quoted;
        if (parseDottedName(identifier, &parts, &quoted)) {
            // main.t becomes "main"."t", and a part already in quotes is quoted anew from its
            // plain text. Field names do not come here, so a.b stays one name, "a.b".
            for (QString &part : parts)
                part = quoteName(part);
            return parts.join(QLatin1Char('.'));
        }
    }
    return quoteName(identifier);
}

bool KSqliteDriver::isIdentifierEscaped(const QString &identifier, IdentifierType) const
{
    if (identifier.size() < 2)
        return false;
    const QChar first = identifier.at(0);
    const QChar last = identifier.at(identifier.size() - 1);
    return ((first == QLatin1Char('"') || first == QLatin1Char('`')) && last == first)
           || (first == QLatin1Char('[') && last == QLatin1Char(']'));
}

QString KSqliteDriver::stripDelimiters(const QString &identifier, IdentifierType type) const
{
    if (!isIdentifierEscaped(identifier, type))
        return identifier;
    QStringList parts;
    QList<bool> quoted;
    // Parsing also undoes doubled quotes: "a""b" becomes a"b, where cutting off the ends alone
    // would leave them doubled.
    if (parseDottedName(identifier, &parts, &quoted) && parts.size() == 1)
        return parts.first();
    return identifier.mid(1, identifier.size() - 2);
}

QString KSqliteDriver::formatValue(const QSqlField &field, bool trimStrings) const
{
    if (field.isNull())
        return QStringLiteral("NULL");
    const QVariant v = field.value();
    // The field's type picks the format, not the type of the value it holds. Bytes 01 and ff
    // become X'01ff'.
    switch (field.type()) {
    case QVariant::ByteArray: {
        const QByteArray bytes = v.toByteArray();
        return QLatin1String("X'") + QString::fromLatin1(bytes.toHex()) + QLatin1Char('\'');
    }
    case QVariant::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QVariant::Double: {
        const double d = v.toDouble();
        // SQL has no literal for NaN or infinity. NaN becomes NULL, while 9e999 is too large for a
        // double and is read by SQLite as infinity. For other values 17 significant digits are
        // enough to get the same double back.
        if (qIsNaN(d))
            return QStringLiteral("NULL");
        if (qIsInf(d))
            return d > 0 ? QStringLiteral("9e999") : QStringLiteral("-9e999");
        return QString::number(d, 'g', 17);
    }
    case QVariant::DateTime:
        return QLatin1Char('\'') + v.toDateTime().toString(Qt::ISODateWithMs) + QLatin1Char('\'');
    case QVariant::Time:
        return QLatin1Char('\'') + v.toTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char('\'');
    default:
        return QSqlDriver::formatValue(field, trimStrings);
    }
}

QVariant KSqliteDriver::handle() const
{
    return m_db ? QVariant::fromValue(m_db) : QVariant();
}

void KSqliteDriver::setProgressHandler(int steps, std::function<bool()> stop)
{
    // stop has to be tested before the next line moves it away. SQLite switches the handler off
    // for a step count below 1, so 0 or less is raised to 1.
    m_progressSteps = stop ? qMax(1, steps) : 0;
    m_progressStop = std::move(stop);
    installProgressHandler();
}

void KSqliteDriver::installProgressHandler()
{
    // On a closed driver the check is only stored; open() calls this again for the new handle.
    if (!m_db)
        return;
    if (m_progressStop)
        sqlite3_progress_handler(m_db, m_progressSteps, &KSqliteDriver::progressCallback, this);
    else
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

int KSqliteDriver::progressCallback(void *driver)
{
    const auto *self = static_cast<const KSqliteDriver *>(driver);
    // A nonzero return makes SQLite interrupt the running statement. This runs inside that
    // statement's step, so a slow stop() slows the statement, and it must not use the connection
    // itself.
    return self->m_progressStop && self->m_progressStop() ? 1 : 0;
}
