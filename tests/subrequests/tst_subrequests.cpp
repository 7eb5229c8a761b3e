/*
 * Runs a fixed table of request texts against a served project and compares the full reply
 * sequence with an expected string. initTestCase hands EngineProject::start a callback that
 * changes the database rows and then turns the reply templates into finished text in m_expected.
 * replies_data reads that hash to build the test rows, so it depends on initTestCase having
 * succeeded. replies then sends one request per row through the single logged-in client and
 * compares the replies, flattened to one string by shown.
 */
#include "EngineProject.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

// The field sub-requests of codes 6 and 25 on one served demo project: each
// case's expected reply is filled from an independent query of the fixture.
class tst_subrequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test pairs this with replies by the _data suffix and calls it first, after initTestCase,
    // so m_expected is already filled.
    void replies_data();
    void replies();

private:
    EngineProject m_project;
    // Obtained from m_project.login and shared by all rows, so the requests run one after another
    // in the same session. This class never deletes it.
    ClientSession *m_client = nullptr;
    // Finished expected text keyed by case name.
    QHash<QString, QString> m_expected;
};

namespace {

struct subRequest {
    // Serves as both the Qt Test row name and the key in m_expected, so it must be unique: with a
    // duplicate, the later insert would replace the earlier expected text for both rows.
    const char *name;
    // Code the request is sent with. A reply may carry another one: the code-25 batch also expects
    // a packet of code 6.
    int code;
    const char *request;
    // Packets as "code:text" joined " | "; {0}, {1}... are the columns of
    // the first row of `sql`.
    const char *packets;
    // Null when the template is already the complete reply. Otherwise it must yield at least one
    // row, or the preparation fails.
    const char *sql;
};

// Parts of a request are separated by "||;", and the third part is the sub-type that the groups
// below are named after. Error text, where there is any, stands before "||m;", so "6:||m;..." is a
// reply without an error. In the code-25 case "|||" separates two sub-requests and likewise their
// results: "25:|||||m;1||;..." is an empty first result, the separator, then "||m;1||;...". The
// refused first sub-request thus does not keep the second from being answered.
const subRequest cases[] = {
    // 1 and 4: values of fields of one record
    {"values of a record", 6, "3||;t3||;1||;12||:1||:4", "6:||m;1||;1||+{0}||:4||+{1}", "SELECT f1, f4 FROM t3 WHERE f0 = 12"},
    {"values under sub-type 4", 6, "3||;t3||;4||;12||:4||:1", "6:||m;4||;4||+{0}||:1||+{1}", "SELECT f4, f1 FROM t3 WHERE f0 = 12"},
    {"values of a missing record", 6, "3||;t3||;1||;999||:1||:4", "6:||m;1||;1||+||:4||+", nullptr},
    {"values, record id no number (1)", 6, "3||;t3||;1||;x||:1", "6:Data read error||m;", nullptr},
    {"values, record id no number (4)", 6, "3||;t3||;4||;x||:1", "6:Wrong request format||m;", nullptr},
    {"values of a field outside the structure", 6, "3||;t3||;1||;12||:1||:99", "6:||m;1||;", nullptr},
    {"values of a table outside the structure", 6, "3||;sqlite_master||;1||;1||:1", "6:||m;1||;", nullptr},
    // 2: next number, or the last row's value
    {"next number", 6, "7||;t7||;2||;2||,1||,0", "6:||m;2||;2||;{0}", "SELECT printf('%.0f', MAX(f2) + 1) FROM t7"},
    {"next number with decimals", 6, "7||;t7||;2||;2||,1||,2", "6:||m;2||;2||;{0}", "SELECT printf('%.2f', MAX(f2) + 1) FROM t7"},
    {"next number in a group", 6, "7||;t7||;2||;2||,1||,2||,3||,1", "6:||m;2||;2||;{0}",
     "SELECT printf('%.2f', MAX(f2) + 1) FROM t7 WHERE f3 = 1"},
    {"next number of the unset group", 6, "7||;t7||;2||;2||,1||,0||,3||,-1", "6:||m;2||;2||;{0}",
     "SELECT printf('%.0f', MAX(f2) + 1) FROM t7 WHERE f3 = -1 OR f3 IS NULL"},
    {"next number of an empty group", 6, "7||;t7||;2||;2||,1||,2||,3||,-12345", "6:||m;2||;2||;1.00", nullptr},
    {"last row's number", 6, "7||;t7||;2||;2||,2||,1", "6:||m;2||;2||;{0}",
     "SELECT printf('%.1f', f2) FROM t7 ORDER BY rowid DESC LIMIT 1"},
    {"next number, unknown mode", 6, "7||;t7||;2||;2||,3||,0", "6:Wrong request format||m;", nullptr},
    {"next number, four parts", 6, "7||;t7||;2||;2||,1||,0||,3", "6:Wrong request format||m;", nullptr},
    // 3: a field of a record by id
    {"field by id", 6, "3||;x||;3||;7||,3||,1||,12", "6:||m;3||;7||;{0}", "SELECT f1 FROM t3 WHERE f0 = 12"},
    {"field by id, text tag", 6, "3||;x||;3||;tag||,3||,1||,12", "6:||m;3||;0||;{0}", "SELECT f1 FROM t3 WHERE f0 = 12"},
    {"field by id, missing record", 6, "3||;x||;3||;7||,3||,1||,999", "6:||m;3||;7||;", nullptr},
    {"field by id, three parts", 6, "3||;x||;3||;7||,3||,1", "6:Wrong request format||m;", nullptr},
    // 5: a field of the first record whose key field holds a value
    {"field by key", 6, "3||;x||;5||;a||:3||:4||:1||:Анна||:b", "6:||m;5||;a||:{0}||:b",
     "SELECT f4 FROM t3 WHERE f1 = 'Анна'"},
    {"field by key, no such key", 6, "3||;x||;5||;a||:3||:4||:1||:nobody||:b", "6:||m;5||;a||:||:b", nullptr},
    {"field by key, empty tags kept", 6, "3||;x||;5||;||:3||:4||:1||:Анна||:", "6:||m;5||;||:{0}||:",
     "SELECT f4 FROM t3 WHERE f1 = 'Анна'"},
    {"field by key, five parts", 6, "3||;x||;5||;a||:3||:4||:1||:Анна", "6:Wrong request format||m;", nullptr},
    // 6: distinct values in dictionary order
    {"distinct values", 6, "3||;x||;6||;1||:3", "6:||m;6||;1||:{0}",
     "SELECT group_concat(COALESCE(v, ''), '||,') FROM (SELECT DISTINCT f1 AS v FROM t3 ORDER BY v COLLATE LOCALE)"},
    {"distinct values, one part", 6, "3||;x||;6||;1", "6:Wrong request format||m;", nullptr},
    // 7: a value that another record holds
    {"taken by another record", 6, "3||;x||;7||;5||:4||,0.5||:1||,Dup", "6:||m;7||;1", nullptr},
    {"held by the edited record only", 6, "3||;x||;7||;1||:1||,Иван", "6:||m;7||;", nullptr},
    {"held by the edited record and another", 6, "3||;x||;7||;6||:1||,Dup", "6:||m;7||;1", nullptr},
    {"taken, item of one part", 6, "3||;x||;7||;6||:1", "6:Wrong request format||m;", nullptr},
    {"taken, field outside the structure", 6, "3||;x||;7||;6||:99||,Dup", "6:||m;7||;", nullptr},
    // 8 and 9: fields of the record and of linked records
    {"linked values, direct slots", 6, "3||;x||;8||;tg||:12||:4||,3||+4||:1||,3||+1", "6:||m;8||;tg||:4||,{0}||:1||,{1}",
     "SELECT f4, f1 FROM t3 WHERE f0 = 12"},
    {"linked values under sub-type 9", 6, "3||;x||;9||;tg||:12||:4||,3||+4||:1||,3||+1",
     "6:||m;9||;tg||:4||,{0}||:1||,{1}", "SELECT f4, f1 FROM t3 WHERE f0 = 12"},
    {"direct slot naming another object", 6, "12||;x||;8||;tg||:5||:3||,7||+3", "6:||m;8||;tg||:3||,{0}",
     "SELECT f3 FROM t12 WHERE f0 = 5"},
    {"chain of two steps", 6, "12||;x||;8||;tg||:5||:9||,12||+3||.3||+1", "6:||m;8||;tg||:9||,{0}",
     "SELECT c.f1 FROM t12 o JOIN t3 c ON c.f0 = o.f3 WHERE o.f0 = 5"},
    {"chain from a missing record", 6, "12||;x||;8||;tg||:999||:9||,12||+3||.3||+1", "6:||m;8||;tg||:9||,", nullptr},
    {"linked values, only the tag", 6, "12||;x||;8||;tg", "6:Wrong request format||m;", nullptr},
    {"linked values, path of separators", 6, "12||;x||;8||;tg||:5||:9||,||.||.", "6:Data read error | 6:", nullptr},
    {"linked values, bad chain step", 6, "12||;x||;8||;tg||:5||:9||,12||+3||.3", "6:Wrong request format | 6:", nullptr},
    // 12, 13 and 15: a value along a chain of links
    {"chain value", 6, "1||;x||;12||;7||:12||+3||.3||+1||:5", "6:||m;12||;7||;{0}",
     "SELECT c.f1 FROM t12 o JOIN t3 c ON c.f0 = o.f3 WHERE o.f0 = 5"},
    {"chain value, text tag", 6, "1||;x||;15||;tg||:12||+3||.3||+1||:5", "6:||m;15||;0||;{0}",
     "SELECT c.f1 FROM t12 o JOIN t3 c ON c.f0 = o.f3 WHERE o.f0 = 5"},
    {"chain value by field", 6, "1||;x||;13||;12||+3||,3||+1||:5||:ignored||:tg", "6:||m;13||;1||:{0}||:tg",
     "SELECT c.f1 FROM t12 o JOIN t3 c ON c.f0 = o.f3 WHERE o.f0 = 5"},
    {"chain value by field, missing start", 6, "1||;x||;13||;12||+3||,3||+1||:999||:ignored||:tg",
     "6:||m;13||;1||:||:tg", nullptr},
    {"chain value, empty chain", 6, "1||;x||;12||;7||:||.||:5", "6:Data read error||m;", nullptr},
    {"chain value, bad step", 6, "1||;x||;12||;7||:12||:5", "6:Wrong request format||m;", nullptr},
    // 14: free values, or the next number
    {"unique values", 6, "7||;t7||;14||;2||,5||,-1||,||:2||,1000001||,-1||,", "6:||m;2||,{0}||:2||,1000001",
     "SELECT printf('%d', MAX(f2) + 1) FROM t7"},
    {"unique value in a group", 6, "7||;t7||;14||;2||,5||,3||,1", "6:||m;2||,{0}",
     "SELECT printf('%d', MAX(f2) + 1) FROM t7 WHERE f3 = 1"},
    {"unique values, item of three parts", 6, "7||;t7||;14||;2||,5||,-1", "6:Wrong request format||m;", nullptr},
    // sub-types nobody serves
    {"sub-type 10", 6, "3||;t3||;10||;x", "6:Wrong request format | 6:", nullptr},
    {"sub-type 16", 6, "3||;t3||;16||;x", "6:Wrong request format | 6:", nullptr},
    {"sub-type 11 in a code-25 batch", 25, "3||;t3||;11||;x|||3||;t3||;1||;12||:1",
     "6:Wrong request format | 25:|||||m;1||;1||+{0}", "SELECT f1 FROM t3 WHERE f0 = 12"},
};

// Flattens the replies into the notation of the templates, so one string comparison covers codes,
// texts, number of packets and their order. Two code-6 replies, "Wrong request format" and an
// empty one, give "6:Wrong request format | 6:".
QString shown(const QList<EngineProject::Reply> &replies)
{
    QStringList parts;
    // The text is substituted last, so a percent marker inside a reply is not taken for a
    // placeholder.
    for (const EngineProject::Reply &r : replies)
        parts << QStringLiteral("%1:%2").arg(r.code).arg(r.text);
    return parts.join(QStringLiteral(" | "));
}

} // namespace

void tst_subrequests::initTestCase()
{
    // Names with Cyrillic letters, a NULL and a value that two records
    // hold; numbers 1..19 and 999999 in groups of the price field.
    const auto prepare = [this](QSqlDatabase &db) {
        QSqlQuery q(db);
        // Order matters for t7: the statement covering the whole table comes before the exceptions
        // for rows 20, 19 and 18. Row 19 would fall in group 1 (19 % 3) but is set to NULL, so the
        // highest number there is 16 and the expected next one is "17.00". Rows 18 and 19 form the
        // unset group, whose next number is 20.
        const char *const fixture[] = {
            "UPDATE t3 SET f1 = 'Иван' WHERE f0 = 1",  "UPDATE t3 SET f1 = 'яков' WHERE f0 = 2",
            "UPDATE t3 SET f1 = 'Анна' WHERE f0 = 3",  "UPDATE t3 SET f1 = NULL WHERE f0 = 4",
            "UPDATE t3 SET f1 = 'Dup' WHERE f0 IN (6, 12)", "UPDATE t3 SET f4 = 0.25 WHERE f0 = 3",
            "UPDATE t7 SET f2 = f0, f3 = f0 % 3",      "UPDATE t7 SET f2 = 999999 WHERE f0 = 20",
            "UPDATE t7 SET f3 = NULL WHERE f0 = 19",   "UPDATE t7 SET f3 = -1 WHERE f0 = 18",
            "UPDATE t12 SET f3 = 3 WHERE f0 = 5",
        };
        for (const char *sql : fixture) {
            // An UPDATE that matches no row still succeeds, so this catches SQL errors but not a
            // demo record that is absent.
            if (!q.exec(QString::fromUtf8(sql)))
                return false;
        }
        // Has to follow the fixture loop, because the queries read the changed rows. They also
        // need this connection: COLLATE LOCALE is not built into SQLite and must be registered on
        // it.
        for (const subRequest &c : cases) {
            QString expected = QString::fromUtf8(c.packets);
            if (c.sql) {
                if (!q.exec(QString::fromUtf8(c.sql)) || !q.next())
                    return false;
                // Column i replaces {i}, and NULL becomes empty text. For "chain of two steps",
                // row 5 of t12 links to row 3 of t3, whose f1 is 'Анна', so the template ends up
                // as "6:||m;8||;tg||:9||,Анна".
                for (int i = 0; i < q.record().count(); ++i)
                    expected.replace(QStringLiteral("{%1}").arg(i), q.value(i).isNull() ? QString() : q.value(i).toString());
            }
            // Cases without a query are stored too, so replies_data can look up all of them the
            // same way.
            m_expected.insert(QString::fromUtf8(c.name), expected);
        }
        return true;
    };
    QString error;
    // On failure this returns at once and Qt Test skips the test functions, so replies does not
    // run with a null client.
    QVERIFY2(m_project.start(prepare, &error), qPrintable(error));
    m_client = m_project.login(QStringLiteral("admin"));
    QVERIFY(m_client);
}

void tst_subrequests::cleanupTestCase()
{
    QVERIFY(m_project.stop());
}

void tst_subrequests::replies_data()
{
    // Column names and types must match the QFETCH lines in replies, which look them up by name at
    // run time.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("packets");
    for (const subRequest &c : cases)
        QTest::newRow(c.name) << c.code << QString::fromUtf8(c.request) << m_expected.value(QString::fromUtf8(c.name));
}

void tst_subrequests::replies()
{
    QFETCH(int, code);
    QFETCH(QString, request);
    QFETCH(QString, packets);
    // A name not found in m_expected yields an empty string; stopping here tells that apart from a
    // wrong reply.
    QVERIFY(!packets.isEmpty());
    QCOMPARE(shown(m_project.exchange(m_client, code, request)), packets);
}

// Q_OBJECT is used in a .cpp file, so the moc output has to be included after the class.
QTEST_MAIN(tst_subrequests)
#include "tst_subrequests.moc"
