/*
 * Exercises the logger's two outputs, plain text logs and an SQLite action log, by writing through
 * Logger and reading the result back another way: raw bytes for the text, a separate database
 * connection for most table checks. The SQLite driver is registered and the settings directory
 * pointed at one temporary directory before the first test. Every test and data row shares that
 * directory, so its files are deleted before each of them. Where a database must be examined after
 * closing, the Logger lives in an inner block or is closed explicitly first.
 */
#include "KSqlite.h"
#include "Logger.h"
#include "Settings.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

namespace {

// Matches one line already cut at its line feed, so the carriage return must still be there. The
// stamp takes 18 characters and two spaces follow it; capture 1 is the text after them.
const QRegularExpression linePattern(QStringLiteral("^\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  (.*)\r$"));

// A file that cannot be opened reads as empty, so callers notice a missing log only through their
// own checks on the bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Runs statements on a database file through a connection of its own.
QList<QStringList> sql(const QString &path, const QStringList &statements)
{
    // Rows of all the statements are gathered in one list, in order. NULL turns into an empty
    // string here, so tests that must tell the two apart select "IS NULL" instead.
    QList<QStringList> rows;
    // A fresh name for each call keeps this connection apart from the logger's own, which may be
    // open on the same file.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner block destroys the query and the connection object before removeDatabase()
        // runs; Qt warns that the connection is still in use if either is alive then.
        QSqlDatabase db = QSqlDatabase::addDatabase(KSqlite::driverName, name);
        db.setDatabaseName(path);
        if (!db.open())
            qWarning() << db.lastError().text();
        QSqlQuery query(db);
        for (const QString &statement : statements) {
            // A failed statement only warns and yields no rows, so the failure surfaces in the
            // caller's comparison.
            if (!query.exec(statement))
                qWarning() << statement << query.lastError().text();
            while (query.next()) {
                QStringList row;
                for (int i = 0; i < query.record().count(); ++i)
                    row << query.value(i).toString();
                rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QStringList columns(const QString &path)
{
    QStringList names;
    // Each row of table_info is one column of the table, and its second value is the column's
    // name.
    for (const QStringList &row : sql(path, {QStringLiteral("PRAGMA table_info(log)")}))
        names << row.value(1);
    return names;
}

// The order counts, as the lists are compared element by element. A migrated table must match too:
// its three old columns come first and the added ones follow in this order.
const QStringList allColumns{"f0", "date1", "time1", "action", "obj", "recKey", "device",
                             "user", "address", "doc", "timeout"};

} // namespace

class tst_logger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void textLogLine();
    void textLogSizeRule_data();
    void textLogSizeRule();
    void textLogThreadsNeverInterleave();
    void textLogKeepsGenerations();
    void textLogLinesPerAddress();

    void newActionLogHasAllColumns();
    void actionLogWritesAheadWithNormalSync();
    void actionLogWalMadeAtOpen();
    void oldActionLogIsMigrated();
    void entriesAndDayRanges();
    void entriesAcrossReopenAndTransactions();
    void waitingDeparturesReachTheFile_data();
    void waitingDeparturesReachTheFile();
    void unopenableActionLog();
    void clientTextsCappedAndEscaped();
    void separatorsInValuesKeepTheirRow_data();
    void separatorsInValuesKeepTheirRow();

private:
    // The directory and what is in it are removed when the test object is destroyed.
    QTemporaryDir m_app;
};

void tst_logger::initTestCase()
{
    QVERIFY(m_app.isValid());
    // Must come before any connection is added, since sql() asks for the driver by this name.
    KSqlite::registerDriver();
    Settings::setDirectory(m_app.path());
}

// Qt Test calls this before every test function and again before every data row. Only plain files
// go; a subdirectory made by a test stays.
void tst_logger::init()
{
    QDir dir(m_app.path());
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

void tst_logger::cleanupTestCase()
{
    Settings::setDirectory(QString());
}

void tst_logger::textLogLine()
{
    // Taken before the write. It lends the stamp the year that the log line does not hold, and the
    // stamp must lie within 5 seconds of it.
    const QDateTime before = QDateTime::currentDateTime();
    Logger::writeToLog("Shop", QString::fromUtf8("Загрузка ✓"));
    const QByteArray bytes = readAll(m_app.filePath("Shop.log"));
    QVERIFY(bytes.endsWith("\r\n"));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    // Only the line feed is cut off, because the pattern needs the carriage return before it.
    const QString text = QString::fromUtf8(bytes.left(bytes.size() - 1));
    const auto match = linePattern.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QCOMPARE(match.captured(1), QString::fromUtf8("Загрузка ✓"));
    // The stamp is the local time: day, month, time with milliseconds.
    const QDateTime stamp = QDateTime::fromString(QString::number(before.date().year()) + text.left(18),
                                                  "yyyydd.MM HH:mm:ss:zzz");
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.msecsTo(before)) < 5000);
    // Separators are normalised first, so the check holds whichever kind the returned path uses.
    QCOMPARE(QDir::fromNativeSeparators(Logger::textLogPath("Shop")), m_app.filePath("Shop.log"));
}

// The limit itself still fits: 1048576 bytes (1024 * 1024) is appended to, 1048577 is moved aside.
void tst_logger::textLogSizeRule_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("startsAfresh");
    QTest::newRow("exactly 1 MiB appends") << qint64(1048576) << false;
    QTest::newRow("one byte more starts afresh") << qint64(1048577) << true;
    QTest::newRow("empty appends") << qint64(0) << false;
}

void tst_logger::textLogSizeRule()
{
    QFETCH(qint64, size);
    QFETCH(bool, startsAfresh);
    const QString path = m_app.filePath("Big.log");
    // A previous generation is laid down beside the live log, so the test sees both that starting
    // afresh replaces it and that appending leaves it alone.
    for (const auto &content : {std::make_pair(path, QByteArray(int(size), 'x')),
                                std::make_pair(path + ".1", QByteArray("older"))}) {
        QFile file(content.first);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.second);
    }
    Logger::writeToLog("Big", "next line");
    const QByteArray bytes = readAll(path);
    // The part written by this call: the whole file after a fresh start, otherwise what follows
    // the first size bytes.
    const QByteArray tail = bytes.mid(startsAfresh ? 0 : int(size));
    QVERIFY(linePattern.match(QString::fromUtf8(tail.chopped(1))).hasMatch());
    QVERIFY(tail.endsWith("  next line\r\n"));
    QCOMPARE(tail.count('\n'), 1);
    if (!startsAfresh)
        QCOMPARE(bytes.left(int(size)), QByteArray(int(size), 'x'));
    // The full file is kept as the previous one, replacing an older one.
    QCOMPARE(readAll(path + ".1"), startsAfresh ? QByteArray(int(size), 'x') : QByteArray("older"));
}

// Eight threads write 400 lines each to one log. Every line must come out whole, exactly once,
// with the filler that belongs to its thread and number.
void tst_logger::textLogThreadsNeverInterleave()
{
    constexpr int threads = 8;
    constexpr int lines = 400;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value, since the threads run after the loop variable
        // has moved on.
        workers << QThread::create([t] {
            for (int i = 0; i < lines; ++i) {
                // Lines of different lengths, so a torn write would show.
                Logger::writeToLog("Shared", QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(i % 50, QChar('a' + t))));
            }
        });
    }
    // Started in a second loop, once all the threads exist, so that their writes overlap as much
    // as possible.
    for (QThread *worker : workers)
        worker->start();
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        // A QThread may be deleted only after it has finished, which the wait above ensures.
        delete worker;
    }
    const QList<QByteArray> all = readAll(m_app.filePath("Shared.log")).split('\n');
    // 3200 lines ending in a line feed split into 3201 pieces, the last of them empty.
    QCOMPARE(all.size(), threads * lines + 1);
    QVERIFY(all.last().isEmpty());
    QSet<QString> seen;
    for (int n = 0; n < all.size() - 1; ++n) {
        const auto match = linePattern.match(QString::fromUtf8(all.at(n)));
        QVERIFY2(match.hasMatch(), all.at(n).constData());
        const QStringList parts = match.captured(1).split(' ');
        QCOMPARE(parts.size(), 5);
        const int t = parts.at(1).toInt();
        const int i = parts.at(3).toInt();
        QCOMPARE(parts.at(4), QString(i % 50, QChar('a' + t)));
        seen.insert(match.captured(1));
    }
    // Together with the line count, 3200 distinct texts show that no line was lost or written
    // twice.
    QCOMPARE(seen.size(), threads * lines);
}

// Runs two rounds more than there are generations, so the oldest files must have been dropped.
// With 3 generations the rounds write a to e, and e, d, c remain in .1, .2, .3.
void tst_logger::textLogKeepsGenerations()
{
    const QString path = m_app.filePath("Gen.log");
    // Each round fills the live log past its limit with the round's letter.
    for (int round = 0; round < Logger::textLogGenerations + 2; ++round) {
        {
            QFile file(path);
            // Truncating drops the short line left by the previous round, so each kept generation
            // holds one letter only and has exactly the limit plus one byte.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(int(Logger::textLogLimit) + 1, char('a' + round)));
        }
        Logger::writeToLog("Gen", QStringLiteral("round %1").arg(round));
        QVERIFY(readAll(path).endsWith(QStringLiteral("  round %1\r\n").arg(round).toUtf8()));
    }
    // The number of the last round. File i holds the letter of round last - i + 1: with 3
    // generations last is 4, so .1 has 'a' + 4 and .3 has 'a' + 2.
    const int last = Logger::textLogGenerations + 1;
    for (int i = 1; i <= Logger::textLogGenerations; ++i) {
        const QByteArray bytes = readAll(path + "." + QByteArray::number(i));
        QCOMPARE(bytes.size(), int(Logger::textLogLimit) + 1);
        QCOMPARE(bytes.at(0), char('a' + last - i + 1));
    }
    QVERIFY(!QFileInfo::exists(path + "." + QByteArray::number(Logger::textLogGenerations + 1)));
}

void tst_logger::textLogLinesPerAddress()
{
    const QString path = m_app.filePath("Peers.log");
    // 40 lines above the bound; with the 10 scoped ones further down, 50 lines of this address are
    // left out.
    const int flood = Logger::linesPerAddress + 40;
    for (int i = 0; i < flood; ++i) {
        Logger::writeToLog("Peers", QStringLiteral("flood %1").arg(i), QStringLiteral("10.0.0.1"));
        if (i % 20 == 0) {
            // The other address's lines, one in its own words, one through the scope.
            Logger::writeToLog("Peers", QStringLiteral("other %1").arg(i), QStringLiteral("10.0.0.2"));
            // Supplies the address for writes that name none. It ends with this block, so the "no
            // address" line below is written outside it and falls under no bound.
            const Logger::AddressScope scope(QStringLiteral("::ffff:10.0.0.3"));
            Logger::writeToLog("Peers", QStringLiteral("scoped %1").arg(i));
        }
        Logger::writeToLog("Peers", QStringLiteral("no address %1").arg(i));
    }
    // The flood through the scope counts for its address too.
    for (int i = 0; i < 10; ++i) {
        const Logger::AddressScope scope(QStringLiteral("10.0.0.1"));
        Logger::writeToLog("Peers", QStringLiteral("scoped flood %1").arg(i));
    }
    const QString text = QString::fromUtf8(readAll(path));
    QCOMPARE(text.count(QStringLiteral("  flood ")), Logger::linesPerAddress);
    QVERIFY(!text.contains(QStringLiteral("scoped flood")));
    // Lines written at every twentieth i, rounded up: a flood of 140 would give i = 0, 20 to 120,
    // which is 7, and (140 + 19) / 20 is 7.
    QCOMPARE(text.count(QStringLiteral("  other ")), (flood + 19) / 20);
    QCOMPARE(text.count(QStringLiteral("  scoped ")), (flood + 19) / 20);
    QCOMPARE(text.count(QStringLiteral("  no address ")), flood);
    // However many lines are dropped, the log gets a single notice about it while the window
    // lasts.
    QCOMPARE(text.count(QStringLiteral("left out")), 1);
    QVERIFY2(text.contains(QStringLiteral("more than %1 lines or %2 bytes a minute from 10.0.0.1")
                               .arg(Logger::linesPerAddress).arg(Logger::bytesPerAddress)),
             qPrintable(text.right(400)));
    // Long lines meet the byte bound first.
    const QString longLine(4000, QLatin1Char('w'));
    for (int i = 0; i < Logger::linesPerAddress; ++i)
        Logger::writeToLog("Long", longLine, QStringLiteral("10.0.0.4"));
    const QByteArray longText = readAll(m_app.filePath("Long.log"));
    // Each line costs its text plus 22 bytes: 18 for the stamp, 2 spaces and the CR LF. The
    // division keeps whole lines only, as a line that would pass the bound is not written.
    QCOMPARE(longText.count(longLine.toLatin1()), Logger::bytesPerAddress / (longLine.size() + 22));
    // The extra 200 bytes leave room for the notice that lines are left out.
    QVERIFY(longText.size() <= Logger::bytesPerAddress + 200);

    // Once its window has passed, the address's next line comes after the
    // count of those left out.
    Logger::setAddressWindowForTests(1);
    QTest::qWait(20);
    Logger::writeToLog("Peers", QStringLiteral("after the window"), QStringLiteral("10.0.0.1"));
    // Set back before the checks, because a failing check returns from the test at once and the
    // short window would stay for the tests after it.
    Logger::setAddressWindowForTests(0);
    // Dropping empty parts removes the one after the final CR LF, so the last element is the
    // newest line.
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    // The 40 lines over the bound and the 10 through the scope are counted together, and the count
    // stands just before the first line let through again.
    QVERIFY2(lines.at(lines.size() - 2).endsWith(QStringLiteral("  50 lines of 10.0.0.1 were left out")),
             qPrintable(lines.at(lines.size() - 2)));
    QVERIFY(lines.last().endsWith(QStringLiteral("  after the window")));
}

void tst_logger::newActionLogHasAllColumns()
{
    const QString path = m_app.filePath("new.log");
    Logger logger;
    QVERIFY(logger.open("P", path));
    QCOMPARE(columns(path), allColumns);
}

void tst_logger::actionLogWritesAheadWithNormalSync()
{
    const QString path = m_app.filePath("wal.log");
    Logger logger;
    QVERIFY(logger.open("P", path));
    logger.addClientEntry("dev", "user", "addr", 2);
    // The journal mode is the file's; the sync level the logger's connection's.
    QCOMPARE(sql(path, {QStringLiteral("PRAGMA journal_mode")}).value(0).value(0), QStringLiteral("wal"));
    // Asked on the logger's own connection, since SQLite keeps the sync level per connection and a
    // new one would report its own default.
    QSqlQuery query(logger.database());
    QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    QCOMPARE(query.value(0).toInt(), 1);   // NORMAL
    // Counted through another connection while the logger is still open, so the entry must already
    // be committed.
    QCOMPARE(sql(path, {QStringLiteral("SELECT COUNT(*) FROM log")}).value(0).value(0), QStringLiteral("1"));
}

void tst_logger::actionLogWalMadeAtOpen()
{
    // The first write after the opening makes the write-ahead file and syncs
    // its header: done at the opening, not inside the first client's login.
    const QString path = m_app.filePath("reopened.log");
    {
        Logger logger;
        QVERIFY(logger.open("P", path));
        logger.addClientEntry("dev", "user", "addr", 2);
    }
    // SQLite deletes the write-ahead file when the last connection closes. With it gone, the file
    // found below must come from the second opening, as no entry has been added by then.
    QVERIFY2(!QFileInfo::exists(path + "-wal"), "a clean close leaves no write-ahead file");
    Logger logger;
    QVERIFY(logger.open("P", path));
    // Its header (32 bytes) and at least one frame.
    QVERIFY2(QFileInfo(path + "-wal").size() > 32, qPrintable(QString::number(QFileInfo(path + "-wal").size())));
    logger.addClientEntry("dev", "user", "addr", 2);
    QCOMPARE(sql(path, {QStringLiteral("SELECT COUNT(*) FROM log")}).value(0).value(0), QStringLiteral("2"));
}

void tst_logger::oldActionLogIsMigrated()
{
    const QString path = m_app.filePath("old.log");
    // A table with only the first three columns and one row. The row must keep its values, and its
    // new timeout column must read 0 rather than NULL.
    sql(path, {"CREATE TABLE log (f0 INTEGER NOT NULL PRIMARY KEY, date1 INTEGER default 0, time1 TEXT)",
               "INSERT INTO log (date1, time1) VALUES (2460000, '10:15')"});
    {
        Logger logger;
        QVERIFY(logger.open("P", path));
        logger.closeDatabase();
    }
    QCOMPARE(columns(path), allColumns);
    // Kept from after the first opening; an unchanged table definition later proves that the
    // second one altered nothing.
    const QList<QStringList> schema = sql(path, {"SELECT sql FROM sqlite_master"});
    QCOMPARE(sql(path, {"SELECT f0, date1, time1, timeout FROM log"}),
             (QList<QStringList>{{"1", "2460000", "10:15", "0"}}));
    // A second open finds nothing to add.
    {
        Logger logger;
        QVERIFY(logger.open("P", path));
        logger.closeDatabase();
    }
    QCOMPARE(sql(path, {"SELECT sql FROM sqlite_master"}), schema);
    QCOMPARE(sql(path, {"SELECT count(*) FROM log"}), (QList<QStringList>{{"1"}}));
}

void tst_logger::entriesAndDayRanges()
{
    const QString path = m_app.filePath("entries.log");
    Logger logger;
    QVERIFY(logger.open("P", path));
    const qint64 today = QDate::currentDate().toJulianDay();
    logger.addClientEntry("[W] PC1", "anna", "192.168.1.5:5000", 2);
    // Quotes and Cyrillic letters must come back unchanged, and the address here has a bar in it,
    // which the day-range text also uses in its separators.
    logger.addEntry("[L] box", QString::fromUtf8("O'Brien \"Ж\""), "10.0.0.2|4000", 0, "12", "<list>", "doc.dotx", 4);

    QSignalSpy spy(&logger, &Logger::LogData);
    const QString data = logger.loadLog(today, today);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), data);
    // In the day-range text "||:" parts the rows and "||," the values within a row.
    const QStringList rows = data.split("||:");
    QCOMPARE(rows.size(), 2);
    const QString time = QTime::currentTime().toString("HH:mm");
    // Newest first; columns f0, date1, time1, action, device, user, obj, recKey, doc, address, timeout.
    const QStringList newest = rows.at(0).split("||,");
    QCOMPARE(newest.size(), 11);
    QCOMPARE(newest.mid(3), (QStringList{"0", "[L] box", QString::fromUtf8("O'Brien \"Ж\""), "12", "<list>",
                                         "doc.dotx", "10.0.0.2|4000", "4"}));
    const QStringList client = rows.at(1).split("||,");
    QCOMPARE(client.at(0), QString("1"));
    QCOMPARE(client.at(1), QString::number(today));
    // Any valid time will do, since the minute may change between the entry and the reading of the
    // clock.
    QVERIFY(client.at(2) == time || QTime::fromString(client.at(2), "HH:mm").isValid());
    QCOMPARE(client.mid(3), (QStringList{"2", "[W] PC1", "anna", "", "", "", "192.168.1.5:5000", "0"}));
    // The table holds NULL for what a client entry does not have, although the view shows those
    // values as empty strings.
    QCOMPARE(sql(path, {"SELECT obj IS NULL, recKey IS NULL, doc IS NULL, timeout FROM log WHERE f0 = 1"}),
             (QList<QStringList>{{"1", "1", "1", "0"}}));

    QCOMPARE(logger.loadLog(today + 1, today + 5), QString());
    // A range that ends before it starts gives an empty answer, not an error.
    QCOMPARE(logger.loadLog(today, today - 1), QString());
    // One signal per loadLog() call, also for the two that found nothing.
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(2).at(0).toString(), QString());
    logger.closeDatabase();
    QVERIFY(!QSqlDatabase::contains(logger.connectionName()));
}

// The insert statements are kept between entries: each entry still gets its
// own values, also after the log was closed and opened again and inside a
// transaction of entries.
void tst_logger::entriesAcrossReopenAndTransactions()
{
    const QString path = m_app.filePath("reopen.log");
    Logger logger;
    QVERIFY(logger.open("R", path));
    logger.addClientEntry("dev1", "anna", "10.0.0.1|1", 2);
    logger.addClientEntry("dev2", "boris", "10.0.0.2|2", 3);
    logger.addEntry("dev3", "clara", "10.0.0.3|3", 5, "7", "k", "d", 9);
    // No open() follows, so the next entry has to open the log again by itself; its row then takes
    // number 4.
    logger.close();
    logger.addClientEntry("dev4", "dina", "10.0.0.4|4", 2);
    logger.beginEntries();
    logger.addClientEntry("dev5", "egor", "10.0.0.5|5", 3);
    logger.addEntry("dev6", "fedor", "10.0.0.6|6", 5, "8", "", "", 0);
    logger.endEntries();
    logger.closeDatabase();
    // Numbers 1 to 6 in the order of the calls show that neither the reopening nor the transaction
    // lost or moved a row.
    QCOMPARE(sql(path, {"SELECT f0, action, device, user, address, obj FROM log ORDER BY f0"}),
             (QList<QStringList>{{"1", "2", "dev1", "anna", "10.0.0.1|1", ""},
                                 {"2", "3", "dev2", "boris", "10.0.0.2|2", ""},
                                 {"3", "5", "dev3", "clara", "10.0.0.3|3", "7"},
                                 {"4", "2", "dev4", "dina", "10.0.0.4|4", ""},
                                 {"5", "3", "dev5", "egor", "10.0.0.5|5", ""},
                                 {"6", "5", "dev6", "fedor", "10.0.0.6|6", "8"}}));
}

void tst_logger::waitingDeparturesReachTheFile_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<int>("waiting");
    // One departure and a batch of 40, each with five ways of getting written, make ten data rows.
    for (const int waiting : {1, 40}) {
        for (const char *by : {"next row", "timer", "day range", "close", "logger gone"})
            QTest::addRow("%s, %d waiting", by, waiting) << QString::fromLatin1(by) << waiting;
    }
}

// Departures wait for the next row; whatever writes them, none is lost,
// each keeps its place before the rows that came after it, and the rows of
// both kinds keep their columns.
void tst_logger::waitingDeparturesReachTheFile()
{
    QFETCH(QString, by);
    QFETCH(int, waiting);
    const QString path = m_app.filePath("later.log");
    QList<QStringList> expected;
    {
        // The block ends the logger's life before the rows are read. For "logger gone" no branch
        // below applies, so its destructor alone must write what waits.
        Logger logger;
        QVERIFY(logger.open("L", path));
        logger.addClientEntry("[W] PC", "anna", "10.0.0.1|1", 2);
        expected << QStringList{"2", "[W] PC", "anna", "", "0"};
        for (int i = 0; i < waiting; ++i) {
            // Two action codes alternate, so a mix-up between waiting rows shows in the action as
            // well as in the user.
            const int action = i % 2 ? 1003 : 1000;
            logger.addClientEntryLater("[W] PC", QStringLiteral("u%1").arg(i), "10.0.0.1|1", action);
            expected << QStringList{QString::number(action), "[W] PC", QStringLiteral("u%1").arg(i), "", "0"};
        }
        if (by == QLatin1String("next row")) {
            logger.addEntry("[L] box", "boris", "10.0.0.2:5", 10, "7", "12", QString(), 3);
            expected << QStringList{"10", "[L] box", "boris", "7", "3"};
        } else if (by == QLatin1String("timer")) {
            // Counts through another connection, which sees only what reached the file. The macro
            // keeps the event loop running between tries, which a timer needs in order to fire;
            // the 1 is the entry written directly.
            QTRY_COMPARE_WITH_TIMEOUT(sql(path, {"SELECT COUNT(*) FROM log"}).value(0).value(0),
                                      QString::number(1 + waiting), 10000);
        } else if (by == QLatin1String("day range")) {
            const qint64 today = QDate::currentDate().toJulianDay();
            // Reading must first write what waits, or the answer would lack those rows. A day on
            // either side keeps the test valid across midnight.
            QCOMPARE(logger.loadLog(today - 1, today + 1).split(QStringLiteral("||:")).size(), 1 + waiting);
        } else if (by == QLatin1String("close")) {
            logger.closeDatabase();
        }
    }
    const QList<QStringList> rows = sql(path, {"SELECT action, device, user, obj, timeout, f0, obj IS NULL, "
                                               "recKey IS NULL, doc IS NULL, date1 FROM log ORDER BY f0"});
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).mid(0, 5), expected.at(i));
        QCOMPARE(rows.at(i).at(5), QString::number(i + 1));
        // Action 10 occurs only in the "next row" case. That entry has an object and a key but a
        // null doc, so just its third flag is 1; client entries have NULL in all three.
        const bool change = expected.at(i).at(0) == QLatin1String("10");
        QCOMPARE(rows.at(i).mid(6, 3), change ? (QStringList{"0", "0", "1"}) : (QStringList{"1", "1", "1"}));
        // A plausible Julian day number, so the date was really filled in and not left at 0.
        QVERIFY(rows.at(i).at(9).toLongLong() > 2400000);
    }
}

void tst_logger::unopenableActionLog()
{
    // A directory stands where the database file should be, which SQLite cannot open.
    const QString dir = m_app.filePath("adir");
    QDir().mkpath(dir);
    Logger logger;
    QVERIFY(!logger.open("Broken", dir));
    // The failure goes to the text log named by the first argument of open(), with the file's name
    // and not its whole path.
    QVERIFY(readAll(m_app.filePath("Broken.log")).endsWith("  Cannot open file adir\r\n"));
    // Writes and reads do nothing, and say so with an empty answer.
    logger.addClientEntry("d", "u", "a", 2);
    QSignalSpy spy(&logger, &Logger::LogData);
    QCOMPARE(logger.loadLog(0, 9999999), QString());
    // The signal comes even without a database, so a receiver waiting for an answer still gets
    // one.
    QCOMPARE(spy.count(), 1);
}


// A login or computer name with a CR LF cannot forge a line of either log,
// and a huge one does not grow them.
void tst_logger::clientTextsCappedAndEscaped()
{
    // After the line break comes text shaped like a real stamp and entry, and an escape character
    // ends it.
    const QString forged = QStringLiteral("anna\r\n01.01 00:00:00:000  admin logged in\x1b");
    Logger::writeToLog("Forge", QStringLiteral("clientSockRR auth Fail %1").arg(forged));
    const QByteArray bytes = readAll(m_app.filePath("Forge.log"));
    QCOMPARE(bytes.count('\n'), 1);
    // The control characters are stored as visible text, a backslash and letters, and only the
    // line's own CR LF is real.
    QVERIFY(bytes.contains("anna\\r\\n01.01 00:00:00:000  admin logged in\\x1b\r\n"));

    const QString huge(4 * 1024 * 1024, QLatin1Char('C'));
    Logger::writeToLog("Forge", huge);
    QVERIFY(QFileInfo(m_app.filePath("Forge.log")).size() < Logger::textLineLimit + 200);

    const QString path = m_app.filePath("capped.log");
    Logger logger;
    QVERIFY(logger.open("P", path));
    // Uncapped, these five entries alone would hold about 40 million characters, far beyond the
    // 256 KiB allowed below.
    for (int i = 0; i < 5; ++i)
        logger.addClientEntry("[W] " + huge, forged + huge, "10.0.0.1:5", 2);
    logger.addEntry("[W] x", forged, "a", 10, huge, "1", QString(), 0);
    QVERIFY2(QFileInfo(path).size() < 256 * 1024, qPrintable(QString::number(QFileInfo(path).size())));
    const QList<QStringList> rows = sql(path, {"SELECT device, user, obj, doc IS NULL FROM log ORDER BY f0"});
    QCOMPARE(rows.size(), 6);
    // The slack of 40 leaves room for a value slightly longer than the limit, so the check does
    // not depend on the exact length after cutting.
    QVERIFY(rows.at(0).at(0).size() < Logger::clientTextLimit + 40);
    QVERIFY(rows.at(0).at(1).startsWith("anna\\r\\n01.01"));
    QVERIFY(!rows.at(5).at(1).contains(QLatin1Char('\n')));
    QVERIFY(rows.at(5).at(2).size() < Logger::clientTextLimit + 40);
    QCOMPARE(rows.at(5).at(3), QString("1"));
    logger.closeDatabase();
}

// A login may hold the day-range text's separators; its row stays one row of
// eleven values, and the view reads the login back as it was.
void tst_logger::separatorsInValuesKeepTheirRow_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("sentAsIs");
    QTest::newRow("value separator") << "ev||,il" << false;
    QTest::newRow("row separator") << "ev||:il" << false;
    QTest::newRow("bars at the ends") << "||,x||" << false;
    QTest::newRow("three bars") << "a|||b" << false;
    QTest::newRow("bar and backslash") << "a|\\||,b\\" << false;
    QTest::newRow("one bar") << "a|b" << true;
    QTest::newRow("backslashes") << "OFFICE\\PC7\\" << true;
    QTest::newRow("trailing bar") << "a|" << true;
}

void tst_logger::separatorsInValuesKeepTheirRow()
{
    QFETCH(QString, login);
    QFETCH(bool, sentAsIs);
    Logger logger;
    QVERIFY(logger.open("P", m_app.filePath("separators.log")));
    logger.addClientEntry("[W] PC", "before", "10.0.0.1:5", 2);
    logger.addClientEntry("[W] PC", login, "10.0.0.2|6", 2);
    logger.addClientEntry("[W] PC", "after", "10.0.0.3:7", 2);
    const qint64 today = QDate::currentDate().toJulianDay();
    // Newest first, so the login under test is the middle row and a stray separator in it would
    // disturb the count or a neighbour.
    const QStringList rows = logger.loadLog(today, today).split("||:");
    QCOMPARE(rows.size(), 3);
    const QStringList values = rows.at(1).split("||,");
    QCOMPARE(values.size(), 11);
    QCOMPARE(values.at(5) == login, sentAsIs);
    // viewValue() must undo the change where there was one and leave other logins as they are,
    // including those with backslashes of their own.
    QCOMPARE(Logger::viewValue(values.at(5)), login);
    // The address stands after the login in the row, so finding it at its usual place shows that
    // no value was shifted.
    QCOMPARE(values.at(9), QString("10.0.0.2|6"));
    QCOMPARE(Logger::viewValue(rows.at(0).split("||,").at(5)), QString("after"));
    logger.closeDatabase();
}

// Needs no display, yet creates an application object whose event loop serves the waits and timers
// in the tests above.
QTEST_GUILESS_MAIN(tst_logger)
#include "tst_logger.moc"
