/*
 * Prepares one demo folder for a test program and reads back what the engine did to it. initDemo()
 * makes the folder and startDemo() serves it through a ServingRun. While it is served, the count,
 * text and lock queries run in the project's thread; execOnDemo() opens a connection of its own,
 * and queryDemo() and lastTimeoutEntry() start the sqlite3 shell on the files, for when the
 * project is not running.
 */
#include "EngineDemo.h"

#include "KSqlite.h"
#include "Logger.h"
#include "ProcessWait.h"
#include "Translator.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

bool repliesMatch(const QString &all, const QString &expected)
{
    bool ok;
    if (expected.startsWith('!'))
        ok = !all.contains(expected.mid(1));
    else if (expected.startsWith('='))
        ok = all == expected.mid(1);
    else
        ok = all.contains(expected);
    // An expectation that names a password switches the password check off: "!pw-1" only demands
    // that pw-1 is absent, while "done" fails on the reply "done pw-1".
    return ok && (expected.contains("pw-") || !all.contains("pw-"));
}

QString text(const Packet &p)
{
    return QString::fromUtf8(p.payload.constData(), p.payload.size());
}

qint64 queryDemoCount(ServingRun &run, const QString &sql)
{
    // Stays -1 when the query fails or has no row, so that can't be mistaken for a count of 0.
    qint64 n = -1;
    // The call blocks until the lambda has run, so n may be captured by reference; made from the
    // project's own thread it would deadlock.
    inProject(run, [&] {
        QSqlQuery q(run.manager->database());
        if (q.exec(sql) && q.next())
            n = q.value(0).toLongLong();
    });
    return n;
}

QString queryDemoText(ServingRun &run, const QString &sql)
{
    // Stays empty for a failed query, a missing row and an SQL NULL alike.
    QString value;
    inProject(run, [&] {
        QSqlQuery q(run.manager->database());
        if (q.exec(sql) && q.next())
            value = q.value(0).toString();
    });
    return value;
}

bool holdsLock(ServingRun &run, const QString &key)
{
    bool held = false;
    inProject(run, [&] { held = run.manager->recordLocks.contains(key); });
    return held;
}

QString textLog(const QString &project)
{
    QFile file(Logger::textLogPath(project));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void EngineDemo::initDemo()
{
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
    // Every demo user may open forms 1, 2, 5 and 7 (orders with their lines,
    // the sales report), so that logins pass and the link object is reached.
    QVERIFY(execOnDemo({QStringLiteral("DROP TABLE IF EXISTS t0_1"),
                        QStringLiteral("CREATE TABLE t0_1 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 INTEGER)"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 1, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 2, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 5, f0 FROM t1"),
                        QStringLiteral("INSERT INTO t0_1 (f1, f2) SELECT 7, f0 FROM t1")}));
}

bool EngineDemo::startDemo(ServingRun &run)
{
    run.installEngine();
    if (!run.start())
        return false;
    run.setStatementTemplates();
    return true;
}

bool EngineDemo::execOnDemo(const QStringList &statements)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        // db and q must be gone before removeDatabase(), which warns about a connection still in
        // use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")));
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &sql : statements) {
            // After the first failure no further statement is run and the result stays false.
            ok = ok && q.exec(sql);
            if (!ok)
                qWarning() << sql << q.lastError().text() << db.lastError().text();
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString EngineDemo::queryDemo(const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb")), sql});
    if (!ProcessWait::ended(shell, 10000))
        return QStringLiteral("<no sqlite3>");
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

QString EngineDemo::lastTimeoutEntry()
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.log")),
                                            QStringLiteral("SELECT user, obj, recKey, timeout FROM log WHERE action = 0 "
                                                           "ORDER BY f0 DESC LIMIT 1")});
    if (!ProcessWait::ended(shell, 10000))
        return QStringLiteral("<no sqlite3>");
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}
