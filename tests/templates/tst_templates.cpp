/*
 * Runs a real engine project and checks its replies to three requests of one admin session: the
 * template list (19), the bytes of a template (20) and the text of a document (42). The start
 * callback prepares the structure file and the records, then initTestCase lays out the template
 * files and logs in, so the tests depend on exactly that data. Modification times are pinned to
 * one stamp, which lets replies be compared whole. The log helpers read the text log and the
 * action-log database straight from disk to see what a request left there.
 */
#include "EngineProject.h"
#include "KSqlite.h"
#include "Logger.h"
#include "OperationTimer.h"
#include "Translator.h"
#include "kivoZip.h"
#include "usefulFunctions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

namespace {

// With the id in front this gives the prefix that the mid() offsets below skip: "1||;" is 4
// characters, "12||;" is 5.
const QString sepFields = QStringLiteral("||;");
// Replies carry this as 20260304050607.
const QDateTime stamp(QDate(2026, 3, 4), QTime(5, 6, 7));

// Creates the missing folders of the path and counts a short write as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    // Closing flushes the data first, so no later write can move the time set below. ReadWrite,
    // unlike WriteOnly, does not truncate the file when it is opened again.
    f.close();
    return f.open(QIODevice::ReadWrite) && f.setFileTime(stamp, QFileDevice::FileModificationTime);
}

// Adds the field to the object in the structure file (and its column).
bool addField(const QString &structurePath, QSqlDatabase &db, int objectId, const QJsonObject &field)
{
    // Qt's JSON values are copies, so the changed list has to be put back level by level from the
    // inside out: FL, FF, the object, OL, OO, root.
    QJsonObject root = QJsonDocument::fromJson(kivoZip::readCompressedFile(structurePath).toUtf8()).object();
    QJsonObject oo = root.value("OO").toObject();
    QJsonArray ol = oo.value("OL").toArray();
    for (int i = 0; i < ol.size(); ++i) {
        QJsonObject o = ol.at(i).toObject();
        if (o.value("id").toInt() != objectId)
            continue;
        QJsonObject ff = o.value("FF").toObject();
        QJsonArray fl = ff.value("FL").toArray();
        fl.append(field);
        ff.insert("FL", fl);
        o.insert("FF", ff);
        ol.replace(i, o);
    }
    oo.insert("OL", ol);
    root.insert("OO", oo);
    QSqlQuery q(db);
    // Object 12 with field 20 gives "ALTER TABLE t12 ADD COLUMN f20 TEXT". The structure file is
    // rewritten only if the column could be added.
    return q.exec(QStringLiteral("ALTER TABLE t%1 ADD COLUMN f%2 TEXT").arg(objectId).arg(field.value("id").toInt()))
           && kivoZip::writeCompressedFile(structurePath,
                                           QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with the _data slots as row sources.
// The helpers stand under plain private, which keeps them from being run as tests.
class tst_templates : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void templateList();
    void templateBytes();
    void refusedNames_data();
    void refusedNames();
    void timeLimit_data();
    void timeLimit();
    void documentData_data();
    void documentData();

private:
    QString textLogTail();
    // The newest action-log entry: action|obj|recKey|doc|timeout.
    QString lastAction();

    EngineProject m_project;
    ClientSession *m_session = nullptr;
    Translator *m_translator = nullptr;
    usefulFunctions *m_helper = nullptr;
    // Target of the links that lead out of the project; the folder is deleted with this object.
    QTemporaryDir m_outside;
    // Contents of a.dotx, kept to compare with the reply byte for byte.
    QByteArray m_bytes;
    // Size of the text log at the last mark; textLogTail returns what was written after it.
    qint64 m_logSize = 0;
};

void tst_templates::initTestCase()
{
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    m_helper = new usefulFunctions;
    // Every byte value, separators and a NUL among them.
    for (int i = 0; i < 70000; ++i)
        m_bytes.append(char((i * 7919) % 256));
    // The explicit length is needed because the NUL would otherwise end the literal after three
    // characters.
    m_bytes.insert(100, "|||\0||;", 7);

    QString error;
    // The steps are chained with &&, so the first failure ends the preparation. Record 1 of t12
    // points to customer 2 and product 1, which documentData expects as "Иван" and "Lamp"; record
    // 2 points to customer 999 and to no product.
    QVERIFY2(m_project.start(
                 [this](QSqlDatabase &db) {
                     const QString kst = m_project.projectPath() + "/Kivo6_1.kst";
                     QSqlQuery q(db);
                     return addField(kst, db, 12,
                                     {{"id", 20}, {"t", 9}, {"n", "Letter"},
                                      {"fla", "Dear [Customer.Name], [Customer.Name]! [Product.Title] x "
                                              "[Product.Stock]; note [Comment]; [Unknown]; "
                                              "[Fill(Product.Title,10)] [Image(Product.Title)]"}})
                            && addField(kst, db, 1, {{"id", 4}, {"t", 29}, {"n", "Card"}, {"fla", "[Login]/[Password]"}})
                            && q.exec("UPDATE t12 SET f3 = 2, f4 = 1, f17 = 'Срочно' WHERE f0 = 1")
                            && q.exec("UPDATE t12 SET f3 = 999, f4 = NULL WHERE f0 = 2")
                            && q.exec("UPDATE t3 SET f1 = 'Иван' WHERE f0 = 2")
                            && q.exec("UPDATE t7 SET f1 = 'Lamp', f2 = 7 WHERE f0 = 1");
                 },
                 &error),
             qPrintable(error));

    // Form 1 is "Sales.Order card"; object 12 "Orders" has no form of its id.
    const QString form = m_project.projectPath() + "/Sales.Order card";
    const QString outside = m_outside.path();
    QVERIFY(writeFile(form + "/a.dotx", m_bytes));
    // The extension must match in any case: templateList expects this file but not notes.txt, nor
    // the one two folders down.
    QVERIFY(writeFile(form + "/B.XLT", "upper case"));
    QVERIFY(writeFile(form + "/notes.txt", "not a template"));
    QVERIFY(writeFile(form + "/Letters/x.ott", "letter"));
    QVERIFY(writeFile(form + "/Letters/Deep/deep.dotx", "too deep"));
    QVERIFY(writeFile(form + "/Empty/readme.txt", "nothing"));
    QVERIFY(writeFile(m_project.projectPath() + "/Orders/order.ots", "orders"));
    {
        // Opened without truncation just to pin its time, as templateList expects the same stamp
        // for it.
        QFile invoice(m_project.projectPath() + "/Orders/invoice.dotx");   // the demo's own
        QVERIFY(invoice.open(QIODevice::ReadWrite) && invoice.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    QVERIFY(writeFile(outside + "/secret.dotx", "secret"));
    QVERIFY(writeFile(outside + "/Out/out.dotx", "outside"));
    // One link to a file and one to a folder; both have template names, so only their targets can
    // keep them out.
    QVERIFY(QFile::link(outside + "/secret.dotx", form + "/link.dotx"));
    QVERIFY(QFile::link(outside + "/Out", form + "/Out"));

    m_session = m_project.login(QStringLiteral("admin"));
    QVERIFY(m_session);
    // Taken after the login, so its log lines lie before the mark.
    m_logSize = QFileInfo(Logger::textLogPath("Demo")).size();
}

// The translator and the helper were created before the project started and are deleted after it
// has stopped, so they outlive it.
void tst_templates::cleanupTestCase()
{
    OperationTimer::setTestClock({});
    m_project.stop();
    delete m_helper;
    delete m_translator;
}

QString tst_templates::textLogTail()
{
    QFile f(Logger::textLogPath("Demo"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // If the log is now shorter than the mark, reading starts at its end and gives an empty tail.
    f.seek(qMin(m_logSize, f.size()));
    return QString::fromUtf8(f.readAll());
}

// Opens its own connection under a unique name, so it cannot replace one already in use. Returns
// an empty string if the log cannot be opened or has no rows.
QString tst_templates::lastAction()
{
    const QString name = QUuid::createUuid().toString();
    QString entry;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_project.projectPath() + "/Kivo6_1.log");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT action, obj, recKey, doc, timeout FROM log ORDER BY f0 DESC LIMIT 1") && q.next())
                entry = QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                    q.value(3).toString(), q.value(4).toString()}
                            .join('|');
        }
        db.close();
    }
    // Must come after the inner block: a connection may be removed only once no QSqlDatabase or
    // QSqlQuery object refers to it.
    QSqlDatabase::removeDatabase(name);
    return entry;
}

// Files of the sub-folders first, then the folder's own; only template
// names, one level deep, nothing through links that lead out.
void tst_templates::templateList()
{
    const QString ts = stamp.toString("yyyyMMddHHmmss");
    const QString reply = m_project.request(m_session, 19, "1");
    QVERIFY2(reply.startsWith("1" + sepFields), qPrintable(reply));
    const QStringList entries = reply.mid(4).split("||:");
    // x.ott, a.dotx and B.XLT. This count also catches duplicates, which the set below would hide.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.first(), "x.ott:" + ts + ":Letters");
    QCOMPARE(QSet<QString>(entries.begin() + 1, entries.end()), (QSet<QString>{"a.dotx:" + ts, "B.XLT:" + ts}));

    // Without a form of that id, the object's folder.
    const QString orders = m_project.request(m_session, 19, "12");
    QVERIFY2(orders.startsWith("12" + sepFields), qPrintable(orders));
    const QStringList own = orders.mid(5).split("||:");
    QCOMPARE(QSet<QString>(own.begin(), own.end()), (QSet<QString>{"order.ots:" + ts, "invoice.dotx:" + ts}));
    QCOMPARE(m_project.request(m_session, 19, "99"), "99" + sepFields);
    // An id that is not a number comes back as 0, while an unknown number is echoed.
    QCOMPARE(m_project.request(m_session, 19, "x"), "0" + sepFields);
}

void tst_templates::templateBytes()
{
    const QString ts = stamp.toString("yyyyMMddHHmmss");
    // The four fields are id, sub-folder, file name and record key; the last one shows up in the
    // action log.
    QList<EngineProject::Reply> r = m_project.exchange(m_session, 20, "1||;||;a.dotx||;rec 5");
    QCOMPARE(r.size(), 1);
    QCOMPARE(r.first().code, 20);
    // The file itself holds "|||" near its start, so the first separator in a reply need not be
    // the end of the contents. With no sub-folder the last part begins with a colon.
    QCOMPARE(r.first().bytes, m_bytes + "|||" + ts.toUtf8() + "|||:a.dotx");
    QCOMPARE(lastAction(), QStringLiteral("20|Sales.Order card|rec 5|a.dotx|0"));

    r = m_project.exchange(m_session, 20, "1||;Letters||;x.ott||;");
    QCOMPARE(r.size(), 1);
    QCOMPARE(r.first().bytes, "letter|||" + ts.toUtf8() + "|||Letters:x.ott");

    // An id of neither form nor object: an empty payload.
    r = m_project.exchange(m_session, 20, "99||;||;a.dotx||;");
    // One reply still arrives, unlike the refused requests below, which get none.
    QCOMPARE(r.size(), 1);
    QCOMPARE(r.first().bytes, QByteArray());
}

// Unsafe names are refused with a text-log line; every failure in this
// table goes unanswered and reads nothing.
void tst_templates::refusedNames_data()
{
    QTest::addColumn<QString>("payload");
    // Empty means that no refusal line may appear.
    QTest::addColumn<QString>("logged");
    QTest::newRow("parent file") << "1||;||;../Kivo6_1.ini||;" << "file name \"../Kivo6_1.ini\"";
    QTest::newRow("parent folder") << "1||;..||;Kivo6_1.ini||;" << "sub-folder name \"..\"";
    QTest::newRow("absolute folder") << "1||;/etc||;passwd||;" << "sub-folder name \"/etc\"";
    QTest::newRow("absolute file") << "1||;||;/etc/passwd||;" << "file name \"/etc/passwd\"";
    QTest::newRow("backslash") << "1||;||;..\\Kivo6_1.ini||;" << "file name";
    QTest::newRow("drive name") << "1||;||;C:secret.dotx||;" << "file name";
    QTest::newRow("file link out") << "1||;||;link.dotx||;" << "link out of the template folder \"link.dotx\"";
    QTest::newRow("folder link out") << "1||;Out||;out.dotx||;" << "link out of the template folder \"Out/out.dotx\"";
    QTest::newRow("missing file") << "1||;||;none.dotx||;" << "";
    QTest::newRow("missing sub-folder") << "1||;None||;x.ott||;" << "";
    // The split must give exactly four fields, so even an empty record key needs its separator in
    // front.
    QTest::newRow("three fields") << "1||;||;a.dotx" << "";
    QTest::newRow("five fields") << "1||;||;a.dotx||;||;" << "";
}

void tst_templates::refusedNames()
{
    QFETCH(QString, payload);
    QFETCH(QString, logged);
    // Moves the mark for each row, so that a refusal logged by an earlier row cannot satisfy this
    // one.
    m_logSize = QFileInfo(Logger::textLogPath("Demo")).size();
    QCOMPARE(m_project.exchange(m_session, 20, payload).size(), 0);
    const QString tail = textLogTail();
    if (logged.isEmpty())
        QVERIFY2(!tail.contains("LoadTemplate refused"), qPrintable(tail));
    else
        QVERIFY2(tail.contains("LoadTemplate refused from client") && tail.contains(logged), qPrintable(tail));
}

void tst_templates::timeLimit_data()
{
    QTest::addColumn<int>("workMs");
    // The limit is inclusive: 3000 ms still passes.
    QTest::newRow("at the limit") << 3000;
    QTest::newRow("one millisecond over") << 3001;
}

void tst_templates::timeLimit()
{
    QFETCH(int, workMs);
    // Static, so the clock function can use them without captures.
    static QAtomicInteger<qint64> now;
    static int step;
    step = workMs;
    // The readings are step, 2 * step and so on, for example 3000 and 6000, so two neighbouring
    // readings differ by exactly the step.
    now = 0;
    // Each reading of the clock moves it by the work's length.
    OperationTimer::setTestClock([] { return now.fetchAndAddOrdered(step) + step; });
    const QList<EngineProject::Reply> r = m_project.exchange(m_session, 20, "1||;Letters||;x.ott||;rec");
    // Removed before the checks, because a failing QCOMPARE leaves the function at once and later
    // tests would keep the false clock.
    OperationTimer::setTestClock({});
    QCOMPARE(r.size(), 1);
    if (workMs <= 3000) {
        QCOMPARE(r.first().code, 20);
        QVERIFY(r.first().bytes.startsWith("letter|||"));
        QCOMPARE(lastAction(), QStringLiteral("20|Sales.Order card|rec|x.ott|0"));
    } else {
        // Over the limit an error message takes the place of the file.
        QCOMPARE(r.first().code, 3);
        QCOMPARE(r.first().text, QStringLiteral("18||;Allowed operation time exceeded (code 20)"));
        // Record key and document are empty here; the timeout that follows them is not compared.
        QVERIFY(lastAction().startsWith(QStringLiteral("0|Sales.Order card|||")));
    }
}

void tst_templates::documentData_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("reply");
    // Tail shared by several replies: an unknown name and the two bracket commands come back
    // unchanged.
    const QString commands = "; [Unknown]; [Fill(Product.Title,10)] [Image(Product.Title)]";
    QTest::newRow("own and linked fields, twice")
        << "12||;20||;1" << "12||;Dear Иван, Иван! Lamp x 7; note Срочно" + commands;
    // Record 2 links to a customer that does not exist and to no product.
    QTest::newRow("broken links") << "12||;20||;2" << "12||;Dear , !  x ; note Comment 2" + commands;
    QTest::newRow("no such record") << "12||;20||;999" << "12||;Dear , !  x ; note " + commands;
    // Gives the same text as a missing record; the leading 1 must not select record 1.
    QTest::newRow("record id not a number") << "12||;20||;1 OR 1=1" << "12||;Dear , !  x ; note " + commands;
    QTest::newRow("no placeholders") << "12||;10||;1" << "12||;Fill in the order";
    // A password is never read into a document.
    QTest::newRow("password left alone") << "1||;4||;1" << "1||;admin/[Password]";
    QTest::newRow("no such field") << "12||;99||;1" << "12||;";
    QTest::newRow("not a formula field") << "12||;17||;1" << "12||;";
    // An item needs object, field and record; with two of them the whole reply is empty.
    QTest::newRow("two fields") << "12||;20" << "";
    // Items are separated by "|||" and answered in order, and the unknown field of the second
    // leaves the first intact.
    QTest::newRow("batch of two") << "12||;10||;1|||12||;99||;1" << "12||;Fill in the order|||12||;";
}

void tst_templates::documentData()
{
    QFETCH(QString, payload);
    QFETCH(QString, reply);
    QCOMPARE(m_project.request(m_session, 42, payload), reply);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_templates)
#include "tst_templates.moc"
