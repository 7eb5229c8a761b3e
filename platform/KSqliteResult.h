#pragma once

#include <QPointer>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <QVector>

struct sqlite3_stmt;
class KSqliteDriver;

// One statement of a KSQLITE connection. Rows are read from SQLite as they are
// asked for and kept, so that a query can move back and forth; a forward-only
// query keeps only the current row.
class KSqliteResult : public QSqlResult
{
public:
    explicit KSqliteResult(const KSqliteDriver *driver);
    ~KSqliteResult() override;

    QVariant handle() const override;

    // The Qt type of a column declared with this type name, by SQLite's
    // affinity rules ("" when nothing is declared gives QVariant::Invalid).
    static QVariant::Type declaredType(const QString &declType);
    // Binds one value as the driver binds a query's values; SQLite's code.
    static int bindValue(sqlite3_stmt *stmt, int index, const QVariant &value);

protected:
    bool prepare(const QString &query) override;
    bool exec() override;
    bool reset(const QString &query) override;

    QVariant data(int field) override;
    bool isNull(int field) override;
    bool fetch(int row) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    void detachFromResultSet() override;
    bool nextResult() override;

private:
    friend class KSqliteDriver;

    void finalize();
    void clearRows();
    bool stepRow(bool keepRows = false);
    void appendCurrentRow();
    void buildRecord();
    bool bindAll();
    void setSqliteError(const QString &what, QSqlError::ErrorType type, int rc);
    QVariant columnValue(int column) const;
    const QVector<QVariant> *currentRow() const;

    QPointer<KSqliteDriver> m_driver;
    sqlite3_stmt *m_stmt = nullptr;
    QSqlRecord m_record;
    int m_columns = 0;
    QVector<QVector<QVariant>> m_rows; // rows m_firstRow .. m_firstRow + size - 1
    int m_firstRow = 0;
    bool m_done = true;
    int m_affected = -1;
    QVariant m_lastInsertId;
};
