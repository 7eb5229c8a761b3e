/*
 * Runs the WHERE and ORDER BY clauses that ClauseBuilder makes out of client strings and compares
 * the records they select with an independent answer. initTestCase() fills three linked tables in
 * an in-memory SQLite database and describes them as omObject structures, which the builder
 * reaches through a lookup function. The filter and sort tables pair a client string with
 * hand-written SQL; both statements go through ids(), and the lists must match in content and
 * order. Other cases compare the built text itself, the refusal of unknown ids and the two values
 * a filter reports beside its condition.
 */
#include "ClauseBuilder.h"
#include "KSqlite.h"
#include "omField.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

// Filters and sorts checked against the rows that a hand-written query
// returns on a small fixture: people (object 5) living in cities (8) of
// countries (9).
class tst_clauses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void filters_data();
    void filters();
    void sorts_data();
    void sorts();
    void texts();
    void locate();

private:
    QList<qint64> ids(const QString &sql, const QVariantList &values = {}, bool *ok = nullptr);

    QSqlDatabase m_db;
    std::unique_ptr<omObject> m_people, m_cities, m_countries;
    SqlNames::ObjectLookup m_lookup;
};

void tst_clauses::initTestCase()
{
    KSqlite::registerDriver();
    // Dictionary order of the fixture's names is Russian.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    m_db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("clauses"));
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY2(m_db.open(), qPrintable(m_db.lastError().text()));

    m_people = std::make_unique<omObject>(5, QStringLiteral("People"), 1);
    // Pairs of field id and type, so {4, 8} makes field 4 of type 8; omField::create() takes them
    // the other way round.
    const QList<QPair<int, int>> peopleFields{{1, 1}, {2, 2}, {3, 3}, {4, 8}, {6, 10}, {7, 21}, {9, 9}, {11, 4}, {12, 26}};
    for (const auto &f : peopleFields)
        m_people->fields << omField::create(f.second, f.first, QStringLiteral("F%1").arg(f.first));
    // Field 13 is a link that says where it leads: to Cities.
    auto *toCities = static_cast<omObjLinkField *>(omField::create(10, 13, QStringLiteral("F13")));
    // Field 6 has the same type but no target set here, and the sort cases follow it to Cities as
    // well as to People. t5 has no column f13, so field 13 is tested through the validity of the
    // result, not by running a query.
    toCities->oid = 8;
    m_people->fields << toCities;
    m_cities = std::make_unique<omObject>(8, QStringLiteral("Cities"), 1);
    m_cities->fields << omField::create(1, 1, QStringLiteral("Name")) << omField::create(10, 2, QStringLiteral("Country"));
    m_countries = std::make_unique<omObject>(9, QStringLiteral("Countries"), 1);
    m_countries->fields << omField::create(1, 1, QStringLiteral("Name"));
    m_lookup = [this](int id) -> const omObject * {
        return id == 5 ? m_people.get() : id == 8 ? m_cities.get() : id == 9 ? m_countries.get() : nullptr;
    };

    QSqlQuery q(m_db);
    // The rows hold awkward values on purpose: links that are -1 or NULL, a name with a double
    // quote, names starting with Ё or a lower-case letter. Some cases below spell out record ids,
    // which depend on these rows.
    const QStringList setup{
        "CREATE TABLE t9 (f0 INTEGER PRIMARY KEY, f1 TEXT)",
        "INSERT INTO t9 VALUES (1, 'Россия'), (2, 'Казахстан')",
        "CREATE TABLE t8 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 INTEGER)",
        "INSERT INTO t8 VALUES (1, 'Москва', 1), (2, 'Алматы', 2), (3, 'Омск', 1), (4, 'Нигде', -1)",
        "CREATE TABLE t5 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 REAL, f3 INTEGER, f4 INTEGER, f6 INTEGER, f7 TEXT, "
        "f9 TEXT, f11 TEXT, f12 TEXT)",
        "INSERT INTO t5 VALUES "
        "(1, 'Иван', 5, 2460000, 0, 1, '#red#', 'Иван-1', 'живёт в центре', ''),"
        "(2, 'иванов', 10, 2460005, 1, 2, '#red##blue#', 'иванов-2', '50% скидка', ''),"
        "(3, 'Ёлкин', 15.5, 2460010, 2, 3, '#blue#', 'Ёлкин-3', 'a_b', ''),"
        "(4, 'Ежов', 20, NULL, 1, -1, '', 'Ежов-4', 'ab', ''),"
        "(5, 'Андрей', -3, 2460020, 0, NULL, '#green#', 'Андрей-5', NULL, ''),"
        "(6, 'Борис', 19.99, 2460001, 2, 1, '#red##green#', 'Борис-6', 'x', ''),"
        "(7, 'O\"Brien', 100, 2460002, 1, 4, NULL, 'O\"Brien-7', 'quote', ''),"
        "(8, 'Яков', NULL, 2459999, NULL, 3, '#blue##green#', 'Яков-8', 'y', '')"};
    for (const QString &sql : setup)
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + " " + sql));
}

void tst_clauses::cleanupTestCase()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("clauses"));
}

// Takes the first column of each row, in the order the database returns them. A failed statement
// and one that selects nothing both give an empty list; ok tells them apart.
QList<qint64> tst_clauses::ids(const QString &sql, const QVariantList &values, bool *ok)
{
    QSqlQuery q(m_db);
    const bool done = SqlText(sql, values).exec(q);
    if (ok)
        *ok = done;
    QList<qint64> out;
    while (done && q.next())
        out << q.value(0).toLongLong();
    return out;
}

void tst_clauses::filters_data()
{
    // A filter is a list of items joined by "||:", and an item reads type||,field||.value.
    // "2||,2||.>=10;<20" is thus type 2, field 2 and the bounds >=10 and <20. An expected
    // condition of 1 selects the whole table, 0 no row.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected"); // conditions of a hand-written query over t5

    // Number and calculated fields: "[op]lower;[op]upper".
    QTest::newRow("number range") << "2||,2||.>=10;<20" << "f2 >= 10 AND f2 < 20";
    QTest::newRow("number upper bound only") << "2||,2||.;<20" << "f2 < 20";
    QTest::newRow("number lower bound only, decimal") << "24||,2||.>15.5;" << "f2 > 15.5";
    QTest::newRow("number bare bounds") << "2||,2||.10;20" << "f2 >= 10 AND f2 <= 20";
    QTest::newRow("number equality and inequality") << "2||,2||.!=5;<>10" << "f2 != 5 AND f2 <> 10";
    QTest::newRow("number negative") << "2||,2||.>=-3;<=-3" << "f2 = -3";
    QTest::newRow("number both empty") << "2||,2||.;" << "1";
    // The whole bound is dropped, not cut down to >=1: that would leave six people, while the
    // expected 1 selects all eight.
    QTest::newRow("number with SQL after the operator") << "2||,2||.>=1 OR 1=1;" << "1";
    QTest::newRow("number unknown operator") << "2||,2||.~5;<20" << "f2 < 20";
    // The semicolon is required even for a single bound; without it the item adds no condition.
    QTest::newRow("number of one part") << "2||,2||.>=10" << "1";
    // Dates: first and last Julian day.
    QTest::newRow("date from") << "3||,3||.2460005;" << "f3 >= 2460005";
    QTest::newRow("date to") << "3||,3||.;2460001" << "f3 <= 2460001";
    QTest::newRow("date period, further parts ignored") << "3||,3||.2460001;2460010;junk" << "f3 BETWEEN 2460001 AND 2460010";
    QTest::newRow("date not numbers") << "3||,3||.a;b" << "1";
    // Strings: contains, or starts with when the value ends with "*".
    QTest::newRow("string contains, any case") << "1||,1||.ВАН" << "f0 IN (1, 2)";
    // Letter case has to be ignored for Cyrillic too, while the LIKE built into SQLite folds ASCII
    // letters only. The expected ids are Иван (1) and иванов (2).
    QTest::newRow("string starts with, any case") << "1||,1||.ив*" << "f0 IN (1, 2)";
    QTest::newRow("string starts with, not inside") << "1||,1||.ванов*" << "0";
    QTest::newRow("string with a double quote") << "1||,1||.O\"B*" << "f1 = 'O\"Brien'";
    QTest::newRow("string that reads like SQL") << "1||,1||.' OR 1=1 --" << "0";
    QTest::newRow("string list") << "1||.8||,1||.Андрей,,Борис" << "f1 IN ('Андрей', 'Борис')";
    QTest::newRow("string list of empty texts") << "1||.8||,1||.,," << "1";
    QTest::newRow("composite contains") << "9||,9||.-5" << "f9 LIKE '%-5%'";
    // Other kinds: the plain column with LIKE; "%" and "_" keep their meaning.
    QTest::newRow("text with percent") << "4||,11||.50%" << "f11 LIKE '%50%%'";
    QTest::newRow("text with underscore") << "4||,11||.a_b" << "f11 LIKE '%a_b%'";
    // Radio and link: equality; a link of "-1" asks for an empty link.
    QTest::newRow("radio") << "8||,4||.1" << "f4 = 1";
    QTest::newRow("link") << "10||,6||.1" << "f6 = 1";
    QTest::newRow("empty link") << "10||,6||.-1" << "f6 = -1 OR f6 IS NULL";
    // Tags.
    QTest::newRow("tags, all") << "21||,7||.1||+red##blue" << "f7 LIKE '%#red#%' AND f7 LIKE '%#blue#%'";
    // The part before "||+" is the mode, 1 for all tags and 0 for any; the names follow, divided
    // by "##". Extra # signs are tolerated, and a name is matched together with the # on either
    // side, so red cannot match inside a longer tag.
    QTest::newRow("tags, any") << "21||,7||.0||+#red###blue" << "f7 LIKE '%#red#%' OR f7 LIKE '%#blue#%'";
    QTest::newRow("tags, none given") << "21||,7||.1||+##" << "1";
    QTest::newRow("tags without mode") << "21||,7||.red" << "1";
    // Record ids.
    QTest::newRow("record ids") << "102||,1,3,x,8||.ignored" << "f0 IN (1, 3, 8)";
    // Link chains.
    QTest::newRow("chain of one step")
        << "26||,12||.6||^8||^1||^1||^Моск*" << "f6 = 1"; // Москва
    // A step reads link field, linked object, field in that object, type and value, and "||*"
    // starts the next step. A step that only passes on has zeros and an empty value. Here Росс
    // finds country 1, its cities are 1 and 3, and people 1, 3, 6 and 8 live there.
    QTest::newRow("chain of two steps")
        << "26||,12||.6||^8||^0||^0||^||*2||^9||^1||^1||^Росс"
        << "f6 IN (1, 3)"; // Москва and Омск are in Россия
    // Type 10 with -1 asks about the link of the step itself, not about field 2 of the city: it
    // finds people 4 and 5, whose own f6 is -1 or NULL.
    QTest::newRow("chain ending in an empty link")
        << "26||,12||.6||^8||^2||^10||^-1" << "f6 = -1 OR f6 IS NULL";
    QTest::newRow("chain through a link of the linked object that is empty")
        << "26||,12||.6||^8||^0||^0||^||*2||^9||^0||^10||^-1"
        << "f6 IN (SELECT f0 FROM t8 WHERE f2 = -1 OR f2 IS NULL)";
    // Items: several are joined; malformed ones are skipped.
    QTest::newRow("two items") << "2||,2||.>=10;||:8||,4||.1" << "f2 >= 10 AND f4 = 1";
    // The second item has a part too many, the next ones are a bare word and an empty item, and
    // the last lacks its value. Each is left out without spoiling the good first one.
    QTest::newRow("malformed items skipped")
        << "2||,2||.>=10;||:8||,4||.1||.2||:junk||:||:8||,4" << "f2 >= 10";
    QTest::newRow("empty filter") << "" << "1";
}

void tst_clauses::filters()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    int flag = -1, id = -1;
    const SqlText where = ClauseBuilder(m_lookup).where(5, filter, QStringLiteral("t5"), flag, id);
    QVERIFY(where.valid);
    SqlText sql(QStringLiteral("SELECT t5.f0 FROM t5"));
    sql.append(ClauseBuilder::withWhere(where)).append(QStringLiteral(" ORDER BY t5.f0"));
    bool ok = false;
    const QList<qint64> got = ids(sql.sql, sql.values, &ok);
    QVERIFY2(ok, qPrintable(sql.sql));
    const QList<qint64> want = ids(QStringLiteral("SELECT f0 FROM t5 WHERE %1 ORDER BY f0").arg(expected));
    QCOMPARE(got, want);
    // Every client value is bound: nothing of it stands in the text.
    QVERIFY2(!sql.sql.contains(QLatin1Char('\'')) && !sql.sql.contains(QLatin1Char('"')), qPrintable(sql.sql));
}

void tst_clauses::sorts_data()
{
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("expected"); // ORDER BY of a hand-written query over t5 (and its joins)

    // A key is mode:field:direction, where mode 0 sorts by locale and 1 by bytes; two more parts
    // name a linked object and its field. Keys are joined by "||:".
    QTest::newRow("locale order") << "0:1:ASC" << "ORDER BY f1 COLLATE LOCALE";
    QTest::newRow("byte order, descending in any case") << "1:1:desc" << "ORDER BY f1 DESC";
    QTest::newRow("unknown direction sorts ascending") << "1:2:sideways" << "ORDER BY f2";
    QTest::newRow("parts after the third of a plain key ignored") << "1:2:DESC:9" << "ORDER BY f2 DESC";
    QTest::newRow("linked key") << "0:6:ASC:8:1"
                                << "LEFT JOIN t8 ON t5.f6 = t8.f0 ORDER BY t8.f1 COLLATE LOCALE, t5.f0";
    QTest::newRow("two keys") << "1:4:ASC||:0:1:DESC" << "ORDER BY f4, f1 COLLATE LOCALE DESC";
    QTest::newRow("linked then plain") << "1:6:DESC:8:1||:1:1:ASC"
                                       << "LEFT JOIN t8 ON t5.f6 = t8.f0 ORDER BY t8.f1 DESC, t5.f1, t5.f0";
    QTest::newRow("plain then linked") << "1:4:ASC||:1:6:ASC:8:1"
                                       << "LEFT JOIN t8 ON t5.f6 = t8.f0 ORDER BY t5.f4, t8.f1, t5.f0";
    QTest::newRow("two keys through the same object") << "1:6:ASC:8:2||:1:6:DESC:8:1"
                                                      << "LEFT JOIN t8 ON t5.f6 = t8.f0 ORDER BY t8.f2, t8.f1 DESC, t5.f0";
    // f6 is read here as a person's id, so t5 is joined to itself and the second copy needs an
    // alias; without one its column names would be ambiguous.
    QTest::newRow("linked key through the object itself") << "0:6:ASC:5:1"
                                                          << "LEFT JOIN t5 AS p ON t5.f6 = p.f0 ORDER BY p.f1 COLLATE LOCALE, t5.f0";
    QTest::newRow("two keys through the object itself") << "1:6:DESC:5:2||:0:6:ASC:5:1"
                                                        << "LEFT JOIN t5 AS p ON t5.f6 = p.f0 ORDER BY p.f2 DESC, p.f1 COLLATE LOCALE, t5.f0";
    QTest::newRow("key of two parts") << "0:1" << "ORDER BY f0";
    // More than two keys, or a key that cannot be read, still give a valid result, but the
    // client's order is ignored and the records come by id.
    QTest::newRow("three keys") << "1:1:ASC||:1:2:ASC||:1:3:ASC" << "ORDER BY f0";
    QTest::newRow("key with text in place of a number") << "0:f1:ASC" << "ORDER BY f0";
    QTest::newRow("empty sort") << "" << "ORDER BY f0";
}

void tst_clauses::sorts()
{
    QFETCH(QString, sort);
    QFETCH(QString, expected);
    int flag = -1, id = -1;
    const ClauseBuilder builder(m_lookup);
    // The filter shows that orderBy() puts the WHERE text after its join and before its own
    // clause, as SQL demands. It also drops person 8, whose f2 is NULL.
    const SqlText where = ClauseBuilder::withWhere(builder.where(5, QStringLiteral("2||,2||.>=-100;"), "t5", flag, id));
    const SqlText tail = builder.orderBy(5, QStringLiteral("t5"), sort, where);
    QVERIFY(tail.valid);
    SqlText sql(QStringLiteral("SELECT t5.f0 FROM t5"));
    sql.append(tail);
    // Rows that tie on the keys come in record order in the reference; give
    // the built one the same last key.
    if (sql.sql.contains(QLatin1String("ORDER BY")))
        sql.append(QStringLiteral(", t5.f0"));
    else
        sql.append(QStringLiteral(" ORDER BY t5.f0"));
    bool ok = false;
    const QList<qint64> got = ids(sql.sql, sql.values, &ok);
    QVERIFY2(ok, qPrintable(sql.sql));
    QString reference = expected;
    if (!reference.contains(QLatin1String("t5.f0")))
        reference += reference == QLatin1String("ORDER BY f0") ? QString() : QStringLiteral(", f0");
    // WHERE has to stand between join and order, so the expected text is cut at ORDER BY and put
    // together again around the condition.
    const QString join = reference.startsWith(QLatin1String("LEFT")) ? reference.section(QLatin1String(" ORDER BY"), 0, 0) : QString();
    const QString order = QStringLiteral("ORDER BY") + reference.section(QLatin1String("ORDER BY"), 1);
    const QList<qint64> want = ids(QStringLiteral("SELECT t5.f0 FROM t5 %1 WHERE t5.f2 >= -100 %2").arg(join, order));
    // A mistake in the hand-written SQL would also give an empty list, which this catches before
    // the comparison.
    QVERIFY(!want.isEmpty());
    QCOMPARE(got, want);
}

void tst_clauses::texts()
{
    const ClauseBuilder builder(m_lookup);
    int flag = -1, id = -1;
    // The forms the client's developers know.
    QCOMPARE(builder.where(5, QStringLiteral("2||,2||.>=10;<20"), "t5", flag, id).sql,
             QStringLiteral("t5.f2 >= 10 AND t5.f2 < 20"));
    QCOMPARE(builder.orderBy(5, "t5", QStringLiteral("0:1:ASC"), SqlText(" WHERE x")).sql,
             QStringLiteral("  WHERE x ORDER BY t5.f1 COLLATE LOCALE ASC"));
    QCOMPARE(builder.orderBy(5, "t5", QStringLiteral("0:6:DESC:8:1"), SqlText()).sql,
             QStringLiteral(" LEFT JOIN t8 ON t5.f6=t8.f0  ORDER BY t8.f1 COLLATE LOCALE DESC"));

    // Dictionary order of Cyrillic names, against the byte order.
    QCOMPARE(ids(QStringLiteral("SELECT f0 FROM t5 WHERE f0 NOT IN (7) ") +
                 builder.orderBy(5, "t5", QStringLiteral("0:1:ASC"), SqlText()).sql),
             (QList<qint64>{5, 6, 4, 3, 1, 2, 8})); // Андрей Борис Ежов Ёлкин Иван иванов Яков
    // By code point Ё (U+0401) stands before А (U+0410), and и (U+0438) after Я (U+042F). Row 7
    // has the one Latin name and is left out of both comparisons.
    QCOMPARE(ids(QStringLiteral("SELECT f0 FROM t5 WHERE f0 NOT IN (7) ") +
                 builder.orderBy(5, "t5", QStringLiteral("1:1:ASC"), SqlText()).sql),
             (QList<qint64>{3, 5, 6, 4, 1, 8, 2})); // Ё first, lower case last

    // Ids outside the structure make the whole text unusable.
    const QStringList badFilters{"2||,99||.>=1;", "26||,12||.6||^77||^1||^1||^x", "26||,12||.6||^8||^99||^1||^x",
                                 "26||,12||.42||^8||^1||^1||^x", "26||,12||.6||^8||^0||^0||^||*2||^9"};
    // Malformed items in filters_data() are skipped and the rest stays valid, but one of these
    // spoils the result. The last text names known ids, yet its second step breaks off after the
    // object.
    for (const QString &filter : badFilters)
        QVERIFY2(!builder.where(5, filter, "t5", flag, id).valid, qPrintable(filter));
    QVERIFY(!builder.where(77, QStringLiteral("2||,2||.>=1;"), "t77", flag, id).valid);
    // A linked key must name the object its link leads to: "0:13:ASC:9:1"
    // would sort by a column of Countries joined on a city id.
    QVERIFY(builder.orderBy(5, "t5", QStringLiteral("0:13:ASC:8:1"), SqlText()).valid);
    for (const QString &sort : {"0:99:ASC", "0:6:ASC:77:1", "0:6:ASC:8:99", "0:13:ASC:9:1", "1:1:ASC||:0:42:ASC"})
        QVERIFY2(!builder.orderBy(5, "t5", sort, SqlText()).valid, qPrintable(sort));
}

void tst_clauses::locate()
{
    const ClauseBuilder builder(m_lookup);
    int flag = -1, id = -1;
    // A type 100 item adds no condition. It reports through flag and id instead, while the radio
    // item beside it becomes the whole condition, with its value bound as "?".
    const SqlText where = builder.where(5, QStringLiteral("100||,6||.x||:8||,4||.1"), "t5", flag, id);
    QCOMPARE(flag, 0);
    QCOMPARE(id, 6);
    QCOMPARE(where.sql, QStringLiteral("t5.f4 = ?"));
    flag = id = -1;
    // Without such an item both variables keep what the caller put in, so -1 can serve as a sign
    // that nothing was asked for.
    builder.where(5, QString(), "t5", flag, id);
    QCOMPARE(flag, -1);
    QCOMPARE(id, -1);
}

QTEST_GUILESS_MAIN(tst_clauses)
#include "tst_clauses.moc"
