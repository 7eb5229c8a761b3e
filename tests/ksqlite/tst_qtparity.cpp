/*
 * Runs the same SQL scenarios through two Qt SQL drivers, KSQLITE and QSQLITE, and compares both
 * with fixed expected results. Each test function has a _data twin that builds its rows with
 * row(), so Qt Test calls the function once per driver and case. A test opens an in-memory
 * database, fills it, acts through QSqlQuery, QSqlTableModel or the raw sqlite3 handle, and checks
 * the outcome, often by reading the table back with rows(). The driver must be registered in
 * initTestCase() before a connection is opened, and cleanup() closes the connections after each
 * data row. Known deviations of QSQLITE are marked with QEXPECT_FAIL just before the check they
 * affect.
 */
#include "KSqlite.h"
#include "TestConnections.h"

#include <QtTest>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>

#include <sqlite3.h>

// Defined outside this class and only read here, by identity(), which needs both driver names in
// it.
extern QStringList g_driversOfFirstApplication;

namespace {

const char *const drivers[] = {"KSQLITE", "QSQLITE"};

// One data row per driver, tagged "<driver> <case>", the driver first.
QTestData &row(const char *driver, const char *tag)
{
    // The driver name is streamed in here as the first value, so a _data function must add its
    // "driver" column before the others and callers append the remaining values in column order.
    // An empty tag gives a row named "KSQLITE " with a trailing space.
    return QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(driver), QLatin1String(tag))))
           << QString::fromLatin1(driver);
}

// Gives the connection's raw SQLite handle, or null if the driver's handle is invalid or of
// another type. The handle stays the driver's property and must not be closed or used after the
// connection is closed.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant stores the pointer itself, so constData() points to a sqlite3* and needs one
    // dereference to reach the handle.
    return *static_cast<sqlite3 *const *>(v.constData());
}

} // namespace

// Each case runs on KSQLITE and on Qt's own SQLite driver, the reference of
// what Qt's SQL classes expect; where Qt's driver is wrong as well, KSQLITE
// must give the sound answer and Qt's failure is marked as expected.
class tst_qtparity : public QObject
{
    Q_OBJECT

private:
    TestConnections m_connections{QStringLiteral("p")};

    // A ":memory:" database belongs to one connection and disappears with it, so a data row can
    // create table t without meeting one left by an earlier row.
    QSqlDatabase openDb(const QString &driver) { return m_connections.open(driver, QStringLiteral(":memory:")); }
    static bool run(QSqlDatabase db, const QString &sql) { return TestConnections::run(db, sql); }
    // Returns the first column of the first row. A failed or empty query gives the text
    // "<failed>", which toLongLong() turns into 0, so it cannot pass for the ids 1, 7 or 8 that
    // callers expect.
    static QVariant scalar(QSqlDatabase db, const QString &sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql) || !q.next()) {
            qWarning() << sql << q.lastError().text();
            return QVariant(QStringLiteral("<failed>"));
        }
        return q.value(0);
    }
    // Every row of the table as "a|b|c", rows joined by ";".
    static QString rows(QSqlDatabase db, const QString &table)
    {
        QSqlQuery q(db);
        // The table name goes into the SQL unquoted, so only plain names work here. On failure the
        // error text is returned in place of the rows, and the caller's QCOMPARE then fails and
        // prints it. An empty table gives an empty string.
        if (!q.exec(QStringLiteral("select * from %1 order by 1").arg(table)))
            return q.lastError().text();
        QStringList out;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
            out << values.join(QLatin1Char('|'));
        }
        return out.join(QLatin1Char(';'));
    }

private slots:
    void initTestCase()
    {
        // Qt Test calls this once before the other slots, and opening a KSQLITE connection depends
        // on it.
        KSqlite::registerDriver();
        QVERIFY(QSqlDatabase::drivers().contains(QStringLiteral("QSQLITE")));
    }

    // Runs after each data row, also when a failed check returned early. The test's local queries
    // and models are already destroyed by then, so nothing still uses a connection when it is
    // closed.
    void cleanup()
    {
        m_connections.closeAll();
    }

    // What Qt's own code and callers ask of any driver before they use it.
    void identity_data()
    {
        QTest::addColumn<QString>("driver");
        for (const char *d : drivers)
            row(d, "");
    }
    void identity()
    {
        QFETCH(QString, driver);
        QVERIFY2(g_driversOfFirstApplication.contains(driver), "opens under an earlier application object");
        QVERIFY(QSqlDatabase::drivers().contains(driver));
        QSqlDatabase db = openDb(driver);
        QVERIFY(db.isOpen());
        // Qt's SQL classes can adapt to the database type, so the driver must report SQLite and
        // not an unknown one.
        QCOMPARE(db.driver()->dbmsType(), QSqlDriver::SQLite);
        QVERIFY(sqliteHandle(db));
        // SQLite returns 0 for a writable database, 1 for a read-only one and -1 if the schema
        // name is unknown, so 0 also shows that the handle answers for "main".
        QCOMPARE(sqlite3_db_readonly(sqliteHandle(db), "main"), 0);
    }

    // Edits and deletes through QSqlTableModel land on their own rows.
    void tableModelEdits_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("strategy");
        QTest::addColumn<QString>("schema");
        // The three schemas differ in how a row can be found again for an UPDATE or DELETE: by an
        // integer key that is the rowid, by a text key in a table with no rowid, or, with no key
        // at all, by comparing the values of the columns.
        const QString rowidKey = QStringLiteral("create table t(id integer primary key, name text, n int)");
        const QString textKey = QStringLiteral("create table t(id text primary key, name text, n int) without rowid");
        const QString noKey = QStringLiteral("create table t(id int, name text, n int)");
        for (const char *d : drivers) {
            row(d, "field rowid-key") << int(QSqlTableModel::OnFieldChange) << rowidKey;
            row(d, "field text-key") << int(QSqlTableModel::OnFieldChange) << textKey;
            row(d, "field no-key") << int(QSqlTableModel::OnFieldChange) << noKey;
            row(d, "row rowid-key") << int(QSqlTableModel::OnRowChange) << rowidKey;
            row(d, "row no-key") << int(QSqlTableModel::OnRowChange) << noKey;
            row(d, "manual rowid-key") << int(QSqlTableModel::OnManualSubmit) << rowidKey;
            row(d, "manual no-key") << int(QSqlTableModel::OnManualSubmit) << noKey;
        }
    }
    void tableModelEdits()
    {
        QFETCH(QString, driver);
        QFETCH(int, strategy);
        QFETCH(QString, schema);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, schema));
        QVERIFY(run(db, "insert into t values(1, 'a', 10), (2, 'b', 20), (3, 'c', 30), (4, 'd', 40)"));
        // With OnFieldChange, setData() and removeRow() have already written to the database, so
        // there is nothing left to submit. The other two strategies need submitAll().
        const auto submit = [&](QSqlTableModel &m) {
            return strategy == QSqlTableModel::OnFieldChange || m.submitAll();
        };
        // A view submits the edited row when the current row changes.
        const auto leaveRow = [&](QSqlTableModel &m) {
            // Only OnRowChange submits here. Without it the change to model row 0 would still be
            // pending when row 2 is edited.
            return strategy != QSqlTableModel::OnRowChange || m.submit();
        };

        QSqlTableModel model(nullptr, db);
        model.setTable(QStringLiteral("t"));
        model.setEditStrategy(QSqlTableModel::EditStrategy(strategy));
        // The fixed order ties model rows to ids: row 0 is id 1 and row 3 is id 4. The edits below
        // rely on this.
        model.setSort(0, Qt::AscendingOrder);
        QVERIFY(model.select());
        QCOMPARE(model.rowCount(), 4);

        QVERIFY(model.setData(model.index(0, 1), QStringLiteral("A")));
        QVERIFY2(leaveRow(model), qPrintable(model.lastError().text()));
        QVERIFY(model.setData(model.index(2, 1), QStringLiteral("C")));
        // This is the second edit of the same row. With OnFieldChange and no key, the first edit
        // has already turned 'c' into 'C', so this UPDATE must look for the new name, or it
        // matches no row.
        QVERIFY(model.setData(model.index(2, 2), 33));
        QVERIFY2(leaveRow(model), qPrintable(model.lastError().text()));
        QVERIFY(model.setData(model.index(3, 2), 44));
        QVERIFY2(submit(model), qPrintable(model.lastError().text()));
        // Read with a separate query, so this checks what reached the database and not what the
        // model has cached. Row 2 was not edited and must be unchanged.
        QCOMPARE(rows(db, "t"), QStringLiteral("1|A|10;2|b|20;3|C|33;4|d|44"));
        QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("C"));

        QVERIFY(model.removeRow(1));
        QVERIFY2(submit(model), qPrintable(model.lastError().text()));
        QCOMPARE(rows(db, "t"), QStringLiteral("1|A|10;3|C|33;4|d|44"));

        // Counted from the end because the model may still show the deleted row until the next
        // select(). The last row is id 4 whether the model has four rows or three.
        QVERIFY(model.setData(model.index(model.rowCount() - 1, 1), QStringLiteral("D")));
        QVERIFY2(submit(model), qPrintable(model.lastError().text()));
        QCOMPARE(rows(db, "t"), QStringLiteral("1|A|10;3|C|33;4|D|44"));

        // A fresh select() drops any trace of the deleted row, so ids 1, 3 and 4 are now model
        // rows 0, 1 and 2.
        QVERIFY(model.select());
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("D"));
    }

    // A model that had not read every row yet still reads the rest after an edit.
    void tableModelReadsOnAfterEdit_data()
    {
        QTest::addColumn<QString>("driver");
        for (const char *d : drivers)
            row(d, "");
    }
    void tableModelReadsOnAfterEdit()
    {
        QFETCH(QString, driver);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table t(id integer primary key, name text)"));
        // The recursive query counts from 1 to 600, which gives ids 1 to 600 with names n1 to
        // n600. Model row 300 is therefore id 301 with the name n301.
        QVERIFY(run(db, "with recursive c(x) as (select 1 union all select x + 1 from c where x < 600) "
                        "insert into t(name) select 'n' || x from c"));
        QSqlTableModel model(nullptr, db);
        model.setTable(QStringLiteral("t"));
        model.setEditStrategy(QSqlTableModel::OnFieldChange);
        model.setSort(0, Qt::AscendingOrder);
        QVERIFY(model.select());
        QVERIFY(model.canFetchMore()); // the first batch only
        // The UPDATE runs on the same connection while the model's SELECT is only partly read.
        // That SELECT must keep its position, or the rows fetched later are repeated or lost.
        QVERIFY(model.setData(model.index(5, 1), QStringLiteral("edited")));
        // The limit of 100 rounds ends the loop even if a driver keeps delivering rows.
        for (int i = 0; i < 100 && model.canFetchMore(); ++i)
            model.fetchMore();
        // An expected failure covers only the next check, so the row count and the sample value
        // are joined into one string below. If the check passes after all, Qt Test reports that as
        // a failure, so the mark must go once the driver behaves.
        if (driver == QLatin1String("QSQLITE"))
            QEXPECT_FAIL("", "Qt's driver reads the rows again from the first one", Continue);
        QCOMPARE(QStringLiteral("%1 rows, %2").arg(model.rowCount()).arg(model.data(model.index(300, 1)).toString()),
                 QStringLiteral("600 rows, n301"));
        QCOMPARE(model.data(model.index(5, 1)).toString(), QStringLiteral("edited"));
    }

    void returningCounts_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rowsBack");
        QTest::addColumn<int>("affected");
        QTest::addColumn<QString>("after");
        for (const char *d : drivers) {
            row(d, "insert") << "insert into t(n) values(6), (7) returning id" << 2 << 2
                             << "1|1;2|2;3|3;4|4;5|5;6|6;7|7";
            // Only n = 4 and n = 5 exceed 3, so the rows added are 14 and 15 with the next free
            // ids, 6 and 7.
            row(d, "insert-select") << "insert into t(n) select n + 10 from t where n > 3 returning id" << 2 << 2
                                    << "1|1;2|2;3|3;4|4;5|5;6|14;7|15";
            row(d, "update") << "update t set n = -n where n > 2 returning n" << 3 << 3 << "1|1;2|2;3|-3;4|-4;5|-5";
            row(d, "delete") << "delete from t where n <= 2 returning id, n" << 2 << 2 << "3|3;4|4;5|5";
            // No row matches, so both counts must be 0 even though the statement before it changed
            // some rows.
            row(d, "none") << "update t set n = 0 where n > 99 returning id" << 0 << 0 << "1|1;2|2;3|3;4|4;5|5";
        }
    }
    void returningCounts()
    {
        QFETCH(QString, driver);
        QFETCH(QString, sql);
        QFETCH(int, rowsBack);
        QFETCH(int, affected);
        QFETCH(QString, after);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table t(id integer primary key, n int)"));
        QVERIFY(run(db, "insert into t(n) values(1), (2), (3), (4), (5)"));
        // Setting n to itself keeps the data intact but leaves a change count behind. In the
        // second pass below, the insert of five rows plays the same part.
        QVERIFY(run(db, "update t set n = n where id = 1")); // a count of 1 that must not show
        for (bool forwardOnly : {false, true}) {
            if (forwardOnly) {
                // Restores the starting rows for the second pass. Without AUTOINCREMENT the next
                // id is the highest one plus 1, so new rows get 6 and 7 again and the expected
                // text holds for both passes.
                QVERIFY(run(db, "delete from t"));
                QVERIFY(run(db, "insert into t(id, n) values(1, 1), (2, 2), (3, 3), (4, 4), (5, 5)"));
            }
            QSqlQuery q(db);
            // Must be set before exec(), since it decides how the result is read.
            q.setForwardOnly(forwardOnly);
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            int count = 0;
            // SQLite updates its change count for a RETURNING statement only when the statement
            // has finished, so the rows are read to the end before numRowsAffected() is checked.
            while (q.next() && count < 1000)
                ++count;
            QCOMPARE(count, rowsBack);
            QCOMPARE(q.numRowsAffected(), affected);
            // next() returns false both at the end and on an error, so only lastError() tells them
            // apart.
            QVERIFY(!q.lastError().isValid());
            QCOMPARE(rows(db, "t"), after);
        }
    }

    void lastInsertIds_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariant>("id");           // invalid: no row id inserted
        QTest::addColumn<qlonglong>("connection");  // select last_insert_rowid() afterwards
        QTest::addColumn<bool>("qtStale");          // Qt's driver repeats the earlier id
        const QVariant none;
        for (const char *d : drivers) {
            row(d, "insert") << "insert into t(name) values('eight')" << QVariant(8LL) << 8LL << false;
            row(d, "returning") << "insert into t(name) values('r') returning id" << QVariant(8LL) << 8LL << false;
            // The new row takes over id 7, so the id is valid here although it equals the one from
            // the earlier insert.
            row(d, "replace-same-id") << "insert or replace into t(id, name) values(7, 'again')" << QVariant(7LL)
                                      << 7LL << false;
            row(d, "upsert-inserted") << "insert into t(name) values('new') on conflict(name) do update set n = 2"
                                      << QVariant(8LL) << 8LL << false;
            // The name 'seven' already exists, so the row is updated and not inserted: the query
            // has no id to report, while the connection's own value stays at 7.
            row(d, "upsert-updated") << "insert into t(name, n) values('seven', 1) on conflict(name) do update set n = 2"
                                     << none << 7LL << true;
            row(d, "without-rowid") << "insert into w values('a', 1)" << none << 7LL << true;
            row(d, "ignored") << "insert or ignore into t(name) values('seven')" << none << 7LL << true;
            row(d, "update") << "update t set n = 5" << none << 7LL << true;
            row(d, "delete") << "delete from t" << none << 7LL << true;
            row(d, "select") << "select * from t" << none << 7LL << true;
            // The statement itself reads last_insert_rowid(), so the driver must leave that value
            // alone before running it: ref has to be 7, while the new row in log gets id 1.
            row(d, "uses-last-id") << "insert into log(ref) values(last_insert_rowid())" << QVariant(1LL) << 1LL
                                   << false;
        }
    }
    void lastInsertIds()
    {
        QFETCH(QString, driver);
        QFETCH(QString, sql);
        QFETCH(QVariant, id);
        QFETCH(qlonglong, connection);
        QFETCH(bool, qtStale);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table t(id integer primary key, name text unique, n int)"));
        QVERIFY(run(db, "create table w(k text primary key, v) without rowid"));
        QVERIFY(run(db, "create table log(ref)"));
        QSqlQuery q(db);
        // The same query object runs the tested statement next, so an id kept from this insert
        // would show up in the result.
        QVERIFY(q.exec("insert into t(id, name) values(7, 'seven')"));
        QCOMPARE(q.lastInsertId(), QVariant(7LL));

        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        // Reads any rows to the end so that RETURNING and SELECT statements are finished before
        // the ids are compared.
        while (q.next()) {
        }
        if (qtStale && driver == QLatin1String("QSQLITE"))
            QEXPECT_FAIL("", "Qt's driver reports the connection's last row id", Continue);
        QCOMPARE(q.lastInsertId(), id);
        QCOMPARE(scalar(db, "select last_insert_rowid()").toLongLong(), connection);
        if (sql.contains(QLatin1String("log")))
            QCOMPARE(scalar(db, "select ref from log").toLongLong(), 7LL);
    }

    // record() and primaryIndex() read a table name as SQL does.
    void tableNames_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("qtFails"); // "record", "key" or both
        const QString spaced = QStringLiteral("id,a,b");
        const QString dotted = QStringLiteral("k,j,v");
        for (const char *d : drivers) {
            // A name without quotes is taken whole, space included, although SQL text would need
            // quotes around it.
            row(d, "bare") << "my table" << spaced << "id" << "";
            row(d, "double-quoted") << "\"my table\"" << spaced << "id" << "";
            row(d, "bracketed") << "[my table]" << spaced << "id" << "";
            row(d, "backticks") << "`my table`" << spaced << "id" << "record,key";
            row(d, "schema-quoted") << "main.\"my table\"" << spaced << "id" << "";
            row(d, "schema-bracketed") << "main.[my table]" << spaced << "id" << "";
            row(d, "both-quoted") << "\"main\".\"my table\"" << spaced << "id" << "record,key";
            // The dot is part of the table name here and does not separate a schema from a table.
            // The key is declared as (j, k) while the columns stand as k, j, v, so "j,k" also
            // checks that the index follows key order.
            row(d, "dot-quoted") << "\"a.b\"" << dotted << "j,k" << "record,key";
            row(d, "dot-bracketed") << "[a.b]" << dotted << "j,k" << "key";
            row(d, "dot-with-schema") << "main.\"a.b\"" << dotted << "j,k" << "key";
            row(d, "dot-bracketed-schema") << "main.[a.b]" << dotted << "j,k" << "key";
            // Inside a quoted name a doubled quote stands for one quote, so this is the table say
            // "hi". It has no primary key, hence the empty key list.
            row(d, "quote-inside") << "\"say \"\"hi\"\"\"" << "x" << "" << "record";
            row(d, "temp-schema") << "temp.tt" << "z" << "z" << "";
            // An unknown table gives an empty record and an empty index.
            row(d, "missing") << "nosuch" << "" << "" << "";
        }
    }
    void tableNames()
    {
        QFETCH(QString, driver);
        QFETCH(QString, table);
        QFETCH(QString, fields);
        QFETCH(QString, key);
        QFETCH(QString, qtFails);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table \"my table\"(id integer primary key, a text, b int)"));
        QVERIFY(run(db, "create table \"a.b\"(k text, j int, v, primary key(j, k))"));
        QVERIFY(run(db, "create table \"say \"\"hi\"\"\"(x)"));
        QVERIFY(run(db, "create temp table tt(z primary key)"));
        const auto names = [](const QSqlRecord &r) {
            QStringList out;
            for (int i = 0; i < r.count(); ++i)
                out << r.fieldName(i);
            return out.join(QLatin1Char(','));
        };
        const bool qt = driver == QLatin1String("QSQLITE");
        // The two lookups can fail separately, so qtFails is searched for each word and the mark
        // is set just before the matching check.
        if (qt && qtFails.contains(QLatin1String("record")))
            QEXPECT_FAIL("", "Qt's driver misreads the name", Continue);
        QCOMPARE(names(db.record(table)), fields);
        if (qt && qtFails.contains(QLatin1String("key")))
            QEXPECT_FAIL("", "Qt's driver misreads the name", Continue);
        QCOMPARE(names(db.primaryIndex(table)), key);
    }

    // Defaults are values, not the SQL text that wrote them.
    void defaultValues_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value"); // invalid: no default
        QTest::addColumn<bool>("qtWrong");
        for (const char *d : drivers) {
            row(d, "text") << "a" << QVariant(QStringLiteral("defaultVal")) << false;
            // The doubled quote in the SQL literal 'it''s' must be undone, giving it's.
            row(d, "text-with-quote") << "b" << QVariant(QStringLiteral("it's")) << true;
            row(d, "empty-text") << "c" << QVariant(QStringLiteral("")) << false;
            row(d, "integer") << "d" << QVariant(QStringLiteral("5")) << false;
            row(d, "negative") << "e" << QVariant(QStringLiteral("-1.5")) << false;
            // DEFAULT NULL and no default at all give the same result, a null value.
            row(d, "null") << "f" << QVariant() << true;
            row(d, "keyword") << "g" << QVariant(QStringLiteral("CURRENT_TIMESTAMP")) << false;
            row(d, "none") << "h" << QVariant() << false;
        }
    }
    void defaultValues()
    {
        QFETCH(QString, driver);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(bool, qtWrong);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table t(a text default 'defaultVal', b text default 'it''s', c default '', "
                        "d int default 5, e real default -1.5, f default null, g text default CURRENT_TIMESTAMP, h)"));
        const QSqlField field = db.record(QStringLiteral("t")).field(column);
        // Asking a record for an unknown field gives an empty field with a null default, which
        // would pass the "null" and "none" cases, so the name is checked first.
        QCOMPARE(field.name(), column);
        if (qtWrong && driver == QLatin1String("QSQLITE"))
            QEXPECT_FAIL("", "Qt's driver keeps the SQL text", Continue);
        // Values are compared as text, so 5 as a number and "5" as a string both pass. A null
        // default becomes an invalid variant, which keeps "no default" apart from the empty text
        // of column c.
        QCOMPARE(field.defaultValue().isNull() ? QVariant() : QVariant(field.defaultValue().toString()), value);
    }

    // LIKE as SQLite reads it, but case-insensitive beyond ASCII.
    void like_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("expr");
        QTest::addColumn<QString>("result"); // "1", "0", "NULL" or the start of the error
        QTest::addColumn<bool>("qtAscii");   // Qt's driver folds ASCII only: wrong here
        for (const char *d : drivers) {
            row(d, "cyrillic") << "'Жук' LIKE 'жук'" << "1" << true;
            row(d, "cyrillic-inside") << "'Большой ЖУК' LIKE '%жук%'" << "1" << true;
            row(d, "yo") << "'ёлка' LIKE 'Ё%'" << "1" << true;
            row(d, "greek") << "'ΣΟΦΙΑ' LIKE 'σοφια'" << "1" << true;
            // The function form takes the pattern first and the text second, the reverse of the
            // operator's order.
            row(d, "two-args") << "like('иван%', 'Иванов')" << "1" << true;
            row(d, "three-args") << "like('и!%', 'И%', '!')" << "1" << true;
            row(d, "cyrillic-differs") << "'Жук' LIKE 'жуки'" << "0" << false;
            row(d, "ascii-case") << "'Hello' LIKE 'hELLO'" << "1" << false;
            row(d, "one-char") << "'abc' LIKE 'a_c'" << "1" << false;
            row(d, "one-char-short") << "'ac' LIKE 'a_c'" << "0" << false;
            row(d, "one-char-multibyte") << "'жук' LIKE '_у_'" << "1" << false;
            // The emoji takes two UTF-16 units but is one character, so a single underscore must
            // match all of it.
            row(d, "one-char-astral") << "'😀x' LIKE '_X'" << "1" << false;
            row(d, "runs") << "'abcbc' LIKE '%b%c'" << "1" << false;
            // Trying the first b fails: the underscore takes the second b and Y then meets X. The
            // percent sign must then grow to "Xb", so that b, X and Y match the rest.
            row(d, "run-backtracks") << "'aXbbXY' LIKE 'a%b_Y'" << "1" << false;
            row(d, "run-fails") << "'abcd' LIKE '%c%b'" << "0" << false;
            row(d, "empty-both") << "'' LIKE ''" << "1" << false;
            row(d, "empty-run") << "'' LIKE '%'" << "1" << false;
            row(d, "empty-pattern") << "'a' LIKE ''" << "0" << false;
            row(d, "number") << "123 LIKE '1%3'" << "1" << false;
            // Case folding maps one character to one character, so ß does not become ss.
            row(d, "no-full-folding") << "'Straße' LIKE 'STRASSE'" << "0" << false;
            row(d, "escape-percent") << "'10%' LIKE '10!%' ESCAPE '!'" << "1" << false;
            row(d, "escaped-percent-literal") << "'100' LIKE '10!%' ESCAPE '!'" << "0" << false;
            row(d, "escape-underscore") << "'a_b' LIKE 'a\\_b' ESCAPE '\\'" << "1" << false;
            row(d, "escaped-underscore-literal") << "'axb' LIKE 'a\\_b' ESCAPE '\\'" << "0" << false;
            row(d, "escape-itself") << "'a!b' LIKE 'a!!b' ESCAPE '!'" << "1" << false;
            row(d, "escape-letter-case") << "'xA' LIKE 'x!a' ESCAPE '!'" << "1" << false;
            // The escape character has nothing after it to escape, so the pattern matches nothing,
            // not even 'a'.
            row(d, "escape-trailing") << "'a' LIKE 'a!' ESCAPE '!'" << "0" << false;
            // As the escape character, the percent sign loses its wildcard meaning: '%%' is one
            // literal percent sign, and the single one in the next case is a trailing escape.
            row(d, "escape-is-percent") << "'a%' LIKE 'a%%' ESCAPE '%'" << "1" << false;
            row(d, "escape-is-percent-no-run") << "'abc' LIKE 'a%' ESCAPE '%'" << "0" << false;
            row(d, "escape-cyrillic") << "'5ж' LIKE '5ъ%' ESCAPE 'ъ'" << "0" << false;
            row(d, "escape-cyrillic-match") << "'5%' LIKE '5ъ%' ESCAPE 'ъ'" << "1" << false;
            row(d, "null-text") << "NULL LIKE 'a'" << "NULL" << false;
            row(d, "null-pattern") << "'a' LIKE NULL" << "NULL" << false;
            row(d, "null-escape") << "'a' LIKE 'a' ESCAPE NULL" << "NULL" << false;
            row(d, "not-like") << "'Жук' NOT LIKE 'ж%'" << "0" << true;
            row(d, "escape-two-chars") << "'a' LIKE 'a' ESCAPE 'xy'" << "ESCAPE expression must be a single character"
                                       << false;
            row(d, "escape-empty") << "'a' LIKE 'a' ESCAPE ''" << "ESCAPE expression must be a single character"
                                   << false;
            // The printf() call builds a pattern of 50001 letters, one more than SQLite's default
            // limit of 50000 bytes.
            row(d, "pattern-too-long") << "'a' LIKE printf('%.*c', 50001, 'a')" << "LIKE or GLOB pattern too complex"
                                       << false;
        }
    }
    void like()
    {
        QFETCH(QString, driver);
        QFETCH(QString, expr);
        QFETCH(QString, result);
        QFETCH(bool, qtAscii);
        QSqlDatabase db = openDb(driver);
        QSqlQuery q(db);
        QString got;
        // An error inside LIKE may surface in exec() or only when the first row is read, so both
        // are checked before the error text is taken.
        if (!q.exec(QStringLiteral("select ") + expr) || !q.next())
            got = q.lastError().databaseText();
        else
            got = q.isNull(0) ? QStringLiteral("NULL") : q.value(0).toString();
        if (qtAscii && driver == QLatin1String("QSQLITE"))
            QEXPECT_FAIL("", "Qt's driver folds ASCII only", Continue);
        // Only the start is compared, which lets a driver add text after SQLite's message.
        QVERIFY2(got.startsWith(result), qPrintable(got));
    }

    // A filter over a column, as the request engine's filters run it.
    void likeOverRows_data()
    {
        QTest::addColumn<QString>("driver");
        for (const char *d : drivers)
            row(d, "");
    }
    void likeOverRows()
    {
        QFETCH(QString, driver);
        QSqlDatabase db = openDb(driver);
        QVERIFY(run(db, "create table t(id integer primary key, name text collate NOCASE)"));
        // NOCASE folds ASCII letters only, so in this index 'Иван' and 'иванов' are far apart. A
        // range search starting at 'иван' would miss id 1, and the second query below must still
        // find it.
        QVERIFY(run(db, "create index i on t(name)"));
        QVERIFY(run(db, "insert into t(name) values('Иван'), ('иванов'), ('Пётр'), ('ivan'), ('IVANOVA'), (NULL)"));
        QSqlQuery q(db);
        QVERIFY(q.prepare("select group_concat(id) from (select id from t where name like ? order by id)"));
        q.addBindValue(QStringLiteral("ivan%"));
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("4,5"));
        // Binding after exec() starts again at the first placeholder. The statement is not
        // prepared anew, so the pattern must be read afresh; a kept one would give "4,5" again.
        // The NULL name matches neither pattern.
        q.addBindValue(QStringLiteral("иван%"));
        QVERIFY(q.exec() && q.next());
        if (driver == QLatin1String("QSQLITE"))
            QEXPECT_FAIL("", "Qt's driver folds ASCII only", Continue);
        QCOMPARE(q.value(0).toString(), QStringLiteral("1,2"));
    }

    // A statement stopped through the connection's handle (as a time limit
    // does) fails with SQLite's message and leaves the connection usable.
    void interruptedStatements_data()
    {
        QTest::addColumn<QString>("driver");
        for (const char *d : drivers)
            row(d, "");
    }
    void interruptedStatements()
    {
        QFETCH(QString, driver);
        QSqlDatabase db = openDb(driver);
        sqlite3 *handle = sqliteHandle(db);
        QVERIFY(handle);
        QVERIFY(run(db, "create table t(n)"));
        QVERIFY(run(db, "insert into t values(1), (2), (3)"));
        // Only the start of a statement: a SELECT or an INSERT that reads from c is appended. It
        // would produce 200 million rows if nothing stopped it.
        const QString endless = QStringLiteral(
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < 200000000) ");

        int calls = 0;
        // SQLite calls this about every 1000 virtual machine steps, and a nonzero result stops the
        // statement, here from the 21st call on. The counter then stays above 20, so it must be
        // reset before further work, and it must live until the handler is removed.
        sqlite3_progress_handler(handle, 1000, [](void *p) { return ++*static_cast<int *>(p) > 20 ? 1 : 0; },
                                 &calls);
        QSqlQuery q(db);
        QVERIFY(!q.exec(endless + "select count(*) from c"));
        // 9 is SQLITE_INTERRUPT.
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("9"));
        QCOMPARE(q.lastError().databaseText(), QStringLiteral("interrupted"));
        if (driver == QLatin1String("KSQLITE")) // Qt's driver calls it a connection error
            QCOMPARE(q.lastError().type(), QSqlError::StatementError);
        QVERIFY(!q.isActive());

        // A write stopped inside a transaction takes the transaction with it.
        calls = 0;
        QVERIFY(db.transaction());
        QVERIFY(run(db, "insert into t values(4)"));
        QSqlQuery w(db);
        // Interrupting an INSERT inside an explicit transaction makes SQLite roll back the whole
        // transaction, including the row 4 inserted just before.
        QVERIFY(!w.exec(endless + "insert into t select x from c"));
        QCOMPARE(w.lastError().nativeErrorCode(), QStringLiteral("9"));
        // Nonzero means that no transaction is open any more, which is why commit() must fail
        // below.
        QVERIFY(sqlite3_get_autocommit(handle));
        // Removed so that the remaining statements are not stopped by the counter.
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        QVERIFY(!db.commit());
        QCOMPARE(rows(db, "t"), QStringLiteral("1;2;3"));

        // Stopped while its rows are being read.
        QSqlQuery r(db);
        QVERIFY(r.exec(endless + "select x from c"));
        QVERIFY(r.next());
        QVERIFY(r.next());
        // r is still in the middle of its result, so the interrupt applies to it and its next step
        // fails. A driver that had read rows ahead would still deliver some, and "more" would not
        // be 0.
        sqlite3_interrupt(handle);
        int more = 0;
        while (r.next() && more < 1000)
            ++more;
        QCOMPARE(more, 0);
        QCOMPARE(r.lastError().nativeErrorCode(), QStringLiteral("9"));

        // Everything works again, the stopped queries too.
        QVERIFY2(q.exec("select count(*) from t"), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        QVERIFY2(r.exec("select n from t order by n"), qPrintable(r.lastError().text()));
        QVERIFY(r.next());
        QCOMPARE(r.value(0).toInt(), 1);
        // r still has unread rows here, and the commit must succeed all the same.
        QVERIFY(db.transaction());
        QVERIFY(run(db, "insert into t values(5)"));
        QVERIFY(db.commit());
        QCOMPARE(rows(db, "t"), QStringLiteral("1;2;3;5"));
    }
};

// Returns qExec()'s result, which is 0 when no test failed. Expected failures do not count as
// failed.
int runParityTests(int argc, char **argv)
{
    tst_qtparity tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_qtparity.moc"
