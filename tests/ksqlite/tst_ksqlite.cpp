/*
 * Checks the KSQLITE driver through Qt's public SQL classes, and the NOCASE comparison also by a
 * direct call into KSqliteExtensions. QtTest runs initTestCase() first to register the driver,
 * then the test slots, with cleanup() after each of them and after each data row. Tests take their
 * connections from openDb(), in memory unless they name a file, and use run() and scalar() for
 * plain statements. Where the error itself matters they keep a QSqlQuery of their own and read its
 * lastError(). main() enters through runDriverTests() at the end.
 */
#include "KSqlite.h"
#include "KSqliteExtensions.h"
#include "ProcessWait.h"
#include "TestConnections.h"

#include <QtTest>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlTableModel>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>

// The KSQLITE driver against real SQLite files and in-memory databases.
class tst_ksqlite : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole class. Files stay in it from one test to the next, so a test that
    // reused a name would meet the old tables and fail at its "create table".
    QTemporaryDir m_dir;
    // Names come out as c1, c2 and so on. closeAll() does not set the counter back, so a later
    // test gets fresh names.
    TestConnections m_connections{QStringLiteral("c")};

    QSqlDatabase openDb(const QString &file = QStringLiteral(":memory:"), const QString &options = QString())
    {
        return m_connections.open(QStringLiteral("KSQLITE"), file, options);
    }
    // Gives the first column of the first row. A failed statement and a result with no rows both
    // log a warning and return an invalid QVariant, which reads as 0 through toInt() and as empty
    // text through toString().
    static QVariant scalar(QSqlDatabase db, const QString &sql)
    {
        QSqlQuery q(db);
        if (!q.exec(sql) || !q.next()) {
            qWarning() << sql << q.lastError().text();
            return QVariant();
        }
        return q.value(0);
    }
    static bool run(QSqlDatabase db, const QString &sql) { return TestConnections::run(db, sql); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // main() registered the driver under an application object that is gone by now, and the
        // registration went with it, so it has to be made again under the present one.
        KSqlite::registerDriver();
        KSqlite::registerDriver(); // twice is harmless
        QVERIFY(QSqlDatabase::drivers().contains(QStringLiteral("KSQLITE")));
    }

    // Runs after a failed test too, so a check that returns early from localeCollation() does not
    // leave the Russian locale to the next test. The test's own QSqlDatabase, query and model
    // objects are destroyed by then, which removeDatabase() needs.
    void cleanup()
    {
        QLocale::setDefault(QLocale::c());
        m_connections.closeAll();
    }

    void unicodeCaseFolding_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nocase-cyrillic") << "select 'Б'='б' collate NOCASE" << "1";
        QTest::newRow("nocase-ascii") << "select 'ABC'='abc' collate NOCASE" << "1";
        // The first letters are equal after folding and the second ones differ, so the comparison
        // has to go on past the first match.
        QTest::newRow("nocase-differs") << "select 'Бa'='бб' collate NOCASE" << "0";
        QTest::newRow("nocase-order") << "select 'я' > 'Б' collate NOCASE" << "1";
        QTest::newRow("nocase-prefix") << "select 'ab' < 'abc' collate NOCASE" << "1";
        // Case folding here maps one character to one character: ß does not become "ss", so the
        // two words differ.
        QTest::newRow("nocase-mixed") << "select 'Straße'='STRASSE' collate NOCASE" << "0";
        QTest::newRow("upper") << "select upper('абв ёж abc')" << "АБВ ЁЖ ABC";
        QTest::newRow("lower") << "select lower('АБВ ЁЖ ABC')" << "абв ёж abc";
        QTest::newRow("upper-null") << "select upper(null) is null" << "1";
        QTest::newRow("upper-number") << "select upper(12)" << "12";
        // Both sides pass through upper() before LIKE sees them, 'МОСКВА' against '%МОСК%', so the
        // match rests on upper() knowing Cyrillic and not on LIKE ignoring case.
        QTest::newRow("like-upper") << "select upper('Москва') like upper('%моск%')" << "1";
    }
    void unicodeCaseFolding()
    {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QSqlDatabase db = openDb();
        QCOMPARE(scalar(db, sql).toString(), expected);
    }

    // The ASCII shortcut must order exactly as the full Unicode folding does.
    void noCaseMatchesUnicodeFolding_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("equal-ascii") << "Hello" << "hELLO";
        QTest::newRow("ascii-order") << "apple" << "Banana";
        // Fixes the direction of the folding. '[' is 0x5B, between 'Z' (0x5A) and 'a' (0x61):
        // folded to lower case it sorts before the letter, folded to upper case it would sort
        // after 'A'.
        QTest::newRow("bracket-vs-letter") << "[" << "a";
        QTest::newRow("prefix") << "abc" << "ABCD";
        QTest::newRow("empty") << "" << "a";
        QTest::newRow("both-empty") << "" << "";
        QTest::newRow("ascii-then-cyrillic") << "id-Ж" << "ID-ж";
        QTest::newRow("ascii-vs-cyrillic") << "z" << "а";
        QTest::newRow("cyrillic-order") << "Ёж" << "ель";
        // The small word ends in ς, while the capital Σ has σ as its small letter. Case folding
        // brings all three together; plain lower-casing would leave ς and σ apart.
        QTest::newRow("greek") << "ΣΊΣΥΦΟΣ" << "σίσυφος";
        // The emoji lies outside the 16-bit range: two units in the QString but four bytes in
        // UTF-8.
        QTest::newRow("astral") << "a😀b" << "A😀B";
    }
    void noCaseMatchesUnicodeFolding()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        const QByteArray ua = a.toUtf8();
        const QByteArray ub = b.toUtf8();
        // QString::compare() promises just the sign of its result, so a value such as -7 is cut to
        // -1. compareNoCase() in turn has to return exactly -1, 0 or 1 to pass.
        const int expected = qBound(-1, a.compare(b, Qt::CaseInsensitive), 1);
        // Sizes are UTF-8 bytes, not characters: "id-Ж" has four characters and five bytes.
        QCOMPARE(KSqliteExtensions::compareNoCase(ua.constData(), ua.size(), ub.constData(), ub.size()), expected);
        // Swapping the arguments must flip the sign. An order that is not symmetric would make
        // sorting and index lookups depend on which side a value stands.
        QCOMPARE(KSqliteExtensions::compareNoCase(ub.constData(), ub.size(), ua.constData(), ua.size()), -expected);
    }

    // A column declared NOCASE must use ours in indexes and for UTF-16 files too.
    void noCaseInIndexAndUtf16()
    {
        for (const QString &encoding : {QStringLiteral("UTF-8"), QStringLiteral("UTF-16le"), QStringLiteral("UTF-16be")}) {
            const QString file = m_dir.filePath(QStringLiteral("nocase-%1.db").arg(encoding));
            QSqlDatabase db = openDb(file);
            // SQLite takes a new encoding only while the database is still empty, so this has to
            // come before the first table.
            QVERIFY(run(db, QStringLiteral("PRAGMA encoding='%1'").arg(encoding)));
            QVERIFY(run(db, "create table t(name text collate NOCASE unique)"));
            QVERIFY(run(db, "insert into t values('Ёлка')"));
            QSqlQuery q(db);
            // SQLite's built-in NOCASE folds only A to Z and would let this second spelling in.
            // The unique index refuses it only if it was built with the Unicode version.
            QVERIFY(!q.exec("insert into t values('ёЛКА')"));
            // SQLite's primary code for a constraint failure. The extended code for a unique
            // constraint, 2067, would not match.
            QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("19"));
            QVERIFY(q.lastError().databaseText().contains("UNIQUE"));
            QCOMPARE(scalar(db, "select count(*) from t where name = 'ЁЛКА'").toInt(), 1);
            QCOMPARE(scalar(db, "select upper(name) from t").toString(), QStringLiteral("ЁЛКА"));
        }
    }

    void localeCollation()
    {
        // Set before the connection is opened, so the locale is in place whenever the collation
        // comes to read it.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        QSqlDatabase db = openDb();
        QVERIFY(run(db, "create table w(v text)"));
        const QStringList shuffled = {"Яблоко", "ель", "арбуз", "жук", "ёлка", "Ежевика", "банан", "Вишня"};
        QSqlQuery ins(db);
        QVERIFY(ins.prepare("insert into w values(?)"));
        for (const QString &w : shuffled) {
            ins.addBindValue(w);
            QVERIFY(ins.exec());
        }
        QSqlQuery q(db);
        QVERIFY(q.exec("select v from w order by v collate LOCALE"));
        QStringList sorted;
        while (q.next())
            sorted << q.value(0).toString();
        // Differs from code point order, where the capitals come first and ё (U+0451) follows я.
        // Here ё counts as е: "Ежевика" leads because ж precedes л, and "ёлка" precedes "ель"
        // because к precedes ь.
        const QStringList dictionary = {"арбуз", "банан", "Вишня", "Ежевика", "ёлка", "ель", "жук", "Яблоко"};
        QCOMPARE(sorted, dictionary);
        // Equality under LOCALE stays exact.
        QCOMPARE(scalar(db, "select 'ель' = 'Ель' collate LOCALE").toInt(), 0);
        QCOMPARE(scalar(db, "select 'ель' = 'ель' collate LOCALE").toInt(), 1);
    }

    void binding()
    {
        QSqlDatabase db = openDb();
        QVERIFY(run(db, "create table t(id integer primary key, a text, b integer)"));
        QSqlQuery q(db);
        QVERIFY(q.prepare("insert into t(a, b) values(?, ?)"));
        q.addBindValue(QStringLiteral("first"));
        q.addBindValue(1);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QCOMPARE(q.lastInsertId().toLongLong(), 1LL);
        QCOMPARE(q.numRowsAffected(), 1);

        QVERIFY(q.prepare("insert into t(a, b) values(:name, :n)"));
        // Bound in the opposite order to the one in the statement, so the values must be matched
        // by name. The colon inside "sec:ond" must not be taken for a placeholder.
        q.bindValue(":n", 2);
        q.bindValue(":name", QStringLiteral("sec:ond"));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QCOMPARE(q.lastInsertId().toLongLong(), 2LL);

        // A repeated name and a colon inside a literal.
        QVERIFY(q.prepare("select a || ':x' from t where b = :n or id = :n order by id"));
        // One call fills both places where :n stands. The second row has b = 2 as well as id = 2
        // and must still come back once.
        q.bindValue(":n", 2);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("sec:ond:x"));
        QVERIFY(!q.next());

        // The same prepared statement again with other values.
        QVERIFY(q.prepare("select a from t where b = ?"));
        for (int b : {1, 2}) {
            // exec() sets the bind position back, so in the second round this fills the first
            // placeholder again. The first round's result has not been read to its end, and the
            // statement must still run anew.
            q.addBindValue(b);
            QVERIFY(q.exec());
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), b == 1 ? QStringLiteral("first") : QStringLiteral("sec:ond"));
        }

        QVERIFY(q.prepare("select a from t where b = ? and id = ?"));
        // One value for two placeholders. The statement has to be refused rather than run with a
        // null in the second place.
        q.addBindValue(1);
        QVERIFY(!q.exec());
        QCOMPARE(q.lastError().type(), QSqlError::StatementError);
        QVERIFY(q.lastError().text().contains("Parameter count mismatch"));

        // Plain text with a placeholder and no values is refused as well.
        QVERIFY(!q.exec("select ?"));
        QVERIFY(q.lastError().isValid());
    }

    // Rows give the value to bind, the QVariant that must come back and the storage class SQLite
    // reports through typeof().
    void valueTypes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("typeName");
        QTest::newRow("int64-max") << QVariant(std::numeric_limits<qint64>::max())
                                   << QVariant(std::numeric_limits<qlonglong>::max()) << "integer";
        QTest::newRow("int64-min") << QVariant(std::numeric_limits<qint64>::min())
                                   << QVariant(std::numeric_limits<qlonglong>::min()) << "integer";
        // SQLite has one integer class, read back as 64 bits, so int and bool are expected as long
        // long values.
        QTest::newRow("int") << QVariant(-7) << QVariant(-7LL) << "integer";
        QTest::newRow("bool") << QVariant(true) << QVariant(1LL) << "integer";
        QTest::newRow("double") << QVariant(0.1 + 0.2) << QVariant(0.1 + 0.2) << "real";
        QTest::newRow("text-utf8") << QVariant(QStringLiteral("Ёж 😀 ü")) << QVariant(QStringLiteral("Ёж 😀 ü")) << "text";
        // An empty string is not a null: it must be stored as text and read back with isNull()
        // false.
        QTest::newRow("text-empty") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("")) << "text";
        QTest::newRow("null") << QVariant(QVariant::String) << QVariant(QVariant::String) << "null";
        // The length keeps the zero bytes. Without it the constructor would stop at the leading
        // \x00 and the blob would be empty.
        const QByteArray blob("\x00\x01\xff\x00z", 5);
        QTest::newRow("blob") << QVariant(blob) << QVariant(blob) << "blob";
        // QByteArray("") is empty but not null, unlike QByteArray(), so a blob of length zero is
        // expected.
        QTest::newRow("blob-empty") << QVariant(QByteArray("")) << QVariant(QByteArray("")) << "blob";
        // 2^64 - 1 does not fit SQLite's signed 64-bit integer. The digits are kept as text
        // instead of wrapping round to -1.
        QTest::newRow("uint64-big") << QVariant(std::numeric_limits<quint64>::max())
                                    << QVariant(QStringLiteral("18446744073709551615")) << "text";
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << QVariant(QStringLiteral("2024-02-29")) << "text";
    }
    void valueTypes()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        QFETCH(QString, typeName);
        QSqlDatabase db = openDb();
        // The column has no declared type, so SQLite applies no conversion of its own and typeof()
        // shows what the driver really bound.
        QVERIFY(run(db, "create table t(v)"));
        QSqlQuery q(db);
        QVERIFY(q.prepare("insert into t values(?)"));
        q.addBindValue(value);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(q.exec("select v, typeof(v) from t"));
        QVERIFY(q.next());
        QCOMPARE(q.value(1).toString(), typeName);
        QCOMPARE(q.isNull(0), expected.isNull());
        // QVariant's comparison converts between types, so that 1 equals true. The type therefore
        // needs a check of its own.
        QCOMPARE(q.value(0).type(), expected.type());
        QCOMPARE(q.value(0), expected);
    }

    void navigation()
    {
        QSqlDatabase db = openDb();
        QVERIFY(run(db, "create table t(n integer)"));
        // Fills in 1 to 50, so the row at index i holds i + 1 in all the checks below.
        QVERIFY(run(db, "with recursive c(x) as (select 1 union all select x + 1 from c where x < 50) "
                        "insert into t select x from c"));
        QSqlQuery q(db);
        QVERIFY(q.exec("select n from t order by n"));
        // SQLite steps through rows without knowing how many will come, and -1 is Qt's answer for
        // an unknown size.
        QCOMPARE(q.size(), -1);
        QVERIFY(q.last());
        QCOMPARE(q.value(0).toInt(), 50);
        QCOMPARE(q.at(), 49);
        QVERIFY(q.first());
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(q.seek(24));
        QCOMPARE(q.value(0).toInt(), 25);
        // Relative move: from index 24 back to 19, which holds 20. previous() then goes to index
        // 18, which holds 19.
        QVERIFY(q.seek(-5, true));
        QCOMPARE(q.value(0).toInt(), 20);
        QVERIFY(q.previous());
        QCOMPARE(q.value(0).toInt(), 19);
        // The last index is 49, so 50 is just past the end. The failed seek leaves the query after
        // the last row, and seek(0) must still find its way back from there.
        QVERIFY(!q.seek(50));
        QCOMPARE(q.at(), int(QSql::AfterLastRow));
        QVERIFY(q.seek(0));
        QVERIFY(!q.previous());
        QCOMPARE(q.at(), int(QSql::BeforeFirstRow));

        QSqlQuery f(db);
        f.setForwardOnly(true);
        QVERIFY(f.exec("select n from t order by n"));
        int count = 0;
        qint64 sum = 0;
        // The limit of 1000 ends the loop, and lets the count check fail, should next() go on
        // returning true past the end.
        while (f.next() && count < 1000) {
            ++count;
            sum += f.value(0).toInt();
        }
        QCOMPARE(count, 50);
        QCOMPARE(sum, 50 * 51 / 2);
        // A forward-only query cannot go back, and index 3 was passed long ago.
        QVERIFY(!f.seek(3));

        QSqlQuery e(db);
        QVERIFY(e.exec("select n from t where n > 100"));
        QVERIFY(!e.next());
        QVERIFY(!e.first());
        QVERIFY(!e.last());
        // A result without rows is no error, even after moves that found nothing.
        QVERIFY(!e.lastError().isValid());
    }

    void affectedRowsAndRecord()
    {
        QSqlDatabase db = openDb();
        QSqlQuery q(db);
        QVERIFY(q.exec("create table t(id integer primary key autoincrement, name varchar(20) not null default 'x', "
                       "price double, data blob, flag boolean, born date)"));
        QCOMPARE(q.numRowsAffected(), 0);
        QVERIFY(q.exec("insert into t(name, price) values('a', 1.5), ('b', 2.5), ('c', 3)"));
        QCOMPARE(q.numRowsAffected(), 3);
        QCOMPARE(q.lastInsertId().toLongLong(), 3LL);
        QVERIFY(q.exec("update t set price = price * 2 where price > 2"));
        // Prices were 1.5, 2.5 and 3, so two rows lie above 2.
        QCOMPARE(q.numRowsAffected(), 2);
        QVERIFY(q.lastInsertId().isNull());
        QVERIFY(q.exec("create index i on t(name)")); // must not repeat the update's count
        QCOMPARE(q.numRowsAffected(), 0);
        QVERIFY(q.lastInsertId().isNull()); // not the insert's rowid again
        QVERIFY(q.exec("delete from t where id = 99"));
        QCOMPARE(q.numRowsAffected(), 0);
        QVERIFY(q.lastInsertId().isNull());
        QVERIFY(q.exec("insert or replace into t(id, name) values(3, 'c2')")); // same rowid as before
        // The last rowid on the connection was 3 already. Watching for a change in that number
        // would miss this insert, so the driver has to tell an insert in some other way.
        QCOMPARE(q.lastInsertId().toLongLong(), 3LL);

        // Batches run row by row.
        QVERIFY(q.prepare("insert into t(name, price) values(?, ?)"));
        // Each list holds the values of one placeholder, so the rows are ('d', 4.0) and ('e',
        // 5.0). They get the ids 4 and 5, which the delete below removes again.
        q.addBindValue(QVariantList{QStringLiteral("d"), QStringLiteral("e")});
        q.addBindValue(QVariantList{4.0, 5.0});
        QVERIFY2(q.execBatch(), qPrintable(q.lastError().text()));
        QCOMPARE(q.lastInsertId().toLongLong(), 5LL);
        QVERIFY(q.exec("delete from t where id > 3"));
        QCOMPARE(q.numRowsAffected(), 2);

        QVERIFY2(q.exec("select id, name, price, data, flag, born, price * 2 as twice, null as blank from t"),
                 qPrintable(q.lastError().text()));
        // Read before the first next(): names and types have to be known as soon as exec()
        // returns.
        const QSqlRecord rec = q.record();
        QCOMPARE(rec.count(), 8);
        QCOMPARE(rec.fieldName(1), QStringLiteral("name"));
        QCOMPARE(rec.fieldName(6), QStringLiteral("twice"));
        QCOMPARE(rec.field(0).type(), QVariant::LongLong);
        QCOMPARE(rec.field(1).type(), QVariant::String);
        QCOMPARE(rec.field(2).type(), QVariant::Double);
        QCOMPARE(rec.field(3).type(), QVariant::ByteArray);
        QCOMPARE(rec.field(4).type(), QVariant::Bool);
        // An expression has no declared type for SQLite to report. Double agrees with the value in
        // the first row, 1.5 * 2 = 3.0.
        QCOMPARE(rec.field(6).type(), QVariant::Double);
        QCOMPARE(rec.field(1).tableName(), QStringLiteral("t"));
        QVERIFY(q.next());
        QVERIFY(q.isNull(3));
        // A null still carries the type its column was declared with.
        QCOMPARE(q.value(3).type(), QVariant::ByteArray);
        QVERIFY(q.isNull(7));

        const QSqlRecord table = db.record(QStringLiteral("t"));
        QCOMPARE(table.count(), 6);
        QCOMPARE(table.field(QStringLiteral("name")).requiredStatus(), QSqlField::Required);
        // The schema keeps the default as the literal 'x' with its quotes; the driver must hand
        // over the bare value.
        QCOMPARE(table.field(QStringLiteral("name")).defaultValue().toString(), QStringLiteral("x"));
        QVERIFY(table.field(QStringLiteral("id")).isAutoValue());
        const QSqlIndex pk = db.primaryIndex(QStringLiteral("t"));
        QCOMPARE(pk.count(), 1);
        QCOMPARE(pk.fieldName(0), QStringLiteral("id"));

        // The key names b before a, against the order of the columns, so primaryIndex() must
        // follow the key and not the table.
        QVERIFY(q.exec("create table m(a int, b text, c int, primary key(b, a))"));
        QVERIFY(q.exec("create view v as select * from m"));
        const QSqlIndex two = db.primaryIndex(QStringLiteral("main.m"));
        QCOMPARE(two.count(), 2);
        QCOMPARE(two.fieldName(0), QStringLiteral("b"));
        QCOMPARE(two.fieldName(1), QStringLiteral("a"));
        QCOMPARE(db.record(QStringLiteral("\"m\"")).count(), 3);
        QVERIFY(db.record(QStringLiteral("missing")).isEmpty());

        // The list is compared in order, m before t, although t was created first.
        // sqlite_sequence, which SQLite made for the autoincrement column, must not show up among
        // the ordinary tables.
        QCOMPARE(db.tables(), QStringList({"m", "t"}));
        QCOMPARE(db.tables(QSql::Views), QStringList({"v"}));
        QVERIFY(db.tables(QSql::SystemTables).contains(QStringLiteral("sqlite_sequence")));
        QVERIFY(db.tables(QSql::SystemTables).contains(QStringLiteral("sqlite_master")));
    }

    void transactions()
    {
        QSqlDatabase db = openDb(m_dir.filePath(QStringLiteral("tx.db")));
        QVERIFY(run(db, "create table t(n)"));
        QVERIFY(db.transaction());
        QVERIFY(run(db, "insert into t values(1)"));
        QVERIFY(db.rollback());
        QCOMPARE(scalar(db, "select count(*) from t").toInt(), 0);
        QVERIFY(db.transaction());
        QVERIFY(run(db, "insert into t values(2)"));
        QVERIFY(db.commit());
        QCOMPARE(scalar(db, "select count(*) from t").toInt(), 1);

        // The transaction ended with the commit above, so SQLite refuses this one. The error must
        // be found on the connection and be marked as a transaction error.
        QVERIFY(!db.commit());
        QCOMPARE(db.lastError().type(), QSqlError::TransactionError);
        QVERIFY(db.lastError().databaseText().contains("no transaction is active"));
        QCOMPARE(db.lastError().nativeErrorCode(), QStringLiteral("1"));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("syntax") << "selec 1" << "1" << "syntax error";
        QTest::newRow("no-table") << "select * from nowhere" << "1" << "no such table";
        QTest::newRow("no-collation") << "select 'a' = 'b' collate FANCY" << "1" << "no such collation";
        // Fails because errors() has put the value 1 into the unique column beforehand.
        QTest::newRow("constraint") << "insert into t values(1)" << "19" << "UNIQUE";
        // No code is expected in this row and the next. SQLite compiles the first statement of a
        // text and leaves the rest, and takes a lone comment without complaint, so neither case
        // has an SQLite error to pass on.
        QTest::newRow("two-statements") << "select 1; select 2" << "" << "multiple statements";
        QTest::newRow("empty") << "  -- nothing" << "" << "empty";
    }
    void errors()
    {
        QFETCH(QString, sql);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QSqlDatabase db = openDb();
        QVERIFY(run(db, "create table t(n unique)"));
        QVERIFY(run(db, "insert into t values(1)"));
        QSqlQuery q(db);
        QVERIFY(!q.exec(sql));
        QVERIFY(q.lastError().isValid());
        QCOMPARE(q.lastError().type(), QSqlError::StatementError);
        QCOMPARE(q.lastError().nativeErrorCode(), code);
        QVERIFY2(q.lastError().text().contains(message, Qt::CaseInsensitive), qPrintable(q.lastError().text()));
        // After a failure the query must not look as if it held a result.
        QVERIFY(!q.isActive());
        // The connection stays usable.
        QCOMPARE(scalar(db, "select count(*) from t").toInt(), 1);
    }

    void openFailures()
    {
        // Added by hand rather than through openDb(), because the same connection is tried again
        // with other settings. keep() hands its name to cleanup().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("KSQLITE"), QStringLiteral("bad"));
        m_connections.keep(QStringLiteral("bad"));
        // SQLite creates a missing file, but not the folders above it.
        db.setDatabaseName(m_dir.filePath(QStringLiteral("no/such/folder/x.db")));
        QVERIFY(!db.open());
        QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
        QCOMPARE(db.lastError().nativeErrorCode(), QStringLiteral("14"));
        QVERIFY(db.lastError().text().contains("unable to open database file"));

        db.setDatabaseName(m_dir.filePath(QStringLiteral("missing.db")));
        // Opening for reading must not create the file, which the check after the failed open
        // confirms.
        db.setConnectOptions(QStringLiteral("KSQLITE_OPEN_READONLY"));
        QVERIFY(!db.open());
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("missing.db"))));

        // Replaces the read-only option, so nothing but the value "soon", which is no number,
        // stands in the way of opening. The message has to name the option at fault.
        db.setConnectOptions(QStringLiteral("KSQLITE_BUSY_TIMEOUT=soon"));
        QVERIFY(!db.open());
        QVERIFY(db.lastError().text().contains("KSQLITE_BUSY_TIMEOUT"));

        // A file that is no database: the first statement says so.
        const QString junk = m_dir.filePath(QStringLiteral("junk.db"));
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'j'));
        f.close();
        QSqlDatabase j = openDb(junk);
        // SQLite reads the file header at the first access, not on opening, so the junk goes
        // unnoticed until the query.
        QVERIFY(j.isOpen());
        QSqlQuery q(j);
        QVERIFY(!q.exec("select * from sqlite_master"));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("26"));
        QVERIFY(q.lastError().text().contains("not a database"));
    }

    void readOnlyConnection()
    {
        const QString file = m_dir.filePath(QStringLiteral("ro.db"));
        {
            // The block ends the handle, not the connection, which stays open until cleanup(). The
            // read-only connection therefore shares the file with a writable one.
            QSqlDatabase w = openDb(file);
            QVERIFY(run(w, "create table t(n)"));
        }
        QSqlDatabase db = openDb(file, QStringLiteral("KSQLITE_OPEN_READONLY"));
        QVERIFY(db.isOpen());
        QSqlQuery q(db);
        QVERIFY(!q.exec("insert into t values(1)"));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("8"));
    }

    // The project database is held exclusively: other connections and other
    // processes see it locked once the holder has written.
    void exclusiveLocking()
    {
        const QString file = m_dir.filePath(QStringLiteral("exclusive.db"));
        QSqlDatabase owner = openDb(file);
        // In this mode SQLite keeps its file locks when a transaction ends. The writes below take
        // the lock, and it stays until the connection closes.
        QVERIFY(run(owner, "PRAGMA locking_mode=EXCLUSIVE"));
        QVERIFY(run(owner, "create table t(n)"));
        QVERIFY(run(owner, "insert into t values(1)"));

        // With no waiting time the locked file is reported at once.
        QSqlDatabase other = openDb(file, QStringLiteral("KSQLITE_BUSY_TIMEOUT=0"));
        QVERIFY(other.isOpen());
        QSqlQuery q(other);
        QVERIFY(!q.exec("select count(*) from t"));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("5"));
        QVERIFY(q.lastError().text().contains("database is locked"));

        const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        QVERIFY2(!shell.isEmpty(), "the sqlite3 shell is part of the build dependencies");
        // SQLite settles locks between connections of one process by itself. A second process
        // shows that the lock is also held on the file.
        QProcess p;
        p.start(shell, {file, QStringLiteral("select count(*) from t;")});
        QVERIFY(ProcessWait::ended(p, 30000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY2(p.readAllStandardError().contains("database is locked"), "the shell must see the lock");

        // The owner still works, and closing it frees the file.
        QCOMPARE(scalar(owner, "select count(*) from t").toInt(), 1);
        owner.close();
        p.start(shell, {file, QStringLiteral("select count(*) from t;")});
        QVERIFY(ProcessWait::ended(p, 30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput().trimmed(), QByteArray("1"));
    }

    // Queries still alive when their connection closes or goes away.
    void closeWithLiveQueries()
    {
        // A file rather than :memory:, since the rows must still be there after the connection has
        // been closed and opened again.
        QSqlDatabase db = openDb(m_dir.filePath(QStringLiteral("live.db")));
        QVERIFY(run(db, "create table t(n)"));
        QVERIFY(run(db, "insert into t values(1), (2)"));
        QSqlQuery open(db);
        QVERIFY(open.exec("select n from t"));
        QVERIFY(open.next());
        QSqlQuery prepared(db);
        QVERIFY(prepared.prepare("select n from t where n = ?"));
        // One query stands on a row with another unread, the other is prepared but has not run.
        // sqlite3_close() refuses while such statements exist, so they must be finalized first and
        // close() must leave no error.
        db.close();
        QVERIFY(!db.isOpen());
        QVERIFY(!db.lastError().isValid());
        prepared.addBindValue(1);
        // The statement belonged to the closed connection, so this has to fail cleanly rather than
        // reach for it.
        QVERIFY(!prepared.exec());
        QVERIFY(db.open());
        QCOMPARE(scalar(db, "select count(*) from t").toInt(), 2);
    }

    // Qt's models read through seek/at and write through the table metadata.
    void qtModels()
    {
        QSqlDatabase db = openDb();
        QVERIFY(run(db, "create table t(id integer primary key, name text)"));
        QVERIFY(run(db, "with recursive c(x) as (select 1 union all select x + 1 from c where x < 600) "
                        "insert into t(name) select 'n' || x from c"));
        QSqlQueryModel model;
        model.setQuery(QStringLiteral("select id, name from t order by id"), db);
        QVERIFY(!model.lastError().isValid());
        // Without a result size from the driver, Qt's model fetches 255 rows at a time, so 600
        // rows need several rounds. The limit of 100 keeps the loop from running on if
        // canFetchMore() stays true.
        for (int i = 0; i < 100 && model.canFetchMore(); ++i)
            model.fetchMore();
        QCOMPARE(model.rowCount(), 600);
        QCOMPARE(model.data(model.index(599, 1)).toString(), QStringLiteral("n600"));

        QSqlTableModel table(nullptr, db);
        table.setTable(QStringLiteral("t"));
        // Holds the edit back until submitAll(), whose result can then be checked. Row 1 counted
        // from zero is the one with id 2.
        table.setEditStrategy(QSqlTableModel::OnManualSubmit);
        table.setFilter(QStringLiteral("id <= 2"));
        QVERIFY(table.select());
        QCOMPARE(table.rowCount(), 2);
        QVERIFY(table.setData(table.index(1, 1), QStringLiteral("изменено")));
        QVERIFY2(table.submitAll(), qPrintable(table.lastError().text()));
        QCOMPARE(scalar(db, "select name from t where id = 2").toString(), QStringLiteral("изменено"));
    }

    // The progress check that a time limit sets through the driver.
    void progressHandler()
    {
        const QString count = QStringLiteral(
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < %1) select count(*) from c");
        QSqlDatabase db = openDb(m_dir.filePath(QStringLiteral("progress.db")));
        // The handlers below capture it by reference, so it must outlive the statements that run
        // them.
        int calls = 0;
        // Returning true stops the statement, here at the eleventh call. Counting to 200 million
        // would otherwise take far too long.
        QVERIFY(KSqlite::setProgressHandler(db, 1000, [&calls] { return ++calls > 10; }));
        QSqlQuery q(db);
        QVERIFY(!q.exec(count.arg(200000000)));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("9"));
        QCOMPARE(q.lastError().databaseText(), QStringLiteral("interrupted"));

        // It stays with the connection object when the file is opened again.
        db.close();
        QVERIFY(db.open());
        calls = 0;
        QVERIFY(!q.exec(count.arg(200000000)));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("9"));

        // A check that lets go, and none at all.
        QVERIFY(KSqlite::setProgressHandler(db, 1000, [&calls] { return ++calls < 0; }));
        QVERIFY2(q.exec(count.arg(100000)), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 100000);
        QVERIFY(calls > 0);
        // An empty function takes the handler off, so calls must still be 0 after the next count.
        QVERIFY(KSqlite::setProgressHandler(db, 1000, {}));
        calls = 0;
        QVERIFY(q.exec(count.arg(100000)));
        QCOMPARE(calls, 0);

        // A default-constructed QSqlDatabase has no KSQLITE driver behind it, so there is nothing
        // to set the handler on.
        QVERIFY(!KSqlite::setProgressHandler(QSqlDatabase(), 1000, [] { return true; }));
    }

    // finish() lets a query go without reading the rows it did not read.
    void finishReadsNoMore()
    {
        QSqlDatabase db = openDb();
        int calls = 0;
        // Serves as a measure of work and as a brake: if finish() read on through the 200 million
        // rows, the handler would stop it after 1000 calls instead of letting the test hang.
        QVERIFY(KSqlite::setProgressHandler(db, 100, [&calls] { return ++calls > 1000; }));
        QSqlQuery q(db);
        QVERIFY(q.exec("with recursive c(x) as (select 1 union all select x + 1 from c where x < 200000000) "
                       "select x from c"));
        QVERIFY(q.next());
        QVERIFY(q.next());
        q.finish();
        QVERIFY(!q.isActive());
        // Two rows cost few steps, so a count of 100 or more would mean that further rows had been
        // read.
        QVERIFY(calls < 100);
        QVERIFY(!q.lastError().isValid());
        QVERIFY(q.exec("select 1"));
    }

    void escapingAndFormatting_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("text") << QVariant(QStringLiteral("it's")) << "'it''s'";
        QTest::newRow("null") << QVariant(QVariant::String) << "NULL";
        QTest::newRow("blob") << QVariant(QByteArray("\x01\xab", 2)) << "X'01ab'";
        QTest::newRow("bool") << QVariant(true) << "1";
        // This is -(2^53 + 1), which a double cannot hold. A detour through double would end in
        // 992.
        QTest::newRow("int64") << QVariant(Q_INT64_C(-9007199254740993)) << "-9007199254740993";
        // Seventeen significant digits are enough to read any double back exactly.
        QTest::newRow("double") << QVariant(0.1) << "0.10000000000000001";
    }
    // Checks the written text and then runs it in a select to see the value again. SQLite has no
    // boolean class, so true is expected back as the integer 1.
    void escapingAndFormatting()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, formatted);
        QSqlDatabase db = openDb();
        QSqlField field(QStringLiteral("f"), value.type());
        field.setValue(value);
        const QString text = db.driver()->formatValue(field);
        QCOMPARE(text, formatted);
        // What formatValue writes reads back as the same value.
        QCOMPARE(scalar(db, QStringLiteral("select ") + text), value.type() == QVariant::Bool ? QVariant(1LL)
                 : value.type() == QVariant::Int ? QVariant(value.toLongLong()) : value);
    }

    void identifiers()
    {
        QSqlDatabase db = openDb();
        const QSqlDriver *d = db.driver();
        QCOMPARE(d->escapeIdentifier(QStringLiteral("t1"), QSqlDriver::TableName), QStringLiteral("\"t1\""));
        QCOMPARE(d->escapeIdentifier(QStringLiteral("a\"b"), QSqlDriver::FieldName), QStringLiteral("\"a\"\"b\""));
        // The dot parts schema and table, and both get their own quotes. Quoted as one, it would
        // name a table called "main.t1".
        QCOMPARE(d->escapeIdentifier(QStringLiteral("main.t1"), QSqlDriver::TableName), QStringLiteral("\"main\".\"t1\""));
        // A name already in quotes stays as it is, so escaping twice does no harm.
        QCOMPARE(d->escapeIdentifier(QStringLiteral("\"done\""), QSqlDriver::TableName), QStringLiteral("\"done\""));
        const QString odd = d->escapeIdentifier(QStringLiteral("we\"ird name"), QSqlDriver::TableName);
        QVERIFY(run(db, QStringLiteral("create table %1(x)").arg(odd)));
        // The schema holds the name without its quoting, so it must come back exactly as it was
        // before escaping.
        QCOMPARE(db.tables(), QStringList{QStringLiteral("we\"ird name")});
    }
};

// Called by main() once its second application object exists. The result of qExec() is 0 when all
// tests pass, and main() adds it to that of the other suite for the exit code.
int runDriverTests(int argc, char **argv)
{
    tst_ksqlite tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ksqlite.moc"
