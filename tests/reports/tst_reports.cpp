/*
 * Runs a report server over a small generated project and compares its replies with sums that
 * plain SQL works out from the same tables. Writing the project and logging in happen once, in
 * initTestCase, and most tests share that server and session; the size test and the demo test
 * start servers of their own. A request goes out as separator-joined text under a code (27 and 28
 * for report rows, 29 and 33 for exports), and its reply is split by the same separators and
 * checked part by part. Tests that swap the clock or shadow a table restore them before asserting,
 * because a failed check leaves the function at once. The last tests need no server: they compare
 * formula, cell and export helpers with Qt's own conversions.
 */
#include "ProjectFolder.h"
#include "ServingHarness.h"

#include "DBManager.h"
#include "Germ.h"
#include "ResultReports.h"
#include "omFormRes.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"

#include "KSqlite.h"
#include "OperationTimer.h"
#include "PostCalcFormula.h"
#include "RawStatement.h"
#include "ReportReply.h"
#include "SqlText.h"
#include "ReportCell.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace {

using Packet = ClientSession::Packet;

// Separates the fields of a request and the parts of a reply. Inside a field, "||:" separates
// columns or rows, "||," the cells of a row, and "||." the values of an exported column, so a text
// containing one of these would break the splitting.
const QString F = QStringLiteral("||;");

// Builds one summed item: object oid is tied to the customer by its field lfid, and its field sfid
// is added up. Without plus the item is subtracted, as the orders are in form 14. For example
// calc(5, 1, 2, true) adds field 2 of the orders whose field 1 names the customer.
QJsonObject calc(int oid, int lfid, int sfid, bool plus, const QString &cond = QString(),
                 const QString &dateField = QString())
{
    QJsonObject c{{"oid", oid}, {"lfid", lfid}, {"sfid", sfid}};
    if (plus)
        c.insert("plus", 1);
    // The optional keys are left out altogether when empty, so an item without a condition or a
    // date field carries no trace of them in the JSON.
    if (!cond.isEmpty())
        c.insert("cond", cond);
    if (!dateField.isEmpty())
        c.insert("date_f", dateField);
    return c;
}

// Builds a calculated column from its items. A column that is not shown lacks the "l" key; its
// name stays usable in final formulas, as the hidden Paid of form 12 is in Ratio.
QJsonObject resField(int id, const QString &name, bool shown, const QJsonArray &calcs, int cd = 1, int cp = 1)
{
    QJsonObject r{{"id", id}, {"n", name}, {"dec", 2}, {"tot", 1}, {"cd", cd}, {"cp", cp}, {"CA", calcs}};
    if (shown)
        r.insert("l", 1);
    return r;
}

// Builds a report form over object 3, the customers. The forms below use rt 1 for a plain report,
// 2 for one that takes a date and 3 for one that takes a period. pcf is the condition on finished
// rows, such as "[Debt]>0" of form 11.
QJsonObject form(int id, int rt, const QJsonArray &results, const QJsonArray &finals, const QString &pcf = QString())
{
    return QJsonObject{{"t", 2},  {"id", id}, {"n", QStringLiteral("Report %1").arg(id)}, {"oid", 3},
                       {"RF", QJsonObject{{"nrfid", 1}, {"rt", rt}, {"pcf", pcf}, {"RL", results}}},
                       {"PC", finals}};
}

// Builds a column computed from the other columns of the same row. The formula refers to them by
// name in square brackets, so renaming a result column means changing the formulas too.
QJsonObject finalCalc(int id, const QString &name, const QString &formula, int dec = 2)
{
    return QJsonObject{{"id", id}, {"n", name}, {"dec", dec}, {"tot", 1}, {"fla", formula}};
}

// The expected page numbers, id ranges and totals in the tests are worked out for exactly 45
// customers, some of them as literals such as "45||;" and "15.00". Changing the count means
// changing those as well.
const int customers = 45;
// Days are stored as integers from dayBase + 0 to dayBase + 8, since the rows below add j % 9. The
// date and period tests pick their limits inside that span, so that some records fall on either
// side.
const int dayBase = 2461000;

// Customers (object 3) in regions (7), their orders (5), payments (6) and
// the shipments (8) of their orders.
//   form 11: Orders, Paid, Debt = [Orders]-[Paid]
//   form 12: Orders in the North (two links away), Orders of kind "B",
//            Paid hidden, Ratio = [Paid]/[North] with 2 decimals
//   form 13: period report: orders of days 3 to 6
//   form 14: date report: payments of day 5 and before
//   form 15: Shipped, the weights of the shipments of the customer's orders
//            (a field link through the order), Third = 1/3 with 2 decimals
//   form 16: Refunds (9), whose untyped link column keeps each value's
//            own storage class
// With noisyNames every customer's name is 20 000 characters that do not
// compress.
bool writeProject(const QString &appDir, int chunkSize = 0, bool noisyNames = false)
{
    using ProjectFolder::field;
    using ProjectFolder::object;
    // A shipment has no customer column of its own: t8 is created without an f3. Field 3 is
    // resolved through the order instead, from field 1 of the shipment (its order) to field 1 of
    // that order (its customer).
    QJsonObject via = field(3, 26, "Via");
    via.insert("olfid", 1);
    via.insert("fidlo", 1);
    // The ids here must agree with the tables created further down: object 5 is table t5 and its
    // field 2 is column f2. The fourth argument of a link field is the object it points to, as in
    // Customer pointing to 3.
    const QJsonArray objects{
        object(3, "Customers", {field(1, 1, "Name"), field(2, 10, "Region", 7)}),
        object(5, "Orders", {field(1, 10, "Customer", 3), field(2, 2, "Sum"), field(3, 3, "Day"), field(4, 1, "Kind")}),
        object(6, "Payments", {field(1, 10, "Customer", 3), field(2, 2, "Amount"), field(3, 3, "Day")}),
        object(7, "Regions", {field(1, 1, "Title")}),
        object(8, "Shipments", {field(1, 10, "Order", 5), field(2, 2, "Weight"), via}),
        object(9, "Refunds", {field(1, 10, "Customer", 3), field(2, 2, "Amount")})};
    const QJsonArray forms{
        form(11, 1,
             {resField(1, "Orders", true, {calc(5, 1, 2, true)}), resField(2, "Paid", true, {calc(6, 1, 2, true)})},
             {finalCalc(1, "Debt", "[Orders]-[Paid]")}, "[Debt]>0"),
        form(12, 1,
             {resField(1, "North", true, {calc(5, 1, 2, true, "[Customer.Region.Title]=North")}),
              resField(2, "KindB", true, {calc(5, 1, 2, true, "[Kind]=B")}),
              resField(3, "Paid", false, {calc(6, 1, 2, true)})},
             {finalCalc(1, "Ratio", "[Paid]/[North]")}),
        form(13, 3, {resField(1, "InPeriod", true, {calc(5, 1, 2, true, QString(), "[Day]")}, 1, 3)}, {}),
        form(14, 2,
             {resField(1, "PaidBy", true, {calc(6, 1, 2, true, QString(), "[Day]"), calc(5, 1, 2, false)}, 3)}, {}),
        form(15, 1, {resField(1, "Shipped", true, {calc(8, 3, 2, true)})}, {finalCalc(1, "Third", "1/3")}),
        form(16, 1, {resField(1, "Refunds", true, {calc(9, 1, 2, true)})}, {finalCalc(1, "Twice", "[Refunds]*2")})};
    // The "seq" list names the same object ids as the objects array, so a new object has to be
    // entered in both.
    const QJsonObject structure{{"ver", "6.1"},
                                {"OO", QJsonObject{{"seq", "3,5,6,7,8,9"}, {"OL", objects}}},
                                {"VF", forms}};
    QString error;
    const bool ok = ProjectFolder::write(appDir, QStringLiteral("Reports"), structure, chunkSize,
                                         [noisyNames](QSqlDatabase &db, QString *error) {
        using ProjectFolder::insertRows;
        QSqlQuery q(db);
        // The && chain stops at the first statement that fails, which keeps that statement's error
        // text. Table t9 declares f1 and f2 without a type, so SQLite applies no conversion and a
        // text '7' stays text. Its amounts are powers of two, so a sum tells exactly which rows
        // were counted.
        bool ok = ProjectFolder::exec(q, "CREATE TABLE t3 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 INTEGER)", error) &&
                  ProjectFolder::exec(q, "CREATE TABLE t5 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL, f3 INTEGER, "
                                         "f4 TEXT)", error) &&
                  ProjectFolder::exec(q, "CREATE TABLE t6 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL, f3 INTEGER)",
                                      error) &&
                  ProjectFolder::exec(q, "CREATE TABLE t7 (f0 INTEGER PRIMARY KEY, f1 TEXT)", error) &&
                  ProjectFolder::exec(q, "CREATE TABLE t8 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL)", error) &&
                  ProjectFolder::exec(q, "CREATE TABLE t9 (f0 INTEGER PRIMARY KEY, f1, f2)", error) &&
                  // Customer 7 by an integer, a real and a text; the others name nobody.
                  ProjectFolder::exec(q, "INSERT INTO t9 (f1, f2) VALUES (7, 1), (7.0, 2), ('7', 4), ('07', 8), "
                                         "(' 7', 16), ('7.0', 32), (7.5, 64), ('x', 128), (NULL, 256), "
                                         "(CAST('7' AS BLOB), 512), (12, 1024)", error);
        QList<QVariantList> rows;
        // A fixed seed makes the noisy names the same on each run. The multiplication wraps in 32
        // unsigned bits, which is well defined.
        quint32 state = 7;
        for (int i = 1; i <= customers; ++i) {
            // The number is padded to two digits, so sorting by name gives the order of the ids:
            // "Customer 09" comes before "Customer 10".
            QString name = QStringLiteral("Customer %1").arg(i, 2, 10, QLatin1Char('0'));
            for (int k = 0; noisyNames && k < 20000; ++k) {
                state = state * 1103515245u + 12345u;
                // The 90 possible characters run from 0x21 to 0x7A. The bar, 0x7C, lies outside,
                // so a noisy name can't contain one of the separators and upset the splitting of a
                // reply.
                name += QChar(0x21 + (state >> 16) % 90);
            }
            // Every fifth customer gets region -1, which no region has, so conditions across the
            // link also meet a broken link. The others go to regions 1 to 3; customer 3 gets 1 + 3
            // % 3 = 1, North, which the export test counts on.
            rows << QVariantList{i, name, i % 5 == 0 ? QVariant(-1) : QVariant(1 + i % 3)};
        }
        ok = ok && insertRows(db, "INSERT INTO t3 VALUES (?, ?, ?)", rows, error);
        rows = {{1, "North"}, {2, "South"}, {3, "East"}};
        ok = ok && insertRows(db, "INSERT INTO t7 VALUES (?, ?)", rows, error);
        rows.clear();
        // Customers 40 to 45 order nothing; every 7th order belongs to nobody.
        for (int j = 1; j <= 300; ++j)
            rows << QVariantList{j % 7 == 0 ? -1 : 1 + j % 39, 0.25 * (j % 17) + j % 5, dayBase + j % 9,
                                 j % 3 == 0 ? "B" : "A"};
        // The ids are left to SQLite, which numbers the rows of the empty table from 1, so order j
        // has id j and the shipments can refer to 1 to 300. The sums are multiples of 0.25, exact
        // in binary, so adding them in a different order can't change a total.
        ok = ok && insertRows(db, "INSERT INTO t5 (f1, f2, f3, f4) VALUES (?, ?, ?, ?)", rows, error);
        rows.clear();
        // Payments reach customers 1 to 42 only. Customers 40 to 42 therefore pay without
        // ordering, and 43 to 45 have neither, which gives empty cells in both columns.
        for (int j = 1; j <= 150; ++j)
            rows << QVariantList{1 + j % 42, 0.5 * (j % 11) + 2, dayBase + j % 9};
        ok = ok && insertRows(db, "INSERT INTO t6 (f1, f2, f3) VALUES (?, ?, ?)", rows, error);
        rows.clear();
        // Several shipments of one order, and several orders of one customer.
        for (int j = 1; j <= 160; ++j)
            rows << QVariantList{1 + (j * 13) % 300, 0.5 * (j % 7) + 1};
        return ok && insertRows(db, "INSERT INTO t8 (f1, f2) VALUES (?, ?)", rows, error);
    }, &error);
    // The message is printed here because callers see only the returned bool, and a QVERIFY on it
    // would not tell which statement failed.
    if (!ok)
        qWarning() << error;
    return ok;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase before the
// first and cleanupTestCase after the last. A slot ending in _data fills the table of rows for the
// test of the same name, which then runs once per row.
class tst_reports : public QObject
{
    Q_OBJECT

private slots:
    // Everything that uses m_run or m_client depends on this having passed.
    void initTestCase();
    void cleanupTestCase();
    void pagesAndTotalsMatchIndependentSums();
    void conditionsAcrossLinksAndDates_data();
    void conditionsAcrossLinksAndDates();
    void hiddenColumnsAndExport();
    void postConditionsKeepPositiveDebts();
    void malformedRequests_data();
    void malformedRequests();
    void fieldLinkSumsAndThirds();
    void locatedRecordIsCurrent_data();
    void locatedRecordIsCurrent();
    void noRecordPasses_data();
    void noRecordPasses();
    void slowPostConditionReportIsLogged_data();
    void slowPostConditionReportIsLogged();
    void oversizedReportsRefused();
    void cutOffReportGivesTheNotice_data();
    void cutOffReportGivesTheNotice();
    void demoSumsOfALinkObject();
    void finalFormulasInNumbersMatchTheText_data();
    void finalFormulasInNumbersMatchTheText();
    void linkValuesOfEveryStorageClass();
    void cellTextsReadAsQtReadsThem_data();
    void cellTextsReadAsQtReadsThem();
    void writtenCellsReadBackAsQtReadsThem();
    void exportColumnsInUtf8();
    void integerCellsWrittenAsQtWritesThem();

private:
    // Sends one request on the shared session and waits for its answer. A reply with header code 0
    // means that sending failed or that no answer came in time.
    Packet request(int code, const QString &payload);
    QString text(int code, const QString &payload) { return QString::fromUtf8(request(code, payload).payload); }
    // Cells of an independent query, one text per row joined by "||,".
    QStringList rows(const QString &sql);
    // The first row of the query, or an empty text when there is none. An SQL NULL also reads as
    // an empty text, like an empty cell of a report.
    QString scalar(const QString &sql) { return rows(sql).value(0); }
    // Runs a batch handler on the project thread; its reply and the batch's
    // current record afterwards.
    QPair<QString, int> onProject(QString (*handler)(Germ &), int code, const QStringList &fields);

    // Holds the project, its database and its log. Members are destroyed after cleanupTestCase has
    // deleted the run, so the directory goes away when the server no longer uses it.
    QTemporaryDir m_dir;
    ServingRun *m_run = nullptr;
    ClientSession *m_client = nullptr;
    // Number of the last request. The login in initTestCase passes 1 and each request increments
    // before sending, so the first one goes out as 2. It is one byte and wraps to 0 after 255,
    // which is harmless while one request is under way at a time.
    quint8 m_number = 1;
};

Packet tst_reports::request(int code, const QString &payload)
{
    Wire::Header h;
    // The code is a signed byte: answers can carry negative codes, such as the -112 of a refused
    // export.
    h.code = qint8(code);
    h.number = ++m_number;
    h.clientId = m_client->clientId();
    Packet reply;
    if (!m_client->send(h, payload.toUtf8()) ||
        !m_client->next(&reply, TestWaits::answerMs, [this](const Packet &p) {
            // An answer is recognised by its number and not by its code, because a refusal or a
            // time notice arrives under a different code. Packets of code 110 are passed over:
            // they may bear the same number but are not the answer.
            return p.header.number == m_number && p.header.code != 110;
        }))
        reply.header.code = 0;
    return reply;
}

// Cells of a query on `db`, one text per row joined by "||,".
QStringList queryRows(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    // A failing query is only reported. The list stays empty, so it is the caller's comparison
    // that fails, with the SQL shown in the warning.
    if (!q.exec(sql))
        qWarning() << sql << q.lastError().text();
    QStringList out;
    while (q.next()) {
        QStringList cells;
        for (int c = 0; c < q.record().count(); ++c)
            cells << q.value(c).toString();
        out << cells.join("||,");
    }
    return out;
}

QStringList tst_reports::rows(const QString &sql)
{
    // Reads through a reference connection separate from the server's, so the expected values
    // don't pass through the code under test.
    return queryRows(ProjectFolder::reference(m_dir.path()), sql);
}

void tst_reports::initTestCase()
{
    // The order matters: the project must be on disk before the run is started on it, and the
    // server must be running before a session can open and log in. The other tests that start a
    // server follow the same sequence.
    QVERIFY(writeProject(m_dir.path()));
    m_run = new ServingRun(m_dir.path(), QStringLiteral("Reports"), true);
    m_run->installEngine();
    QVERIFY(m_run->start());
    m_run->setStatementTemplates();
    m_client = m_run->newSession(ClientSession::Tcp);
    QString error;
    Packet reply;
    QVERIFY2(m_client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(m_client->login(ClientSession::loginJson("u", "p", "6.1"), 1, &reply, TestWaits::answerMs));
}

void tst_reports::cleanupTestCase()
{
    // The server is stopped before the reference connection is closed and the directory removed.
    // If initTestCase ended before creating the run, the pointer is still null and delete does
    // nothing.
    delete m_run;
    ProjectFolder::closeReference();
}

// The report's cell of a sum: two decimals, NULL (empty) when no record is summed.
QString sumCell(const QString &sum)
{
    // The query passed in must name its result s. SUM over no rows is NULL; the WHERE then leaves
    // the subquery without a row, which reads as an empty cell. Without it, printf would turn the
    // NULL into "0.00". The '%.2f' survives arg() because only a % followed by a digit is a place
    // marker.
    return QStringLiteral("(SELECT printf('%.2f', s) FROM (%1) WHERE s IS NOT NULL)").arg(sum);
}

// Independent per-customer sums of form 11; Debt is empty when it is 0.
const QString orders11 = "SELECT SUM(o.f2) s FROM t5 o WHERE o.f1 = c.f0";
const QString paid11 = "SELECT SUM(p.f2) s FROM t6 p WHERE p.f1 = c.f0";
// Globals of one source file are initialised from top to bottom, so this must stay below orders11
// and paid11. IFNULL lets a customer with orders and no payment owe the full sum instead of NULL.
const QString debt11 = QStringLiteral("IFNULL((%1), 0) - IFNULL((%2), 0)").arg(orders11, paid11);
const QString form11Rows = QStringLiteral("SELECT c.f0, c.f1, %1, %2, CASE WHEN %3 = 0 THEN '' ELSE printf('%.2f', %3) "
                                          "END FROM t3 c WHERE c.f0 > 3 ORDER BY c.f1 DESC")
                               .arg(sumCell(orders11), sumCell(paid11), debt11);

void tst_reports::pagesAndTotalsMatchIndependentSums()
{
    // The query leaves out customers 1 to 3 and sorts by name downwards, so the 42 rows run from
    // Customer 45 to Customer 04.
    const QStringList expected = rows(form11Rows);
    QCOMPARE(expected.size(), customers - 3);
    const QString totals =
        QStringList{scalar("SELECT printf('%.2f', SUM(f2)) FROM t5 WHERE f1 > 3"),
                    scalar("SELECT printf('%.2f', SUM(f2)) FROM t6 WHERE f1 > 3")}
            .join(",");
    // The debts add up to the difference of the two totals because the amounts are exact quarters
    // and halves, so no cell loses anything by being written with two decimals.
    const QString debtTotal = scalar("SELECT printf('%.2f', (SELECT SUM(f2) FROM t5 WHERE f1 > 3) - "
                                     "(SELECT SUM(f2) FROM t6 WHERE f1 > 3))");
    // Filter: id above 3 (number field kind on f0 is not a filter; use a kind-102 id list).
    QStringList ids;
    // Lists the ids 4 to 45, the same records as "f0 > 3" in the SQL, so 42 of 45 customers pass.
    for (int i = 4; i <= customers; ++i)
        ids << QString::number(i);
    const QString filter = "102||," + ids.join(",") + "||.";
    for (int page = 1; page <= 3; ++page) {
        // Paging is written as size and offset: pages 1, 2 and 3 are "15||,0", "15||,15" and
        // "15||,30". The last one holds 12 rows, and mid() clips the expected list in the same
        // way.
        const QString paging = QStringLiteral("15||,%1").arg((page - 1) * 15);
        const QString reply = text(27, QStringList{"3", "11", "3||.0||:3||.1", "f0||:f1||:Orders||:Paid||:Debt",
                                                   filter, paging, "1:1:DESC", "", "", ""}
                                           .join(F));
        // The seven parts are the number of all records, the number that pass the filter, the
        // page, the rows, the list totals, the totals of the result columns and the totals of the
        // final formulas. Both counts and totals cover the whole filtered list, not the page.
        const QStringList parts = reply.split(F);
        QCOMPARE(parts.size(), 7);
        QCOMPARE(parts.at(0), QString::number(customers));
        QCOMPARE(parts.at(1), QString::number(customers - 3));
        QCOMPARE(parts.at(2), QString::number(page));
        QCOMPARE(parts.at(3).split("||:"), expected.mid((page - 1) * 15, 15));
        QCOMPARE(parts.at(5), totals);
        QCOMPARE(parts.at(6), debtTotal);
    }
    // A negative offset is an integer like any other: page offset / size + 1
    // (rounded towards zero), and the database reads from the first row.
    for (const auto &c : {std::make_pair("15||,-15", "0"), std::make_pair("15||,-7", "1")}) {
        // For 15 rows a page, -15 / 15 + 1 gives page 0 and -7 / 15 + 1 gives page 1. SQLite takes
        // a negative OFFSET as 0, so both replies hold the first 15 rows.
        const QStringList parts = text(27, QStringList{"3", "11", "3||.0||:3||.1", "f0||:f1||:Orders||:Paid||:Debt",
                                                       filter, QString::fromLatin1(c.first), "1:1:DESC", "", "", ""}
                                               .join(F))
                                      .split(F);
        QCOMPARE(parts.size(), 7);
        QCOMPARE(parts.at(2), QString::fromLatin1(c.second));
        QCOMPARE(parts.at(3).split("||:"), expected.mid(0, 15));
    }
    // A page size below 1 stays refused.
    QCOMPARE(text(27, QStringList{"3", "11", "3||.0||:3||.1", "f0||:f1||:Orders||:Paid||:Debt", filter, "0||,0",
                                  "1:1:DESC", "", "", ""}
                          .join(F)),
             QStringLiteral("Wrong request format"));
}

// Each row gives a form, the date and period fields of the request and the SQL of the expected
// rows. The queries sort by id because the request names no sort order and the rows are compared
// in sequence.
void tst_reports::conditionsAcrossLinksAndDates_data()
{
    QTest::addColumn<QString>("formId");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("sql");
    QTest::newRow("two links away, and one field of the object")
        << "12" << "" << ""
        << QStringLiteral("SELECT c.f0, %1, %2 FROM t3 c ORDER BY c.f0")
               .arg(sumCell("SELECT SUM(o.f2) s FROM t5 o JOIN t3 k ON k.f0 = o.f1 JOIN t7 r ON r.f0 = k.f2 "
                            "WHERE o.f1 = c.f0 AND r.f1 = 'North'"),
                    sumCell("SELECT SUM(o.f2) s FROM t5 o WHERE o.f1 = c.f0 AND o.f4 = 'B'"));
    // The period is sent as two days joined by a colon, here "2461003:2461006". BETWEEN includes
    // both ends, so orders with j % 9 from 3 to 6 are counted.
    QTest::newRow("period, both ends included")
        << "13" << "" << QString("%1:%2").arg(dayBase + 3).arg(dayBase + 6)
        << QStringLiteral("SELECT c.f0, %1 FROM t3 c ORDER BY c.f0")
               .arg(sumCell(QStringLiteral("SELECT SUM(o.f2) s FROM t5 o WHERE o.f1 = c.f0 AND o.f3 BETWEEN %1 AND %2")
                                .arg(dayBase + 3)
                                .arg(dayBase + 6)));
    const QString paidBy = QStringLiteral("SELECT SUM(p.f2) s FROM t6 p WHERE p.f1 = c.f0 AND p.f3 <= %1").arg(dayBase + 5);
    const QString ordered = "SELECT SUM(o.f2) s FROM t5 o WHERE o.f1 = c.f0";
    // The orders are subtracted whatever their day, since that item has no date field. The cell is
    // empty only when both sums are NULL, as for customer 43; when one side is missing it counts
    // as 0.
    QTest::newRow("date, at most, minus an unconditioned item")
        << "14" << QString::number(dayBase + 5) << ""
        << QStringLiteral("SELECT c.f0, CASE WHEN (%1) IS NULL AND (%2) IS NULL THEN '' ELSE "
                          "printf('%.2f', IFNULL((%1), 0) - IFNULL((%2), 0)) END FROM t3 c ORDER BY c.f0")
               .arg(paidBy, ordered);
}

void tst_reports::conditionsAcrossLinksAndDates()
{
    QFETCH(QString, formId);
    QFETCH(QString, date);
    QFETCH(QString, period);
    QFETCH(QString, sql);
    QStringList expected = rows(sql);
    // The hidden column of form 12 is left out of the rows: only the two shown sums and Ratio.
    const QString names = formId == "12" ? "f0||:North||:KindB||:Paid||:Ratio"
                          : formId == "13" ? "f0||:InPeriod"
                                           : "f0||:PaidBy";
    const QString reply =
        text(27, QStringList{"3", formId, "3||.0", names, "", "", "", "", date, period}.join(F));
    const QStringList parts = reply.split(F);
    QCOMPARE(parts.size(), 7);
    QStringList got = parts.at(3).split("||:");
    // Keeps the id and the two shown sums, cells 0 to 2. Ratio is dropped here since the SQL does
    // not compute it; hiddenColumnsAndExport checks it.
    if (formId == "12") {
        for (QString &row : got)
            row = row.section("||,", 0, 2);
    }
    QCOMPARE(got, expected);
}

void tst_reports::hiddenColumnsAndExport()
{
    // Code 27: Paid is hidden, Ratio follows KindB.
    const QString page = text(27, QStringList{"3", "12", "3||.0||:3||.1", "f0||:f1||:North||:KindB||:Paid||:Ratio",
                                              "102||,3||.", "", "", "", "", ""}
                                      .join(F));
    // The filter admits customer 3 alone, so the fourth part is a single row and can be cut
    // straight into cells.
    const QStringList cells = page.split(F).value(3).split("||,");
    const QString north = scalar("SELECT SUM(o.f2) FROM t5 o JOIN t3 k ON k.f0 = o.f1 JOIN t7 r ON r.f0 = k.f2 "
                                 "WHERE o.f1 = 3 AND r.f1 = 'North'");
    const QString paid = scalar("SELECT SUM(f2) FROM t6 WHERE f1 = 3");
    // Five cells for six names: id, name, North, KindB and Ratio. Paid is hidden but still feeds
    // the formula, which is why Ratio sits at index 4.
    QCOMPARE(cells.size(), 5);
    // The formula works on the operands as their cells show them, so both sums are rounded to two
    // decimals before the division and the quotient is rounded once more.
    QCOMPARE(cells.at(4), QString::number(QString::number(paid.toDouble(), 'f', 2).toDouble() /
                                              QString::number(north.toDouble(), 'f', 2).toDouble(),
                                          'f', 2));

    // Code 29 exports the hidden column, never the id column.
    const Packet reply = request(29, QStringList{"12", "Id||,3||+0||:Name||,3||+1", "N,B,P,R",
                                                 "Id||:Name||:North||:KindB||:Paid||:Ratio", "102||,1,2||.", "", "",
                                                 ""}
                                         .join(F));
    QCOMPARE(int(reply.header.code), 29);
    // An export is laid out by column: a title, "||,", then the cells joined by "||.". The titles
    // of the calculated columns come from the third field, so Paid appears as "P" at index 3,
    // after Name, North and KindB.
    const QStringList columns = QString::fromUtf8(reply.payload).split("||:");
    QCOMPARE(columns.size(), 5);
    QCOMPARE(columns.at(0), QString("Name||,Customer 01||.Customer 02"));
    const QStringList paidCells{scalar("SELECT printf('%.2f', SUM(f2)) FROM t6 WHERE f1 = 1"),
                                scalar("SELECT printf('%.2f', SUM(f2)) FROM t6 WHERE f1 = 2")};
    QCOMPARE(columns.at(3), "P||," + paidCells.join("||."));
}

void tst_reports::postConditionsKeepPositiveDebts()
{
    const QStringList expected =
        rows(QStringLiteral("SELECT c.f0, c.f1, %1, %2, printf('%.2f', %3) FROM t3 c WHERE round(%3, 2) > 0 "
                            "ORDER BY c.f0")
                 .arg(sumCell(orders11), sumCell(paid11), debt11));
    // Guards the test itself: the condition must keep some customers and drop some, or a server
    // that ignored it could pass.
    QVERIFY(expected.size() > 5);
    QVERIFY(expected.size() < customers - 5);
    const QString debtTotal = scalar(QStringLiteral("SELECT printf('%.2f', SUM(d)) FROM (SELECT %1 d FROM t3 c) "
                                                    "WHERE round(d, 2) > 0")
                                         .arg(debt11));
    // Code 28: the Name column is auxiliary (loaded, not sent) and the list
    // total of field 2 counts only the kept records.
    const QString reply =
        text(28, QStringList{"3", "11", "3||.0||:3||.1", "Name", "f0||:Name||:Orders||:Paid||:Debt", "", "", "",
                             "0:0", "", ""}
                     .join(F));
    // Code 28 takes one more field than 27, the auxiliary names in fourth place, and answers with
    // the same seven parts. The second one counts the records that the condition kept.
    const QStringList parts = reply.split(F);
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.at(1), QString::number(expected.size()));
    QStringList sent;
    QStringList ids;
    // The SQL rows still contain the name, which the reply leaves out, so cell 1 is removed before
    // the comparison. The ids are collected for the list total.
    for (const QString &row : expected) {
        QStringList cells = row.split("||,");
        ids << cells.at(0);
        cells.removeAt(1);
        sent << cells.join("||,");
    }
    QCOMPARE(parts.at(3).split("||:"), sent);
    // The "0:0" item asks for the total of the id column. Only ids of kept rows are added, which
    // shows that the total is taken after the condition.
    qint64 idSum = 0;
    for (const QString &id : ids)
        idSum += id.toLongLong();
    QCOMPARE(parts.at(4), QString::number(idSum));
    QCOMPARE(parts.at(6), debtTotal);

    // Code 33: the same rows, column by column, without the id column.
    const QString payload =
        QStringList{"11", "Id||,3||+0||:Name||,3||+1", "O,P,D", "Id||:Name||:Orders||:Paid||:Debt", "", "", "", "", ""}
            .join(F);
    const Packet exported = request(33, payload);
    QCOMPARE(int(exported.header.code), 33);
    const QStringList lines = QString::fromUtf8(exported.payload).split("||:");
    QCOMPARE(lines.size(), 4);
    QStringList names;
    QStringList debts;
    // Turns the expected rows into columns: cell 1 is the name and cell 4 the debt. Names are
    // exported here, although the reply to code 28 above left them out as auxiliary.
    for (const QString &row : expected) {
        names << row.section("||,", 1, 1);
        debts << row.section("||,", 4, 4);
    }
    QCOMPARE(lines.at(0), "Name||," + names.join("||."));
    QCOMPARE(lines.at(3), "D||," + debts.join("||."));

    // A slow export: the notice replaces the data.
    static qint64 now = 0;
    // Each reading of the clock adds 1750 ms, so elapsed time grows with the number of readings
    // and the export runs out of time without any real waiting.
    OperationTimer::setTestClock([] { return now += 1750; });
    const Packet notice = request(33, payload);
    // The real clock returns before the checks. A failed QCOMPARE leaves the function at once, and
    // the later tests would then run with the false clock.
    OperationTimer::setTestClock({});
    QCOMPARE(int(notice.header.code), 3);
    QCOMPARE(QString::fromUtf8(notice.payload), QStringLiteral("18||;Allowed operation time exceeded (code 33)"));
}

// Each row breaks one rule of the request format. A refused 27 answers under its own code, a
// refused 29 under -112, so the code is part of the expectation.
void tst_reports::malformedRequests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("error");
    const QString names = "f0||:Orders||:Paid||:Debt";
    QTest::newRow("27 not a result form") << 27 << QStringList{"3", "99", "3||.0", names, "", "", "", "", "", ""}.join(F)
                                          << 27 << "Wrong request format";
    QTest::newRow("27 page size alone") << 27 << QStringList{"3", "11", "3||.0", names, "", "20", "", "", "", ""}.join(F)
                                        << 27 << "Wrong request format";
    QTest::newRow("27 total item without field") << 27
                                                 << QStringList{"3", "11", "3||.0", names, "", "", "", "3", "", ""}.join(F)
                                                 << 27 << "Wrong request format";
    // The names lack Paid, which both the result column and the formula of Debt refer to.
    QTest::newRow("27 formula name missing") << 27
                                             << QStringList{"3", "11", "3||.0", "f0||:Orders||:Debt", "", "", "", "", "", ""}.join(F)
                                             << 27 << "Wrong conditions";
    QTest::newRow("27 linked step not numbers") << 27
                                                << QStringList{"3", "11", "3||.0||:3||.x||,7||.1", names, "", "", "", "", "", ""}.join(F)
                                                << 27 << "Data read error";
    QTest::newRow("29 seven fields") << 29 << QStringList{"11", "Id||,3||+0", "O,P,D", "Id", "", "", ""}.join(F)
                                     << -112 << "Wrong request format";
    // Form 11 has three calculated columns, Orders, Paid and Debt, but the request gives titles
    // for two.
    QTest::newRow("29 one name short") << 29 << QStringList{"11", "Id||,3||+0", "O,P", "Id", "", "", "", ""}.join(F)
                                       << -112 << "Wrong request format";
    QTest::newRow("29 period without two parts")
        << 29 << QStringList{"13", "Id||,3||+0", "I", "Id||:InPeriod", "", "", "", "2461003"}.join(F) << -112
        << "Wrong conditions";
}

void tst_reports::malformedRequests()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(int, errorCode);
    QFETCH(QString, error);
    const Packet reply = request(code, payload);
    QCOMPARE(int(reply.header.code), errorCode);
    QCOMPARE(QString::fromUtf8(reply.payload), error);
}

QPair<QString, int> tst_reports::onProject(QString (*handler)(Germ &), int code, const QStringList &fields)
{
    QPair<QString, int> out;
    // The handler runs on the project's thread, where the database lives. The blocking call makes
    // it safe to capture locals by reference, since this frame stays alive until the lambda
    // returns. Calling it from the project's own thread would deadlock.
    QMetaObject::invokeMethod(m_run->manager, [&] {
        Germ g(m_run->manager, m_client->clientId(), false, ++m_number, code);
        g.fields = fields;
        out.first = handler(g);
        out.second = g.recordId;
    }, Qt::BlockingQueuedConnection);
    return out;
}

void tst_reports::fieldLinkSumsAndThirds()
{
    // Shipments reach the customer through their order's Customer field.
    const QString shipped = "SELECT SUM(s.f2) s FROM t8 s JOIN t5 o ON o.f0 = s.f1 WHERE o.f1 = c.f0";
    // Orders that belong to nobody carry customer -1, so their shipments appear in no row. Third
    // reads "0.33" for everybody, also for customers without shipments.
    const QStringList expected = rows(QStringLiteral("SELECT c.f0, %1, '0.33' FROM t3 c ORDER BY c.f0").arg(sumCell(shipped)));
    QVERIFY(expected.filter(QRegularExpression("\\|\\|,\\|\\|,")).size() > 0); // some customers ship nothing
    const QStringList parts =
        text(27, QStringList{"3", "15", "3||.0", "f0||:Shipped||:Third", "", "", "", "", "", ""}.join(F)).split(F);
    QCOMPARE(parts.size(), 7);
    QCOMPARE(parts.at(3).split("||:"), expected);
    // The join with t3 removes the shipments of orders without a customer; a bare sum over t8
    // would be larger than the sum of the report's rows.
    QCOMPARE(parts.at(5), scalar("SELECT printf('%.2f', SUM(s.f2)) FROM t8 s JOIN t5 o ON o.f0 = s.f1 "
                                 "JOIN t3 c ON c.f0 = o.f1"));
    // The final total adds the values at 9 decimals: 45 x 0.333333333.
    QCOMPARE(parts.at(6), QString("15.00"));

    const Packet exported = request(29, QStringList{"15", "Id||,3||+0", "S,T", "Id||:Shipped||:Third", "", "", "", ""}.join(F));
    QCOMPARE(int(exported.header.code), 29);
    const QStringList columns = QString::fromUtf8(exported.payload).split("||:");
    QCOMPARE(columns.size(), 2);
    QStringList cells;
    for (const QString &row : expected)
        cells << row.section("||,", 1, 1);
    QCOMPARE(columns.at(0), "S||," + cells.join("||."));
    QCOMPARE(columns.at(1), "T||," + QStringList(QVector<QString>(customers, "0.33").toList()).join("||."));
}

void tst_reports::locatedRecordIsCurrent_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("located");
    QTest::addColumn<int>("current");
    // 27: a page of 15 from offset 15 holds the records 16 to 30; 28 loads every record.
    QTest::newRow("27 on the page") << 27 << "20" << 20;
    // Record 5 is outside the page, so the first record of the page, 16, becomes current.
    QTest::newRow("27 not on the page") << 27 << "5" << 16;
    // Customer 44 has neither orders nor payments, so its debt is 0 and the form's condition drops
    // its row. It still becomes current, because the record is looked for among those loaded and
    // not among the rows sent.
    QTest::newRow("28 among the rows") << 28 << "44" << 44;
    QTest::newRow("28 no such record") << 28 << "999" << 1;
}

void tst_reports::locatedRecordIsCurrent()
{
    QFETCH(int, code);
    QFETCH(QString, located);
    QFETCH(int, current);
    // The 100 item names the record to stand on and does not narrow the list: the page from offset
    // 15 still begins with record 16.
    const QString filter = "100||," + located + "||.x";
    // The handlers are called directly, not through a packet, because the check needs the batch's
    // current record after the handler is done.
    const QPair<QString, int> result =
        code == 27 ? onProject(&ResultReports::LoadListResult, 27,
                               {"3", "11", "3||.0||:3||.1", "f0||:f1||:Orders||:Paid||:Debt", filter, "15||,15", "", "",
                                "", ""})
                   : onProject(&ResultReports::LoadListResultPC, 28,
                               {"3", "11", "3||.0||:3||.1", "", "f0||:f1||:Orders||:Paid||:Debt", filter, "", "", "",
                                "", ""});
    QCOMPARE(result.first.split(F).size(), 7);
    QCOMPARE(result.second, current);
}

void tst_reports::noRecordPasses_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("reply");
    // An id list naming a customer that does not exist, so the filter itself is valid and nothing
    // passes it.
    const QString nobody = "102||,999||.";
    const QString names = "f0||:Name||:Orders||:Paid||:Debt";
    QTest::newRow("27: the empty report")
        << 27 << QStringList{"3", "11", "3||.0||:3||.1", names, nobody, "15||,0", "", "0:0", "", ""}.join(F)
        << "0||;0||;0||;||;||;";
    // Unlike 27, which answers with zeros and empty parts, 28 still reports all 45 records and
    // page 1, and writes its totals as zeros: 0 for the ids, 0.00 for each result column and 0.00
    // for Debt.
    QTest::newRow("28: no rows, zero totals")
        << 28 << QStringList{"3", "11", "3||.0||:3||.1", "", names, nobody, "", "", "0:0", "", ""}.join(F)
        << QString::number(customers) + "||;0||;1||;||;0||;0.00,0.00||;0.00";
    const QString columns = "Id||,3||+0||:Name||,3||+1";
    QTest::newRow("29: every column without cells")
        << 29 << QStringList{"11", columns, "O,P,D", "Id||:Name||:Orders||:Paid||:Debt", nobody, "", "", ""}.join(F)
        << "Name||,||:O||,||:P||,||:D||,";
    QTest::newRow("33: every column without cells")
        << 33 << QStringList{"11", columns, "O,P,D", "Id||:Name||:Orders||:Paid||:Debt", nobody, "", "", "", ""}.join(F)
        << "Name||,||:O||,||:P||,||:D||,";
}

void tst_reports::noRecordPasses()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    QFETCH(QString, reply);
    const Packet answer = request(code, payload);
    QCOMPARE(int(answer.header.code), code);
    QCOMPARE(QString::fromUtf8(answer.payload), reply);
}

void tst_reports::slowPostConditionReportIsLogged_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<bool>("logged");
    // The two rows enclose the limit: a report is logged when it takes more than 50 ms, and
    // exactly 50 is not enough.
    QTest::newRow("50 ms") << 50 << false;
    QTest::newRow("51 ms") << 51 << true;
}

void tst_reports::slowPostConditionReportIsLogged()
{
    QFETCH(int, elapsed);
    QFETCH(bool, logged);
    QFile log(QDir(m_dir.path()).filePath("Reports.log"));
    // The log is shared by the tests, so its size is noted first and just the bytes added after it
    // are read. The file may not exist yet.
    const qint64 before = log.exists() ? log.size() : 0;
    // The report reads the clock when it starts and when its rows are done.
    static qint64 now = 0;
    // Every reading moves the clock on by elapsed, so the two readings of a report lie exactly
    // that far apart. now is static, so the clock goes on from its last value in the second data
    // row.
    OperationTimer::setTestClock([elapsed] { return now += elapsed; });
    const QString reply = text(28, QStringList{"3", "11", "3||.0", "", "f0||:Orders||:Paid||:Debt", "", "", "", "", "",
                                               ""}
                                       .join(F));
    OperationTimer::setTestClock({});
    QCOMPARE(reply.split(F).size(), 7);
    QString added;
    if (log.open(QIODevice::ReadOnly)) {
        log.seek(before);
        added = QString::fromUtf8(log.readAll());
    }
    QCOMPARE(added.contains(QStringLiteral("  LoadListResult %1\r\n").arg(elapsed)), logged);
    // The line above looks for the exact duration. This one makes sure that a fast report leaves
    // no entry at all, whatever its duration.
    QVERIFY(!added.contains("LoadListResult") || logged);
}

void tst_reports::oversizedReportsRefused()
{
    // Chunks of 16 bytes: a packet holds about 512 KiB compressed, less than
    // the 900 000 characters of noise in the names.
    QTemporaryDir dir;
    QVERIFY(writeProject(dir.path(), 16, true));
    // Declared after dir, so it is destroyed first and the server is gone before its directory is
    // removed.
    ServingRun run(dir.path(), QStringLiteral("Reports"), true);
    run.installEngine();
    QVERIFY(run.start());
    run.setStatementTemplates();
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    Packet reply;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(client->login(ClientSession::loginJson("u", "p", "6.1"), 1, &reply, TestWaits::answerMs));
    quint8 number = 1;
    // Does what request() does, for this server's client and with a count of its own, since the
    // shared session belongs to the other server.
    const auto ask = [&](int code, const QStringList &fields) {
        Wire::Header h;
        h.code = qint8(code);
        h.number = ++number;
        h.clientId = client->clientId();
        Packet answer;
        if (!client->send(h, fields.join(F).toUtf8()) ||
            !client->next(&answer, TestWaits::answerMs, [&](const Packet &p) { return p.header.number == number && p.header.code != 110; }))
            answer.header.code = 0;
        return answer;
    };
    const QString names = "f0||:Name||:Orders||:Paid||:Debt";
    const Packet page = ask(27, {"3", "11", "3||.0||:3||.1", names, "", "", "", "", "", ""});
    QCOMPARE(int(page.header.code), 27);
    // The refusal comes under the request's own code with a plain text as the whole payload, so
    // the client gets an answer instead of silence.
    QCOMPARE(page.payload, QByteArray("The reply is too large to send"));
    const Packet kept = ask(28, {"3", "11", "3||.0||:3||.1", "", names, "", "", "", "", "", ""});
    QCOMPARE(int(kept.header.code), 28);
    QCOMPARE(kept.payload, QByteArray("The reply is too large to send"));
    // A small page of the same report goes out.
    const Packet small = ask(27, {"3", "11", "3||.0||:3||.1", names, "", "2||,0", "", "", "", ""});
    QVERIFY(small.payload.startsWith("45||;45||;1||;1||,Customer 01"));
    // Pages of 20 rows fit one by one, two of them in one batch do not.
    const QStringList first{"3", "11", "3||.0||:3||.1", names, "", "20||,0", "", "", "", ""};
    // Differs from the first request in its offset alone, and so asks for customers 21 to 40.
    QStringList second = first;
    second[5] = "20||,20";
    QVERIFY(ask(27, first).payload.startsWith("45||;45||;1||;1||,"));
    QVERIFY(ask(27, second).payload.startsWith("45||;45||;2||;21||,"));
    // Requests of one batch are joined by "|||". With 90 equally likely characters a name needs
    // about 6.5 bits a character: 20 names take some 325 KB, which fits, while 40 take about 650
    // KB, above the 512 KiB of a packet.
    const Packet both = ask(27, {first.join(F) + "|||" + second.join(F)});
    QCOMPARE(int(both.header.code), 27);
    QCOMPARE(both.payload, QByteArray("The reply is too large to send"));
}

namespace {

// Test-only SQL function: sleeps a tenth of a millisecond per call.
void tickFunction(sqlite3_context *context, int, sqlite3_value **)
{
    QThread::usleep(100);
    // Returning 1 makes the sum over the calls positive, so the view's condition holds and no
    // customer is lost from it.
    sqlite3_result_int(context, 1);
}

} // namespace

void tst_reports::cutOffReportGivesTheNotice_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("payload");
    const QString names = "f0||:Name||:Orders||:Paid||:Debt";
    const QString columns = "Id||,3||+0||:Name||,3||+1";
    // Every record matches: the count, the page and the sums are all cut off.
    const QString matches;
    QTest::newRow("27: the count")
        << 27 << QStringList{"3", "11", "3||.0||:3||.1", names, matches, "15||,0", "", "0:0", "", ""}.join(F);
    QTest::newRow("29: the export")
        << 29 << QStringList{"11", columns, "O,P,D", "Id||:Name||:Orders||:Paid||:Debt", matches, "", "", ""}.join(F);
    QTest::newRow("33: the export with post-conditions")
        << 33 << QStringList{"11", columns, "O,P,D", "Id||:Name||:Orders||:Paid||:Debt", matches, "", "", "", ""}.join(F);
}

void tst_reports::cutOffReportGivesTheNotice()
{
    QFETCH(int, code);
    QFETCH(QString, payload);
    // Customers read through a view whose every statement takes minutes; the
    // view lives on the project's connection only.
    bool viewMade = false;
    // SQLite looks in the temp schema before main, so the report's unqualified t3 finds the view,
    // while the view itself names main.t3 to avoid referring to itself. The function is not
    // declared deterministic and is called for each of the 3 000 000 steps: at 0.1 ms each, at
    // least 300 seconds a statement.
    QMetaObject::invokeMethod(m_run->manager, [&] {
        sqlite3_create_function(OperationTimer::connectionOf(m_run->manager->database()), "kivo_tick", 0, SQLITE_UTF8,
                                nullptr, &tickFunction, nullptr, nullptr);
        viewMade = QSqlQuery(m_run->manager->database())
                       .exec("CREATE TEMP VIEW t3 AS SELECT * FROM main.t3 WHERE (WITH RECURSIVE c(x) AS (SELECT 1 "
                             "UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) SELECT SUM(kivo_tick()) FROM c) > 0");
    }, Qt::BlockingQueuedConnection);
    QVERIFY(viewMade);
    const Packet answer = request(code, payload);
    // The view is dropped before the checks, since a failed one would leave it in place and stall
    // the tests that follow. The blocking call also waits until the project's thread is done with
    // the request that was cut off.
    QMetaObject::invokeMethod(m_run->manager, [&] {
        QSqlQuery(m_run->manager->database()).exec("DROP VIEW temp.t3");
    }, Qt::BlockingQueuedConnection);
    QCOMPARE(int(answer.header.code), 3);
    QCOMPARE(QString::fromUtf8(answer.payload), QStringLiteral("18||;Allowed operation time exceeded (code %1)").arg(code));
    // No result follows: a batch (27) ends with its empty element, as a list cut off does.
    Packet late;
    // Code 27 gets the full waiting time because its closing element has to come. For the exports
    // silence is expected, so a short wait of 300 ms is enough.
    const bool more =
        m_client->next(&late, code == 27 ? TestWaits::answerMs : 300,
                       [this](const Packet &p) { return p.header.number == m_number && p.header.code != 110; });
    if (code == 27) {
        QVERIFY(more);
        QCOMPARE(int(late.header.code), 27);
        QCOMPARE(late.payload, QByteArray());
    } else {
        QVERIFY(!more);
    }
}

// Supplies main() with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in a .cpp; slots defined after this point work as well, since the
// class has already declared them.
QTEST_GUILESS_MAIN(tst_reports)
#include "tst_reports.moc"

void tst_reports::demoSumsOfALinkObject()
{
    // The demo's form 2 lists customers; its column "Ordered" sums the
    // quantities of the customer-product links (object 20, table t3_7)
    // under conditions on the link, on the linked product and, for the
    // date report, on the linked customer's date.
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    // The demo's own rights: admin opens form 2.
    ServingRun run(app.path(), QStringLiteral("Demo"), true);
    run.installEngine();
    QVERIFY(run.start());
    run.setStatementTemplates();
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("admin", "admin", "6.1"), 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    // Reads the demo's tables through the server's own connection. A Qt database connection may be
    // used only on the thread that made it, so the query is posted there and waited for.
    auto query = [&](const QString &sql) {
        QStringList out;
        // The project's thread holds its database.
        QMetaObject::invokeMethod(run.manager, [&] { out = queryRows(run.manager->database(), sql); },
                                  Qt::BlockingQueuedConnection);
        return out;
    };
    // The client names the columns as the form does.
    QStringList names{"f0", "f1"};
    QMetaObject::invokeMethod(run.manager, [&] {
        // The cast gives null when form 2 is missing or of another kind. Both loops then run over
        // empty lists, and the check on the names below reports it. A column without a name is
        // entered as "-", so the positions still match the form.
        const auto *form = dynamic_cast<const omFormRes *>(run.manager->formById(2));
        for (const omFormResResField *rf : form ? form->resFields : QList<omFormResResField *>())
            names << (rf->fullName().isEmpty() ? QStringLiteral("-") : rf->fullName());
        for (const omFormResPostCalc *pc : form ? form->postCalcs : QList<omFormResPostCalc *>())
            names << (pc->fullName().isEmpty() ? QStringLiteral("-") : pc->fullName());
    }, Qt::BlockingQueuedConnection);
    QVERIFY2(names.contains("Q.Ordered") && names.contains("Q.Total"), qPrintable(names.join(",")));

    // Customers of the first ten days have a date before the report's.
    const QString day = query("SELECT MIN(f5) + 11 FROM t3").value(0);
    // Counts positive quantities of products other than the one named in the condition, and only
    // for customers dated before the report's day. The same customer condition is applied to the
    // record itself through f0.
    const QString lines = QStringLiteral("SELECT SUM(l.f3) s FROM t3_7 l WHERE l.f2 = c.f0 AND %1 AND "
                                         "l.f2 IN (SELECT f0 FROM t3 WHERE f5 < %2)")
                              .arg("l.f3 > 0 AND l.f1 IN (SELECT f0 FROM t7 WHERE f1 != 'Промо')", day);
    // Negative quantities, without any condition on product or date. Their sum is below zero and
    // is subtracted, so it raises the result: 5 ordered and -2 returned give 7.
    const QString returned = "SELECT SUM(l.f3) s FROM t3_7 l WHERE l.f2 = c.f0 AND l.f3 < 0";
    const QString ordered = QStringLiteral("IFNULL((%1), 0) - IFNULL((%2), 0)").arg(lines, returned);
    const QString cell = QStringLiteral("CASE WHEN (%1) IS NULL AND (%2) IS NULL THEN '' ELSE printf('%.2f', %3) END")
                             .arg(lines, returned, ordered);
    // Total leaves out a zero, while the cell above is empty only when neither sum has a row. The
    // two columns therefore need separate expressions.
    const QString total = QStringLiteral("CASE WHEN %1 = 0 THEN '' ELSE printf('%.2f', %1) END").arg(ordered);
    QStringList expected = query(QStringLiteral("SELECT c.f0, c.f1, %1, %2 FROM t3 c").arg(cell, total));
    QCOMPARE(expected.size(), 20);
    const QStringList sums = query(QStringLiteral("SELECT printf('%.2f', SUM(%1)) FROM t3 c").arg(ordered));
    // Some customers are summed and some are not: the conditions bite.
    QVERIFY(query(QStringLiteral("SELECT COUNT(*) FROM t3 c WHERE %1 != 0").arg(ordered)).value(0).toInt() >= 5);
    QVERIFY(query(QStringLiteral("SELECT COUNT(*) FROM t3 c WHERE %1 = 0").arg(ordered)).value(0).toInt() >= 5);

    Wire::Header h;
    h.code = 27;
    h.number = 2;
    h.clientId = client->clientId();
    const QString payload =
        QStringList{"3", "2", "3||.0||:3||.1", names.join("||:"), "", "", "", "", day, ""}.join(F);
    QVERIFY(client->send(h, payload.toUtf8()));
    QVERIFY(client->next(&reply, TestWaits::answerMs, [](const Packet &p) { return p.header.number == 2 && p.header.code != 110; }));
    const QString answer = QString::fromUtf8(reply.payload);
    QCOMPARE(int(reply.header.code), 27);
    const QStringList parts = answer.split(F);
    QVERIFY2(parts.size() == 7, qPrintable(answer));
    QCOMPARE(parts.at(0), QStringLiteral("20"));
    QCOMPARE(parts.at(1), QStringLiteral("20"));
    QStringList got = parts.at(3).split("||:");
    // Neither the request nor the SQL asks for an order, so both lists are sorted as text before
    // they are compared.
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
    // Total repeats the one sum of the row, so the totals of both columns must be the same figure.
    QCOMPARE(parts.at(5), sums.value(0));
    QCOMPARE(parts.at(6), sums.value(0));
    QVERIFY(run.stop());
}

// The second column says whether the formula can be worked in numbers: bracketed names and
// unsigned literals joined by the four operators, with no spaces. Groups, functions, signed
// literals and unknown names are turned down and left to the text path.
void tst_reports::finalFormulasInNumbersMatchTheText_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("inNumbers");
    QTest::newRow("difference") << "[A]-[B]" << true;
    QTest::newRow("sum of a product") << "[A]+[B]*[C]" << true;
    QTest::newRow("product first") << "[B]*[C]-[A]" << true;
    QTest::newRow("quotient and literal") << "[A]/[B]*[C]-[C]/2" << true;
    QTest::newRow("share") << "[A]*0.15+[B]" << true;
    QTest::newRow("chain") << "[A]-[B]-[C]+[A]" << true;
    QTest::newRow("alone") << "[A]" << true;
    QTest::newRow("spaces") << "[A] - [B]" << false;
    QTest::newRow("group") << "([A]-[B])*2" << false;
    QTest::newRow("function") << "ABS([A])" << false;
    QTest::newRow("signed literal") << "[A]*-2" << false;
    QTest::newRow("unknown name") << "[A]-[D]" << false;
}

// The numbers must give what the text path gives (every operand written with
// its decimals, the text evaluated, read back and written again), byte for
// byte, in whatever locale the test runs.
void tst_reports::finalFormulasInNumbersMatchTheText()
{
    QFETCH(QString, formula);
    QFETCH(bool, inNumbers);
    usefulFunctions functions;
    functions.dateFormat = QStringLiteral("dd.MM.yyyy");
    const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    PostCalcFormula numeric;
    // compile() returns false for a formula it can't take. That is the expected result for half of
    // the rows' syntax, and there is nothing further to compare then.
    QCOMPARE(numeric.compile(formula, names, functions.dateFormat), inNumbers);
    if (!inNumbers)
        return;
    // A date format that an operator splits leaves dates inside the text.
    QVERIFY(!PostCalcFormula().compile(formula, names, QStringLiteral("dd/MM/yyyy")));

    // Halves at every decimal, signs, zeros of both signs, large and tiny values.
    QVector<double> samples{0,      -0.0,     1,          -1,        0.125,      2.5,     -2.5,    0.005,
                            1.005,  -1.005,   877.5,      6238.25,   -877.5,     1e-12,   -1e-12,  0.1,
                            0.7,    1234.5678, 8999999.5, 9e6,       -9.5e6,     1e15,    123456789.125, 3};
    quint32 seed = 12345;
    // Adds 120 values to the 24 above: multiples of 1/8 between -125000 and 125000, and
    // thousandths from 0 to 0.996. The remainder is converted to double before the subtraction, so
    // it can go below zero.
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        samples << (double(seed % 2000001) - 1000000) / 8.0 << (double(seed % 997) / 1000.0);
    }
    const auto fixed = [](double v, int d) { return QString::number(v, 'f', d); };
    int worked = 0;
    int rows = 0;
    // dec is the number of decimals an operand and the final cell are written with, decimals the
    // precision the formula is evaluated to. Each dec is tried with itself and with 9, the
    // precision at which final totals are added.
    for (const int dec : {0, 2, 3, 9}) {
        for (const int decimals : {dec, 9}) {
            for (int i = 0; i < samples.size(); ++i) {
                // Seven and thirteen share no factor with the 144 samples, so each sample takes
                // each of the three places once instead of a few combinations coming round again.
                const QVector<double> values{samples.at(i), samples.at((i * 7 + 3) % samples.size()),
                                             samples.at((i * 13 + 5) % samples.size())};
                QString text = formula;
                for (int k = 0; k < names.size(); ++k)
                    text.replace(QLatin1Char('[') + names.at(k) + QLatin1Char(']'), fixed(values.at(k), dec));
                // The reference path. With [A]-[B], values 2.5 and 1 and two decimals, the text is
                // "2.50-1.00"; its result 1.5 is read back and written as "1.50". A result of zero
                // stands for an empty cell.
                QString expected = functions.evaluate(text, decimals, nullptr);
                if (expected == QLatin1String("0"))
                    expected.clear();
                if (!expected.isEmpty()) {
                    const double v = expected.toDouble();
                    expected = v != 0 ? fixed(v, dec) : QString();
                }
                double v = 0;
                const PostCalcFormula::Outcome outcome = numeric.evaluate(values, dec, decimals, &v);
                ++rows;
                // Unknown means that the numeric path declines these operands and leaves them to
                // the text, so there is no value to compare. worked counts the others, so that a
                // path that declined everything could not pass.
                if (outcome == PostCalcFormula::Unknown)
                    continue;
                ++worked;
                const QString got = outcome == PostCalcFormula::Empty || v == 0 ? QString() : fixed(v, dec);
                QVERIFY2(got == expected, qPrintable(QStringLiteral("%1 with %2 decimals (%3): %4, the text gives %5")
                                                         .arg(text).arg(dec).arg(decimals).arg(got, expected)));
            }
        }
    }
    // Ordinary amounts are worked in numbers, not handed to the text path.
    double v = 0;
    QVERIFY(numeric.evaluate({877.5, 12.25, 3}, 2, 2, &v) != PostCalcFormula::Unknown);
    QVERIFY2(worked > 0, qPrintable(QStringLiteral("none of %1").arg(rows)));

    // Reading back a value written in fixed notation, without the text.
    for (const double value : qAsConst(samples)) {
        for (int d = 0; d <= 9; ++d) {
            double r = 0;
            // rounded() returns false when it can't vouch for the value. When it succeeds, it must
            // match writing and reading back.
            if (PostCalcFormula::rounded(value, d, &r))
                QCOMPARE(r, fixed(value, d).toDouble());
        }
    }
}

void tst_reports::linkValuesOfEveryStorageClass()
{
    // A link value reaches the record whose id it writes: 7, 7.0, '7' and
    // the blob '7' reach customer 7; '07', ' 7', '7.0', 7.5, 'x' and NULL
    // reach nobody.
    QCOMPARE(scalar("SELECT typeof(f1) FROM t9 WHERE f2 = 2"), QString("real"));
    QCOMPARE(scalar("SELECT typeof(f1) FROM t9 WHERE f2 = 4"), QString("text"));
    const QStringList parts =
        text(27, QStringList{"3", "16", "3||.0", "f0||:Refunds||:Twice", "", "5||,5", "", "", "", ""}.join(F)).split(F);
    QCOMPARE(parts.size(), 7);
    // Five rows from offset 5 are customers 6 to 10. Customer 7 gets 1 + 2 + 4 + 512 = 519, one
    // power of two for each accepted form; 8, 16, 32, 64 and 128 would show up if another text or
    // number had matched.
    QCOMPARE(parts.at(3), QString("6||,||,||:7||,519.00||,1038.00||:8||,||,||:9||,||,||:10||,||,"));
    // 519 plus the 1024 of customer 12, who is not on the page: totals cover the whole list. Twice
    // doubles it to 3086.
    QCOMPARE(parts.at(5), QString("1543.00"));
    QCOMPARE(parts.at(6), QString("3086.00"));

    const Packet exported =
        request(29, QStringList{"16", "Id||,3||+0", "R,T", "Id||:Refunds||:Twice", "", "", "", ""}.join(F));
    QCOMPARE(int(exported.header.code), 29);
    const QStringList columns = QString::fromUtf8(exported.payload).split("||:");
    QCOMPARE(columns.size(), 2);
    QVERIFY(columns.at(0).startsWith("R||,"));
    // Skips the four characters of "R||,". The cells then follow the ids from 1, so index 6 is
    // customer 7 and index 11 customer 12.
    const QStringList refunds = columns.at(0).mid(4).split("||.");
    QCOMPARE(refunds.size(), customers);
    QCOMPARE(refunds.at(6), QString("519.00"));
    QCOMPARE(refunds.at(11), QString("1024.00"));
    // The pattern matches any text that is not empty, so exactly two customers have a refund.
    QCOMPARE(refunds.filter(QRegularExpression(".")).size(), 2);
}

namespace {

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
// Copying with memcpy avoids reading a double through a pointer of another type.
quint64 bitsOf(double v)
{
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// What a cell reads as: Qt's C-locale reading, 0 for a text it refuses.
double qtReading(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace

void tst_reports::cellTextsReadAsQtReadsThem_data()
{
    QTest::addColumn<QString>("text");
    // Mixes plain amounts with what a reader of digits may get wrong: signs, spaces, a missing
    // digit on either side of the point, exponents, a decimal comma, and 9007199254740993, which
    // is 2^53 + 1 and has no double of its own.
    const char *const texts[] = {"", "0", "-0", "-0.00", "12.50", "-123.45", "0.1", "0.3", "007", ".5", "-.5",
                                 "1.", "5e3", " 7", "7 ", "+7", "1,5", "abc", "-", ".", "1.2.3", "--1", "1-",
                                 "999999999999999", "1234567890123456", "0.000000000000001", "123456789.123456",
                                 "9007199254740993", "0.30000000000000004", "inf", "nan", "\u0661"};
    for (const char *t : texts)
        QTest::newRow(t[0] ? t : "empty") << QString::fromUtf8(t);
}

void tst_reports::cellTextsReadAsQtReadsThem()
{
    QFETCH(QString, text);
    // The expected value comes from Qt at run time and not from a table, so the test states
    // agreement with Qt, including 0 for texts it refuses.
    QCOMPARE(bitsOf(ReportCell::number(text)), bitsOf(qtReading(text)));
}

void tst_reports::writtenCellsReadBackAsQtReadsThem()
{
    // The cells are written as Qt writes them and read back as Qt reads
    // them: fixed notation at every number of decimals, of halves at each
    // place, thirds, large and tiny values of both signs.
    const double edges[] = {0.0, -0.0, 0.5, -0.5, 0.004, -0.004, 0.005, -0.005, 4503599627370495.5,
                            9007199254740992.0, 9.2e18, 9.3e18, -9.3e18, 1e300, 1e-300, 5e-324};
    // Goes one past 15 on purpose: more than 15 decimals are cut to 15, so 16 must give the same
    // text.
    for (int decimals = 0; decimals <= 16; ++decimals) {
        // Some of these sit at limits of the number formats: 4503599627370495.5 is the largest
        // double ending in one half, 9.2e18 and 9.3e18 lie on either side of the 64-bit integer
        // limit, and 5e-324 is the smallest positive double.
        for (double v : edges) {
            QCOMPARE(ReportCell::fixed(v, decimals), QString::number(v, 'f', qMin(decimals, 15)));
        }
        for (int i = -1500; i <= 1500; ++i) {
            // The last factor takes i = 1500 up to about 2^53, where doubles stop having
            // fractions. The steps of 0.005 are mostly not exact in binary, so a value that looks
            // like a half may lie just above or below it.
            for (const double v : {i * 0.25, i * 0.125, i * 0.005, i / 3.0, i * 1234567.891, i * 1e-7,
                                   i * 123456.0078125, i * 6004799503160.661}) {
                const QString written = ReportCell::fixed(v, decimals);
                if (written != QString::number(v, 'f', qMin(decimals, 15)))
                    QFAIL(qPrintable(QStringLiteral("%1 at %2: %3").arg(v, 0, 'g', 17).arg(decimals).arg(written)));
                // The written text is compared with Qt's reading of it and not with v, since
                // rounding to the given decimals has already changed the value.
                if (bitsOf(ReportCell::number(written)) != bitsOf(qtReading(written)))
                    QFAIL(qPrintable(written));
            }
        }
    }
}

void tst_reports::exportColumnsInUtf8()
{
    // Id, a list column, an auxiliary one, then two calculated columns.
    const ReportTable rows{{"7", QString::fromUtf8("M\u00fcller"), "a", "12.50", ""},
                           {"9", QString::fromUtf8("\u6771\u4eac \U0001F600"), "b", "", "3.00"},
                           {"11", "", "c", "0.25", "-1.00"}};
    const QStringList listNames{"Id", QString::fromUtf8("Gr\u00f6\u00dfe"), "Aux"};
    // Id is absent because its index, 0, is passed as the id column, and Aux because it is listed
    // as auxiliary. Empty cells keep their place between separators, so the third row still lines
    // up in every column.
    const QString expected = QString::fromUtf8("Gr\u00f6\u00dfe||,M\u00fcller||.\u6771\u4eac \U0001F600||.||:"
                                               "Orders||,12.50||.||.0.25||:Paid||,||.3.00||.-1.00");
    // Compared as bytes, since the export is built in UTF-8. The emoji takes two units in a
    // QString but four bytes here, which a conversion done unit by unit would get wrong.
    QCOMPARE(ReportReply::exportData(rows, listNames, 0, {"Aux"}, {"Orders", "Paid"}), expected.toUtf8());
    // No row: every column keeps its name.
    QCOMPARE(ReportReply::exportData({}, listNames, 0, {"Aux"}, {"Orders", "Paid"}),
             QString::fromUtf8("Gr\u00f6\u00dfe||,||:Orders||,||:Paid||,").toUtf8());
}

void tst_reports::integerCellsWrittenAsQtWritesThem()
{
    const QString name = QStringLiteral("integer cells");
    {
        // The inner block ends the life of the statement and of the connection object before
        // removeDatabase() below; Qt complains when a connection is removed while something still
        // refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(db.open());
        const QVector<qint64> values{std::numeric_limits<qint64>::min(), -1000000, -10, -1, 0, 1, 9, 10,
                                     1234567890123, std::numeric_limits<qint64>::max()};
        QStringList columns;
        // SQLite reads 9223372036854775808 as a real because it exceeds the largest integer, so
        // writing the minimum as a plain literal would not give an integer cell. Subtracting 1
        // from -9223372036854775807 does.
        for (qint64 v : values)
            columns << (v == std::numeric_limits<qint64>::min() ? QStringLiteral("(-9223372036854775807 - 1)")
                                                                : QString::number(v));
        RawStatement q(db, SqlText(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))));
        QVERIFY(q.next());
        // All values stand in one row, and column c holds values.at(c).
        for (int c = 0; c < values.size(); ++c)
            QCOMPARE(q.text(c), QString::number(values.at(c)));
    }
    QSqlDatabase::removeDatabase(name);
}
