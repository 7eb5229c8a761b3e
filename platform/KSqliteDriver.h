#pragma once

#include <QList>
#include <QVariant>
#include <QSqlDriver>

#include <functional>

struct sqlite3;
class KSqliteResult;

// Qt SQL driver over the system SQLite library, registered as "KSQLITE"
// (see KSqlite). Database name: a file path (created when missing) or
// ":memory:". Each connection gets the collations and functions of
// KSqliteExtensions, with the default QLocale at open time for LOCALE.
class KSqliteDriver : public QSqlDriver
{
    Q_OBJECT
public:
    explicit KSqliteDriver(QObject *parent = nullptr);
    ~KSqliteDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString &db, const QString &user, const QString &password,
              const QString &host, int port, const QString &connOpts) override;
    void close() override;
    QSqlResult *createResult() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QSqlIndex primaryIndex(const QString &table) const override;
    QSqlRecord record(const QString &table) const override;

    // Table names may be "quoted", [bracketed] or `quoted`, each part of
    // "schema.table" on its own.
    QString escapeIdentifier(const QString &identifier, IdentifierType type) const override;
    bool isIdentifierEscaped(const QString &identifier, IdentifierType type) const override;
    QString stripDelimiters(const QString &identifier, IdentifierType type) const override;
    QString formatValue(const QSqlField &field, bool trimStrings = false) const override;
    // The sqlite3* of the open connection (type name "sqlite3*"), else invalid.
    QVariant handle() const override;

    sqlite3 *connection() const { return m_db; }
    // See KSqlite::diskFullErrors.
    quint64 diskFullErrors() const { return m_diskFullErrors; }
    void noteError(int rc) const;

    // See KSqlite::setProgressHandler.
    void setProgressHandler(int steps, std::function<bool()> stop);

private:
    friend class KSqliteResult;

    bool runTransactionStatement(const char *sql, const QString &what);
    // Columns of a table: (name, declared type, not null, default, pk order).
    struct Column {
        QString name;
        QString declType;
        bool notNull = false;
        QVariant defaultValue;
        int pkOrder = 0;
    };
    QList<Column> tableColumns(const QString &table, bool *ok) const;
    void installProgressHandler();
    static int progressCallback(void *driver);

    sqlite3 *m_db = nullptr;
    // Live results of this connection; close() finalizes their statements so
    // that the connection can really close.
    mutable QList<KSqliteResult *> m_results;
    mutable quint64 m_diskFullErrors = 0;
    int m_progressSteps = 0;
    std::function<bool()> m_progressStop;
};
