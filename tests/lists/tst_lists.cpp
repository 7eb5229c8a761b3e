/*
 * Sends list, table and record requests to a served "Lists" project and compares the replies with
 * plain SQL run on a separate copy of its database. ListsRun holds the server and one logged-in
 * client; request() sends a payload and waits for its answer, while rowsOf(), column() and
 * joined() build the expected text. Most tests share the run made in initTestCase(), and
 * pageSizeZeroKeepsProjectServing() replaces it, so the order of the slots decides which transport
 * a later test uses. ListCore's parsing, cell texts and packet limit are also tested directly,
 * without a server.
 */
#include "ListsFixture.h"
#include "ServingHarness.h"

#include "DBManager.h"
#include "ListCore.h"
#include "OperationTimer.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

using Packet = ClientSession::Packet;

QString sep(const char *s)
{
    return QString::fromLatin1(s);
}

// The statements the project connection prepares while the trace is on.
QStringList g_statements;
// SQLite calls this when a statement starts to run and passes its SQL text unexpanded, so bound
// values would show as placeholders. The list has no lock: the test reads it after trace(false),
// which waits for the project thread.
int traceStatement(unsigned, void *, void *, void *sql)
{
    g_statements << QString::fromUtf8(static_cast<const char *>(sql));
    return 0;
}

// A "Lists" project served with the request engine and the reference
// statement templates, and one logged-in client.
class ListsRun
{
public:
    // Check started before sending anything: when the server does not start, client stays null,
    // and when opening or login fails there is no session to answer.
    ListsRun(const QString &appDir, ClientSession::Transport transport = ClientSession::Tcp)
        : run(appDir, QStringLiteral("Lists"), transport == ClientSession::Tcp)
    {
        run.installEngine();
        started = run.start();
        if (!started)
            return;
        run.setStatementTemplates();
        client = run.newSession(transport);
        QString error;
        Packet reply;
        started = client->open(TestWaits::sessionOpenMs, &error) &&
                  client->login(ClientSession::loginJson("u", "p", "6.1"), 1, &reply, TestWaits::answerMs);
    }

    // One request, and the first packet answering its number.
    Packet request(int code, const QString &payload)
    {
        // The number is raised before use, so the first request goes out as 2. It has 8 bits and
        // wraps from 255 to 0.
        Wire::Header h;
        h.code = qint8(code);
        h.number = ++number;
        h.clientId = client->clientId();
        Packet reply;
        // A keep-alive comes back under number 0 on DTLS; on TCP it is only
        // acknowledged, so the answer is the next acknowledgement.
        const bool tcp = client->transport() == ClientSession::Tcp;
        if (code == 112 && tcp) {
            // Acknowledgements of earlier requests may still be queued and would pass for the
            // answer to this keep-alive, so they are taken out first.
            while (client->pending() > 0)
                client->next(&reply, 0);
        }
        // A failed send or a timeout is reported as code 0, which none of the tests expects, so a
        // comparison of codes fails instead of the test hanging.
        if (!client->send(h, payload.toUtf8()) ||
            !client->next(&reply, TestWaits::answerMs, [this, code, tcp](const Packet &p) {
                if (code == 112)
                    return p.header.code == (tcp ? 110 : 112);
                // Code 110 only acknowledges receipt and may come before the real answer, so it is
                // passed over even under the right number.
                return p.header.number == number && p.header.code != 110;
            }))
            reply.header.code = 0;
        return reply;
    }
    QString text(int code, const QString &payload) { return QString::fromUtf8(request(code, payload).payload); }

    // Runs f on the project thread.
    template <class F>
    void onProject(F f)
    {
        // The caller waits until f has run, so f may capture locals by reference. Called from the
        // project thread itself this would deadlock.
        QMetaObject::invokeMethod(run.manager, f, Qt::BlockingQueuedConnection);
    }
    void trace(bool on)
    {
        onProject([this, on] {
            // The list is cleared on switching on only, so what was recorded can still be read
            // after trace(false).
            if (on)
                g_statements.clear();
            sqlite3 *connection = OperationTimer::connectionOf(run.manager->database());
            QVERIFY(connection);
            // A connection has one trace callback, and each call replaces the former one; an empty
            // mask with a null callback turns tracing off.
            sqlite3_trace_v2(connection, on ? SQLITE_TRACE_STMT : 0, on ? traceStatement : nullptr, nullptr);
        });
    }

    ServingRun run;
    ClientSession *client = nullptr;
    bool started = false;
    quint8 number = 1;
};

// Rows of an independent query, cells as QVariant::toString gives them.
QList<QStringList> rowsOf(const QString &appDir, const QString &sql)
{
    // A failing query logs a warning and gives no rows. A test that compares with the result
    // should therefore make sure that rows are expected, as pageMatchesSql() does. NULL becomes an
    // empty string, as it does in ListCore::cellText().
    QList<QStringList> rows;
    QSqlQuery q(ListsFixture::reference(appDir));
    if (!q.exec(sql))
        qWarning() << sql << q.lastError().text();
    while (q.next()) {
        QStringList cells;
        for (int c = 0; c < q.record().count(); ++c)
            cells << q.value(c).toString();
        rows << cells;
    }
    return rows;
}

QString joined(const QList<QStringList> &rows, const QString &cellSep, const QString &rowSep)
{
    QStringList texts;
    for (const QStringList &row : rows)
        texts << row.join(cellSep);
    return texts.join(rowSep);
}

// One column of an independent query, joined.
QString column(const QString &appDir, const QString &sql, const QString &separator)
{
    QStringList cells;
    for (const QStringList &row : rowsOf(appDir, sql))
        cells << row.value(0);
    return cells.join(separator);
}

// Puts together the fields of one request: list({"3", "L"}) gives "3||;L". Several requests form a
// batch when joined with "|||".
QString list(const QStringList &fields)
{
    return fields.join(sep("||;"));
}

} // namespace

class tst_lists : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void cellTextsAndPaging_data();
    void cellTextsAndPaging();
    void packetLimit();

    void pageMatchesSql();
    void locatedPageThenCurrentRecord();
    void cyrillicDictionaryOrder();
    void linkChainOneStatementPerStep();
    void requestsMatchSql_data();
    void requestsMatchSql();
    void malformedAndFailedReads_data();
    void malformedAndFailedReads();
    void pageSizeZeroKeepsProjectServing_data();
    void pageSizeZeroKeepsProjectServing();
    void listOverTimeLimit();
    void oversizedTableViewRefused();

private:
    // Holds the project's files and is removed with the test object, after cleanupTestCase() has
    // stopped the server that uses them.
    QTemporaryDir m_dir;
    QString m_app;
    // Owned here and shared by the tests; null until initTestCase() has written the project
    // folder.
    ListsRun *m_run = nullptr;
};

void tst_lists::initTestCase()
{
    // Dictionary order of the names is Russian order.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    m_app = m_dir.filePath(QStringLiteral("app"));
    QString error;
    QVERIFY2(ListsFixture::write(m_app, 0, &error), qPrintable(error));
    m_run = new ListsRun(m_app);
    // A failure here makes Qt Test skip the test functions, so they need not check the shared run
    // again.
    QVERIFY(m_run->started);
}

void tst_lists::cleanupTestCase()
{
    delete m_run;
    // The temporary handle is gone at the end of this statement. removeDatabase() needs that,
    // since it warns when a handle to the connection is still alive.
    QSqlDatabase::database(QStringLiteral("reference")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
}

void tst_lists::cellTextsAndPaging_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("cell");
    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("integer") << QVariant(qlonglong(-42)) << "-42";
    QTest::newRow("whole real") << QVariant(150.0) << "150";
    QTest::newRow("real") << QVariant(42.5) << "42.5";
    // The sum is not exactly 0.3 in binary. The expected text is the shortest that reads back as
    // the same double, so no digit is lost on the way to the client.
    QTest::newRow("shortest real") << QVariant(0.1 + 0.2) << "0.30000000000000004";
    QTest::newRow("large real") << QVariant(1e20) << "1e+20";
    // Separators inside a text are not escaped: "||," passes through as it is.
    QTest::newRow("text") << QVariant(QStringLiteral("a||,b")) << "a||,b";
    QTest::newRow("blob") << QVariant(QByteArray("Юг")) << "Юг";
}

void tst_lists::cellTextsAndPaging()
{
    QFETCH(QVariant, value);
    QFETCH(QString, cell);
    QCOMPARE(ListCore::cellText(value), cell);

    // Paging: size and offset; a size that would divide by zero or walk
    // backwards is refused, a negative offset is an integer like any other.
    const struct {
        const char *field;
        bool ok;
        qint64 page;
    } cases[] = {{"", true, 1},          {"10||,20", true, 3},    {"10||,25", true, 3}, {"50||,100", true, 3},
                 {"0||,0", false, 0},    {"-5||,0", false, 0},    {"10||,-1", true, 1}, {"10||,-10", true, 0},
                 {"10||,-25", true, -1}, {"50", false, 0},        {"x||,0", false, 0},  {"10||,0||,3", false, 0}};
    // The page is offset / size + 1 with division toward zero: offset 25 in tens gives 2 + 1 = 3,
    // -1 gives 0 + 1 = 1, and -25 gives -2 + 1 = -1. An empty field counts as page 1. For refused
    // fields the listed page is only a filler and is not compared.
    for (const auto &c : cases) {
        ListCore::Paging paging;
        QCOMPARE(ListCore::parsePaging(QString::fromLatin1(c.field), &paging), c.ok);
        if (c.ok)
            QCOMPARE(paging.page, c.page);
    }
    ListCore::Paging paging;
    QVERIFY(ListCore::parsePaging(QStringLiteral("10||,0"), &paging));
    // Three whole pages of ten lie before position 34, which puts it on page 4 with offset 30,
    // whatever offset was asked for.
    ListCore::pageOfPosition(34, &paging);
    QCOMPARE(paging.page, qint64(4));
    QCOMPARE(paging.offset, qint64(30));
}

void tst_lists::packetLimit()
{
    // Chunks of 16 bytes: a packet holds 524 272 compressed bytes.
    QVERIFY(ListCore::fitsPacket(16, QString(400000, QLatin1Char('x'))));
    // Ten times the length of the line before and far above the limit uncompressed, so this passes
    // only if the compressed size is measured.
    QVERIFY(ListCore::fitsPacket(16, QString(4000000, QLatin1Char('x')))); // compresses well
    QString noise;
    quint32 state = 12345;
    while (noise.size() < 1000000) {
        // A fixed seed and wrapping 32-bit arithmetic give the same text on each run. With 90
        // different characters each carries about 6.5 bits, so a million of them stay near 800 000
        // bytes when compressed: too much for chunks of 16 bytes, but not for chunks of 1000.
        state = state * 1103515245u + 12345u;
        noise += QChar(0x21 + (state >> 16) % 90);
    }
    QVERIFY(!ListCore::fitsPacket(16, noise));
    QVERIFY(ListCore::fitsPacket(1000, noise));
}

void tst_lists::pageMatchesSql()
{
    // 30 of 120 match, pages of 10 from 20, sorted by name in dictionary
    // order, with the sum of the amounts.
    const QString reply = m_run->text(4, list({"3", "L", "t3", "x||.0||:x||.1||:x||.2", "8||,6||.1", "10||,20",
                                                "0:1:ASC", "2:x"}));
    // The reply holds the mode, all records, matching records, the page, the rows and the sum.
    // Offset 20 in pages of 10 gives page 20 / 10 + 1 = 3.
    const QStringList fields = reply.split(sep("||;"));
    QCOMPARE(fields.size(), 6);
    QCOMPARE(fields.mid(0, 4), QStringList({"L", "120", "30", "3"}));
    const QList<QStringList> rows = rowsOf(
        m_app, "SELECT f0, f1, f2 FROM t3 WHERE f6 = 1 ORDER BY f1 COLLATE LOCALE ASC LIMIT 10 OFFSET 20");
    // Makes sure the reference query itself returned rows; otherwise two empty texts could agree
    // below.
    QCOMPARE(rows.size(), 10);
    QCOMPARE(fields.at(4), joined(rows, sep("||,"), sep("||:")));
    QCOMPARE(fields.at(5), column(m_app, "SELECT SUM(f2) FROM t3 WHERE f6 = 1", QString()));
}

// The item "100||,57||.x" in the filter asks for the page that holds record 57. Records 23 to 56
// come before it, 34 in all, so the offset moves from the requested 0 to 30 and the page shows
// records 53 to 62.
void tst_lists::locatedPageThenCurrentRecord()
{
    // Records 23 to 62 match; 57 is the 35th, so pages of 10 put it on page
    // 4, and mode "D" then reads it as the batch's current record.
    const QString batch =
        list({"3", "L", "t3", "x||.0||:x||.1", "8||,7||.1||:100||,57||.x", "10||,0", "1:0:ASC"}) + sep("|||") +
        list({"3", "D", "-1", "3||.1||:3||.2||:3||.3||,5||.1||:3||.3||,5||.2||,7||.1"});
    const QStringList replies = m_run->text(4, batch).split(sep("|||"));
    QCOMPARE(replies.size(), 2);
    const QStringList fields = replies.at(0).split(sep("||;"));
    QCOMPARE(fields.mid(0, 4), QStringList({"L", "120", "40", "4"}));
    QCOMPARE(fields.at(4), joined(rowsOf(m_app, "SELECT f0, f1 FROM t3 WHERE f7 = 1 ORDER BY f0 LIMIT 10 OFFSET 30"),
                                  sep("||,"), sep("||:")));
    // Record 57 belongs to city 1 + 57 % 10 = 8, and that city to region 1 + 8 % 3 = 3. The "D"
    // request has -1 in place of a record id, so a right answer here shows that the located record
    // was carried over within the batch.
    const QStringList record = rowsOf(m_app, "SELECT p.f1, p.f2, c.f1, r.f1 FROM t3 p LEFT JOIN t5 c ON p.f3 = c.f0 "
                                             "LEFT JOIN t7 r ON c.f2 = r.f0 WHERE p.f0 = 57")
                                   .value(0);
    QCOMPARE(replies.at(1), sep("D||;") + record.join(sep("||,")));

    // A located record outside the filter leaves the page as asked.
    const QStringList other = m_run->text(4, list({"3", "L", "t3", "x||.0", "8||,7||.1||:100||,99||.x",
                                                   "10||,10", "1:0:ASC"}))
                                  .split(sep("||;"));
    // Record 99 lies outside 23 to 62, so the requested offset 10 stands: page 2, starting with
    // record 23 + 10 = 33.
    QCOMPARE(other.mid(0, 4), QStringList({"L", "120", "40", "2"}));
    QVERIFY(other.at(4).startsWith(sep("33||:34")));
}

// Plain code point order would put "Ё" before "А" and the lower case "анна" after "Яна", so a
// binary sort fails here. The expected order comes from the fixture's stems and not from the
// reference connection, whose collation belongs to the same driver.
void tst_lists::cyrillicDictionaryOrder()
{
    const QStringList fields =
        m_run->text(5, list({"3", "SL", "t3", "x||.1", "", "", "0:1:ASC"})).split(sep("||;"));
    QCOMPARE(fields.value(2), QStringLiteral("120"));
    const QStringList names = fields.value(4).split(sep("||:"));
    QCOMPARE(names.size(), ListsFixture::people);
    // By stem in dictionary order (lower case "анна" first, "Ё" beside "Е"),
    // then by number.
    QStringList expected;
    for (const QString &stem : ListsFixture::stems()) {
        for (int i = 1; i <= ListsFixture::people; ++i) {
            if (ListsFixture::name(i).startsWith(stem + QLatin1Char(' ')))
                expected << ListsFixture::name(i);
        }
    }
    QCOMPARE(names, expected);
}

void tst_lists::linkChainOneStatementPerStep()
{
    // The region of each person's city, two links away, on a page of 50.
    m_run->trace(true);
    // Offset 70 in pages of 50 gives page 70 / 50 + 1 = 2, which holds records 71 to 120 and so
    // both broken city links, 119 and 120.
    const QStringList fields = m_run->text(4, list({"3", "L", "t3", "x||.0||:3||.3||,5||.2||,7||.1", "", "50||,70",
                                                    "1:0:ASC"}))
                                   .split(sep("||;"));
    m_run->trace(false);
    QCOMPARE(fields.mid(0, 4), QStringList({"L", "120", "120", "2"}));
    QCOMPARE(fields.at(4), joined(rowsOf(m_app, "SELECT p.f0, r.f1 FROM t3 p LEFT JOIN t5 c ON p.f3 = c.f0 "
                                                "LEFT JOIN t7 r ON c.f2 = r.f0 ORDER BY p.f0 LIMIT 50 OFFSET 70"),
                                  sep("||,"), sep("||:")));
    // Keeps the statements that fetch by a list of ids and drops those that count or choose the
    // page. Three are expected, one for each object on the path, however many rows the page has.
    const QStringList steps = g_statements.filter(QStringLiteral(" WHERE f0 IN ("));
    QCOMPARE(steps.size(), 3);
    QVERIFY2(steps.at(0).startsWith(QStringLiteral("SELECT f0, f3 FROM t3 WHERE f0 IN (71, 72, ")), qPrintable(steps.at(0)));
    // Each id once: the 50 records, their ten cities (and the -1 of 119),
    // the three regions.
    const auto ids = [](const QString &statement) {
        // Returns how many ids stand between the brackets, or -1 when one is repeated. It starts
        // at the first "(", so it suits only statements without an earlier bracket.
        const int from = statement.indexOf(QLatin1Char('(')) + 1;
        const QStringList list = statement.mid(from, statement.lastIndexOf(QLatin1Char(')')) - from)
                                     .split(QStringLiteral(", "));
        return QSet<QString>(list.cbegin(), list.cend()).size() == list.size() ? list.size() : -1;
    };
    QCOMPARE(ids(steps.at(0)), 50);
    QVERIFY2(steps.at(1).startsWith(QStringLiteral("SELECT f0, f2 FROM t5 WHERE")), qPrintable(steps.at(1)));
    // Records 71 to 120 cover all ten cities, and 119 adds -1, which makes eleven. The empty link
    // of 120 adds no id.
    QCOMPARE(ids(steps.at(1)), 11);
    QVERIFY2(steps.at(2).startsWith(QStringLiteral("SELECT f0, f1 FROM t7 WHERE")), qPrintable(steps.at(2)));
    QCOMPARE(ids(steps.at(2)), 3);
}

void tst_lists::requestsMatchSql_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<QString>("expected");
    const QString app = m_app;
    // First cell of the first row, or an empty string when the query gives none. The expected
    // texts are computed while the data rows are built, which needs the folder that initTestCase()
    // has written.
    const auto one = [app](const QString &sql) { return rowsOf(app, sql).value(0).value(0); };

    QTest::newRow("table view without match") << 4 << list({"3", "T", "t3", "x||.0||:x||.1", "8||,6||.7", "", ""})
                                               << 4 << "T||;120||;0||;||;";
    // The reply's fourth field is the value list, here the names of all regions in order; the rows
    // follow as the fifth.
    QTest::newRow("table view with value list and link")
        << 41 << list({"3", "T", "t3", "x||.0||:3||.3||,5||.1", "8||,6||.1", "1:0:DESC", "7:1:ASC"}) << 41
        << list({"T", "120", "30", column(app, "SELECT f1 FROM t7 ORDER BY f1 ASC", sep("||:")),
                 joined(rowsOf(app, "SELECT p.f0, c.f1 FROM t3 p LEFT JOIN t5 c ON p.f3 = c.f0 WHERE p.f6 = 1 "
                                    "ORDER BY p.f0 DESC"),
                        sep("||,"), sep("||:"))});
    // Both lists take the orders whose f1 is the parent id 12: 11, 61, 111 and 161. Cells are
    // separated by "||." and rows by "||,", so list A begins with "11||.16.5".
    QTest::newRow("child lists")
        << 4 << list({"3", "C", "12", "A||,9||,1||,x||+0||,x||+2||:B||,9||,1||,x||+0||,x||+3||,9||+1||.3||+1"}) << 4
        << "C||;A||," +
               joined(rowsOf(app, "SELECT f0, f2 FROM t9 WHERE f1 = 12"), sep("||."), sep("||,")) + "||:B||," +
               joined(rowsOf(app, "SELECT o.f0, o.f3, p.f1 FROM t9 o JOIN t3 p ON o.f1 = p.f0 WHERE o.f1 = 12"), sep("||."),
                      sep("||,"));
    // The key "k57" comes back in front, so a client can match the answer to its question. Each
    // value carries the number given to it in the request.
    QTest::newRow("15 record values") << 15 << list({"3", "57", "k57", "1||,3||+1||:2||,3||+3||.5||+1||:3||,3||+2"})
                                      << 15
                                      << "k57||;1||," + one("SELECT f1 FROM t3 WHERE f0 = 57") + "||:2||," +
                                             one("SELECT c.f1 FROM t3 p JOIN t5 c ON p.f3 = c.f0 WHERE p.f0 = 57") +
                                             "||:3||," + one("SELECT f2 FROM t3 WHERE f0 = 57");
    // A record that does not exist still gets its key and value numbers back, with empty values,
    // and is not an error.
    QTest::newRow("15 missing record") << 15 << list({"3", "999", "k", "1||,3||+1||:2||,3||+3||.5||+1"}) << 15
                                       << "k||;1||,||:2||,";
    // Values are grouped by column and not by row. Column 0 is requested, but the reply starts
    // with column 1.
    QTest::newRow("16 table rows")
        << 16 << list({"3", "0||,3||+0||:1||,3||+1||:2||,3||+3||.5||+2||.7||+1", "8||,6||.1", "1:0:ASC"}) << 16
        << "1||," + column(app, "SELECT f1 FROM t3 WHERE f6 = 1 ORDER BY f0", sep("||.")) + "||:2||," +
               column(app, "SELECT r.f1 FROM t3 p LEFT JOIN t5 c ON p.f3 = c.f0 LEFT JOIN t7 r ON c.f2 = r.f0 "
                           "WHERE p.f6 = 1 ORDER BY p.f0",
                      sep("||."));
    QTest::newRow("16 without rows") << 16 << list({"3", "0||,3||+0||:1||,3||+1", "8||,6||.7", ""}) << 16 << "1||,";
    QTest::newRow("17 table ids") << 17 << list({"3", "t3", "0||,3||+0||:4||,3||+2", "8||,7||.1", "1:0:DESC"}) << 17
                                  << "4||," +
                                         column(app, "SELECT f2 FROM t3 WHERE f7 = 1 ORDER BY f0 DESC", sep("||."));
    // Without rows code 17 answers with nothing at all, while code 16 above still names its
    // column.
    QTest::newRow("17 without rows") << 17 << list({"3", "t3", "0||,3||+0||:4||,3||+2", "8||,6||.7", ""}) << 17 << "";
    QTest::newRow("18 two records")
        << 18 << list({"3", "5", "1||,3||+1"}) + "|||" + list({"5", "2", "1||,5||+2||.7||+1"}) << 18
        << "1||," + one("SELECT f1 FROM t3 WHERE f0 = 5") + "|||1||," +
               one("SELECT r.f1 FROM t5 c JOIN t7 r ON c.f2 = r.f0 WHERE c.f0 = 2");
    // Only f1 is asked for, yet each row also brings its id f0, and each cell is preceded by its
    // column name.
    QTest::newRow("39 all rows") << 39 << list({"t7", "f1"}) << 39
                                 << "f0||+1||.f1||+Север||,f0||+2||.f1||+Юг||,f0||+3||.f1||+Восток";
    // A name is answered with its record id and an unknown one with -1. No city is called
    // "x##5##4": the 4 in the answer comes from the end of that text.
    QTest::newRow("8 filter data") << 8 << "1;3;1;" + ListsFixture::name(57) + "||;2;3;1;nobody|||7;5;1;x##5##4"
                                   << 8 << "1||:57||;2||:-1|||7||:4";
    // Words come once each, in order of first appearance: record 1 gives green and blue, record 2
    // holds a single blank and gives an empty word, and record 3 adds only red, its " green" being
    // trimmed and already known.
    QTest::newRow("30 field words") << 30 << "5;3;4" << 30 << "5||;green||:blue||:||:red";
}

void tst_lists::requestsMatchSql()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(int, replyCode);
    QFETCH(QString, expected);
    const Packet reply = m_run->request(code, payload);
    QCOMPARE(int(reply.header.code), replyCode);
    QCOMPARE(QString::fromUtf8(reply.payload), expected);
}

void tst_lists::malformedAndFailedReads_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<bool>("withoutCount");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<QString>("expected");
    const QString wrong = QStringLiteral("Wrong request format");
    QTest::newRow("page size 0") << 4 << list({"3", "L", "t3", "x||.0", "", "0||,0", ""}) << false << 4 << wrong;
    // Read as integers: page 0, and the database reads from the first row.
    QTest::newRow("negative offset") << 5 << list({"3", "L", "t3", "x||.0", "", "10||,-10", ""}) << false << 5
                                     << "L||;120||;120||;0||;1||:2||:3||:4||:5||:6||:7||:8||:9||:10";
    QTest::newRow("paging of one part") << 5 << list({"3", "L", "t3", "x||.0", "", "50", ""}) << false << 5 << wrong;
    // SQLite does have this table, so the refusal must come from checking the project's structure
    // and not from a failing statement.
    QTest::newRow("table outside the structure")
        << 4 << list({"3", "L", "sqlite_master", "x||.0", "", "", ""}) << false << 4 << wrong;
    QTest::newRow("three halves") << 4 << list({"3", "L", "t3", "x||.3||.4", "", "", ""}) << false << 4 << wrong;
    QTest::newRow("field outside the object") << 4 << list({"3", "T", "t3", "x||.99", "", "", ""}) << false << 4 << wrong;
    // The same column text as in "three halves", but mode "T" reports it as a read error and not
    // as a wrong format.
    QTest::newRow("table view single part") << 4 << list({"3", "T", "t3", "x||.3||.4", "", "", ""}) << false << 4
                                            << "Data read error";
    QTest::newRow("link step of one half") << 4 << list({"3", "L", "t3", "x||.0||:5||,7||.1", "", "", ""}) << false
                                           << 4 << "Data read error";
    QTest::newRow("count fails") << 4 << list({"3", "L", "t3", "x||.0", "", "", ""}) << true << 4 << "Data read error";
    QTest::newRow("table view count fails") << 41 << list({"3", "T", "t3", "x||.0", "", "", ""}) << true << 41
                                            << "Data read error";
    // A parent id that names a column must not match every child.
    QTest::newRow("child parent id names a column") << 4 << list({"3", "C", "f1", "A||,9||,1||,x||+0"}) << false << 4
                                                    << "C||;A";
    QTest::newRow("15 bad one-step path") << 15 << list({"3", "1", "k", "1||,3"}) << false << -112 << "-112";
    QTest::newRow("17 table outside the structure")
        << 17 << list({"3", "sqlite_master", "0||,3||+0", "", ""}) << false << -112 << wrong;
    // The first request is valid on its own; one bad part refuses the whole batch, and no partial
    // reply goes out.
    QTest::newRow("18 second request short") << 18 << list({"3", "5", "1||,3||+1"}) + "|||" + list({"3", "5"})
                                             << false << -112 << wrong;
    QTest::newRow("8 item of three parts") << 8 << "1;3;1;x||;2;3;1" << false << 8 << wrong;
    // Code 30 answers malformed input with an empty payload and no error text.
    QTest::newRow("30 of two parts") << 30 << "5;3" << false << 30 << "";
}

void tst_lists::malformedAndFailedReads()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(bool, withoutCount);
    QFETCH(int, replyCode);
    QFETCH(QString, expected);
    QString countTemplate;
    if (withoutCount) {
        // Without this template the count cannot be made, which brings about the read error. It is
        // taken out on the project thread, where the manager works, so no request can be using the
        // templates at that moment.
        m_run->onProject([&] { countTemplate = m_run->run.manager->statementTemplates.take(QStringLiteral("S_SC")); });
    }
    const Packet reply = m_run->request(code, payload);
    // Put back before the comparisons: a failing QCOMPARE leaves the function at once, and later
    // requests would then lack the template.
    if (withoutCount)
        m_run->onProject([&] { m_run->run.manager->statementTemplates.insert(QStringLiteral("S_SC"), countTemplate); });
    QCOMPARE(int(reply.header.code), replyCode);
    QCOMPARE(QString::fromUtf8(reply.payload), expected);
}

void tst_lists::pageSizeZeroKeepsProjectServing_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("tcp") << int(ClientSession::Tcp);
    QTest::newRow("dtls") << int(ClientSession::Dtls);
}

void tst_lists::pageSizeZeroKeepsProjectServing()
{
    QFETCH(int, transport);
    // The old server is stopped before a new one opens the same folder. The run made here stays in
    // m_run, so after the last data row the following tests talk over DTLS.
    delete m_run;
    m_run = new ListsRun(m_app, ClientSession::Transport(transport));
    QVERIFY(m_run->started);
    // Inside a batch: the error, then the batch's reply with an empty element.
    const Packet error = m_run->request(4, list({"3", "L", "t3", "x||.0", "", "0||,5", ""}) + "|||" +
                                               list({"3", "L", "t3", "x||.0", "", "1||,0", ""}));
    QCOMPARE(int(error.header.code), 4);
    QCOMPARE(error.payload, QByteArray("Wrong request format"));
    Packet batch;
    // The failed request has already been answered by the error, so the batch arrives as a second
    // packet. The text before its "|||" is empty, which keeps the second request's reply in second
    // place.
    QVERIFY(m_run->client->next(&batch, TestWaits::answerMs, [](const Packet &p) { return p.header.code == 4; }));
    QCOMPARE(batch.payload, QByteArray("|||L||;120||;120||;1||;1"));
    const Packet alive = m_run->request(112, QStringLiteral("still there"));
    if (transport == ClientSession::Tcp) {
        // TCP gives back only an acknowledgement, so the text can be compared on DTLS alone.
        QCOMPARE(int(alive.header.code), 110);
    } else {
        QCOMPARE(int(alive.header.code), 112);
        QCOMPARE(alive.payload, QByteArray("still there"));
    }
    // A normal list after the errors shows that requests are still served: offset 4 in pages of 2
    // is page 3, with records 5 and 6.
    QVERIFY(m_run->text(4, list({"3", "L", "t3", "x||.0", "", "2||,4", ""})).startsWith(sep("L||;120||;120||;3||;5||:6")));
}

void tst_lists::listOverTimeLimit()
{
    // A clock that moves 3500 ms between the start and the end of the work.
    static qint64 now = 0;
    OperationTimer::setTestClock([] { return now += 1750; });
    const Packet notice = m_run->request(4, list({"3", "L", "t3", "x||.0", "", "10||,0", ""}));
    // The clock is shared by all timers, so it is reset before the first comparison, which would
    // leave the function on failure.
    OperationTimer::setTestClock({});
    // The notice carries the request's own number, so request() returns it as the first answer.
    // The empty reply to the list follows as a second packet.
    QCOMPARE(int(notice.header.code), 3);
    QCOMPARE(QString::fromUtf8(notice.payload), QStringLiteral("18||;Allowed operation time exceeded (code 4)"));
    Packet batch;
    QVERIFY(m_run->client->next(&batch, TestWaits::answerMs, [](const Packet &p) { return p.header.code == 4; }));
    QCOMPARE(batch.payload, QByteArray());
}

void tst_lists::oversizedTableViewRefused()
{
    // Chunks of 16 bytes: a packet holds about 512 KiB compressed.
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("small"));
    QString error;
    QVERIFY2(ListsFixture::write(app, 16, &error), qPrintable(error));
    // A server of its own with small chunks; the shared run is left alone. It is declared after
    // dir, so it stops before the folder is removed.
    ListsRun run(app);
    QVERIFY(run.started);
    // The notes of 200 orders, each 4 000 characters of noise.
    run.onProject([&] {
        // Writes through the project's own connection, so the server sees the new notes at once.
        // The shared run and its reference copy belong to another folder and keep the old ones.
        QSqlQuery q(run.run.manager->database());
        q.prepare(QStringLiteral("UPDATE t9 SET f3 = ? WHERE f0 = ?"));
        quint32 state = 7;
        for (int j = 1; j <= 200; ++j) {
            QString noise;
            for (int k = 0; k < 4000; ++k) {
                state = state * 1103515245u + 12345u;
                // The characters run from "!" to "z" and so leave out "|", which means that no
                // note can contain a separator. In all, 200 times 4000 characters at about 6.5
                // bits come to some 650 000 bytes, above the limit.
                noise += QChar(0x21 + (state >> 16) % 90);
            }
            q.bindValue(0, noise);
            q.bindValue(1, j);
            q.exec();
        }
    });
    const Packet reply = run.request(4, list({"9", "T", "t9", "x||.0||:x||.3", "", "", ""}));
    QCOMPARE(int(reply.header.code), 4);
    QCOMPARE(reply.payload, QByteArray("The reply is too large to send"));
    // A page of it still goes out.
    const Packet page = run.request(4, list({"9", "L", "t9", "x||.0||:x||.3", "", "5||,0", ""}));
    // Five notes make 20 000 characters, so the same data passes when it is asked for in pages.
    QVERIFY(page.payload.startsWith("L||;200||;200||;1||;1||,"));
    // The rows of code 39 are refused as those of 16 and 17 are.
    const Packet all = run.request(39, list({"t9", "f3"}));
    // Unlike the table view, which sends its error under its own code 4, code 39 reports it under
    // -112.
    QCOMPARE(int(all.header.code), -112);
    QCOMPARE(all.payload, QByteArray("The reply is too large to send"));
}

QTEST_MAIN(tst_lists)
#include "tst_lists.moc"
