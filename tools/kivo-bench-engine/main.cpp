// kivo-bench-engine DIR [--runs N]: the list requests that users run all day,
// against the project "Demo" of an application folder made by
// "kivo-demo DIR --records 1000000 --indexes":
//   page     a 50-row page of the orders (a filter on their state, sorted by
//            their comment in dictionary order, with the customer's name
//            through the customer link)
//   locate   the page holding a given order (the 20 001st match)
//   table    a table view of about 100 000 orders (a date range) with the
//            same link column
//   child    the orders of one customer with a link column
// Each request runs over TCP against a project manager serving in a child
// process (this program with --serve) and, beside it, as the same statements
// run raw through SQLite on one connection over a copy of the database. It
// prints median and p99 latency of both, their ratio, and the serving
// process's resident and peak memory after each request kind.
//
// kivo-bench-engine --serve DIR: serves the project "Demo" (without its users
// object) over TCP with the request engine and our relay double's statement
// templates; prints
// "port P" and serves until its input closes.
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "ClientSession.h"
#include "benchSupport.h"

#include "DBManager.h"
#include "KSqlite.h"
#include "KSqliteExtensions.h"
#include "ProjectServing.h"
#include "RequestEngine.h"
#include "Settings.h"
#include "fileStorage.h"
#include "statementShapes.h"
#include "stringCipher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include <time.h>
#include <unistd.h>

namespace {

const QString project = QStringLiteral("Demo");

int serve(const QString &dir)
{
    QTextStream out(stdout);
    KSqlite::registerDriver();
    Settings::setDirectory(dir);
    Settings settings;
    settings.load();
    settings.tcpMode = true;
    dbOwn properties;
    properties.number = 1;
    properties.name = project;
    // Served without its users object: the benchmark is about lists, not
    // about logins and rights.
    properties.UsersObj = -1;
    properties.Inactivity = 60;
    auto *manager = new DBManager(properties, fileStorage(), 0, &settings);
    RequestEngine::install(manager);
    QThread thread;
    manager->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, manager, &DBManager::threadStarted);
    QObject::connect(manager, &DBManager::DbLoadFinished, qApp, [&](const QString &, bool loaded) {
        if (!loaded) {
            out << "load failed\n" << Qt::flush;
            qApp->exit(1);
            return;
        }
        QMetaObject::invokeMethod(manager, "work", Qt::BlockingQueuedConnection);
        quint16 port = 0;
        const quint64 key = settings.cipherKey;
        QMetaObject::invokeMethod(manager, [&] {
            const QHash<QString, QString> plain = statementShapes::referenceTemplates();
            for (auto it = plain.cbegin(); it != plain.cend(); ++it)
                manager->statementTemplates.insert(it.key(), stringCipher(key).encryptText(it.value()));
            port = manager->serving()->tcpPort();
        }, Qt::BlockingQueuedConnection);
        out << "port " << port << '\n' << Qt::flush;
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [] {
        char c;
        if (read(0, &c, 1) <= 0)
            qApp->quit();
    });
    thread.start();
    const int rc = QCoreApplication::exec();
    QMetaObject::invokeMethod(manager, "preparingToDie", Qt::BlockingQueuedConnection);
    // The manager and its timers belong to the project thread: deleted there,
    // as the thread ends, not here after it.
    manager->deleteLater();
    thread.quit();
    thread.wait();
    return rc;
}

// Memory of a process from /proc, in MiB.
QPair<double, double> memoryOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    double rss = 0, hwm = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words.at(0) == "VmRSS:")
                rss = words.at(1).toDouble() / 1024;
            if (words.size() >= 2 && words.at(0) == "VmHWM:")
                hwm = words.at(1).toDouble() / 1024;
        }
    }
    return {rss, hwm};
}

// The raw side: statements on one SQLite connection, every row stepped and
// its columns read as text.
class Raw
{
public:
    bool open(const QString &path, QString *error)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return false;
        }
        return KSqliteExtensions::install(m_db, QLocale(), error);
    }
    ~Raw() { sqlite3_close(m_db); }

    // Rows of text cells; `stop` (when given) ends the stepping early.
    QVector<QStringList> rows(const QString &sql, const QVariantList &values = {},
                              const std::function<bool(const QStringList &)> &stop = {})
    {
        QVector<QStringList> out;
        sqlite3_stmt *stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), text.size(), &stmt, nullptr) != SQLITE_OK) {
            qWarning("raw: %s: %s", text.constData(), sqlite3_errmsg(m_db));
            return out;
        }
        for (int i = 0; i < values.size(); ++i) {
            if (values.at(i).type() == QVariant::String) {
                const QByteArray v = values.at(i).toString().toUtf8();
                sqlite3_bind_text(stmt, i + 1, v.constData(), v.size(), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int64(stmt, i + 1, values.at(i).toLongLong());
            }
        }
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList cells;
            for (int c = 0; c < columns; ++c)
                cells << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
            if (stop && stop(cells)) {
                out << cells;
                break;
            }
            if (!stop)
                out << cells;
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // One link step for the distinct ids of a column.
    QVector<QStringList> step(const QString &select, const QVector<QStringList> &rows, int column)
    {
        QStringList ids;
        QSet<QString> seen;
        for (const QStringList &row : rows) {
            if (!row.value(column).isEmpty() && !seen.contains(row.at(column))) {
                seen.insert(row.at(column));
                ids << row.at(column);
            }
        }
        return ids.isEmpty() ? QVector<QStringList>()
                             : this->rows(select + QStringLiteral(" WHERE f0 IN (") + ids.join(QStringLiteral(", ")) +
                                          QLatin1Char(')'));
    }

private:
    sqlite3 *m_db = nullptr;
};

// The rows a list reply must hold: each row's cells joined by "||,".
using Rows = QStringList;

// Rows of (record id, comment, the customer's name through the link).
Rows withCustomerNames(Raw &r, const QVector<QStringList> &rows)
{
    const auto customers = r.step(QStringLiteral("SELECT f0, f3 FROM t12"), rows, 0);
    const auto names = r.step(QStringLiteral("SELECT f0, f1 FROM t3"), customers, 1);
    QHash<QString, QString> customerOf, nameOf;
    for (const QStringList &c : customers)
        customerOf.insert(c.value(0), c.value(1));
    for (const QStringList &n : names)
        nameOf.insert(n.value(0), n.value(1));
    Rows out;
    out.reserve(rows.size());
    for (const QStringList &row : rows)
        out << row.value(0) + QStringLiteral("||,") + row.value(1) + QStringLiteral("||,")
                + nameOf.value(customerOf.value(row.value(0)));
    return out;
}

// The rows of a list reply ("mode||;total||;matches||;page||;rows..."), or of
// a table view reply.
Rows replyRows(const QString &reply)
{
    const QString rows = reply.section(QStringLiteral("||;"), 4, 4);
    return rows.isEmpty() ? Rows() : rows.split(QStringLiteral("||:"));
}

struct Case {
    QString name;
    int runs;
    QString request; // a code-4 batch
    std::function<Rows(Raw &)> raw;   // the rows the reply must hold; none to check for an empty list
    bool ordered = true;              // false: the reply's order is its own (no sort asked)
    bool check = true;
};

qint64 percentile(QVector<qint64> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(qMin(v.size() - 1, int(p * v.size())));
}

qint64 cpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

QString ms(qint64 us)
{
    return QString::number(us / 1000.0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Latency of the list requests against raw SQLite."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("application folder made by kivo-demo"));
    QCommandLineOption serveOption(QStringLiteral("serve"), QStringLiteral("serve the project (child process)"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("runs of the page requests (default 40)"),
                                  QStringLiteral("N"), QStringLiteral("40"));
    parser.addOption(serveOption);
    parser.addOption(runsOption);
    ToolArgs::process(parser, app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-bench-engine DIR [--runs N]\n";
        return 2;
    }
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    const int runs = int(ToolArgs::integer(parser, runsOption.names().first(), 1, 1000000));
    if (!QFileInfo(dir + QStringLiteral("/Project/Demo/Kivo6_1.kdb")).isFile())
        ToolArgs::refuse(QStringLiteral("no project Demo in ") + dir + QStringLiteral(" (make the folder with kivo-demo)"));
    if (parser.isSet(serveOption))
        return serve(dir);

    // The raw copy, read beside the serving process.
    QTemporaryDir temp;
    ExitCleanup::removeOnSignal(temp.path());
    const QString copy = temp.filePath(QStringLiteral("raw.kdb"));
    if (!QFile::copy(dir + QStringLiteral("/Project/Demo/Kivo6_1.kdb"), copy)) {
        err << "kivo-bench-engine: no project Demo in " << dir << '\n';
        return 1;
    }
    Raw raw;
    QString error;
    if (!raw.open(copy, &error)) {
        err << "kivo-bench-engine: " << error << '\n';
        return 1;
    }
    const int orders = raw.rows(QStringLiteral("SELECT COUNT(*) FROM t12")).value(0).value(0).toInt();

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), dir});
    const quint16 port = waitForPortLine(host, 600000);
    if (port == 0) {
        err << "kivo-bench-engine: the project did not start\n";
        return 1;
    }
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    ClientSession::Packet reply;
    if (!session.open(10000, &error) ||
        !session.login(ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("6.1")),
                       1, &reply, 60000) ||
        reply.header.code != 2) {
        err << "kivo-bench-engine: login failed " << error << " (" << reply.header.code << " " << QString::fromUtf8(reply.payload.left(200)) << ")\n";
        host.closeWriteChannel();
        host.waitForFinished(30000);
        return 1;
    }
    const auto startMemory = memoryOf(host.processId());

    // The requests and their raw statements.
    const QString page = QStringLiteral("12||;L||;t12||;x||.0||:x||.17||:12||.3||,3||.1||;8||,6||.1%1||;50||,%2||;0:17:ASC");
    const QString rowSql = QStringLiteral("SELECT t12.f0, t12.f17 FROM t12 WHERE t12.f6 = ? ORDER BY t12.f17 COLLATE "
                                          "LOCALE ASC LIMIT ? OFFSET ?");
    const auto pageRaw = [](Raw &r, qint64 offset, const QString &rowSql) {
        r.rows(QStringLiteral("SELECT COUNT(*) FROM t12"));
        r.rows(QStringLiteral("SELECT COUNT(*) FROM t12 WHERE t12.f6 = ?"), {QStringLiteral("1")});
        return withCustomerNames(r, r.rows(rowSql, {QStringLiteral("1"), 50, offset}));
    };
    const qint64 locateOffset = 20000;
    const QString located = raw.rows(QStringLiteral("SELECT t12.f0 FROM t12 WHERE t12.f6 = ? ORDER BY t12.f17 COLLATE "
                                                    "LOCALE ASC LIMIT 1 OFFSET ?"),
                                     {QStringLiteral("1"), locateOffset})
                                .value(0)
                                .value(0);
    const int firstDay = int(QDate(2026, 3, 1).toJulianDay());
    const int lastDay = firstDay + 36;
    const QString parent = QString::number(orders / 2);

    const QList<Case> cases{
        {QStringLiteral("page"), runs, page.arg(QString(), QStringLiteral("5000")),
         [&](Raw &r) { return pageRaw(r, 5000, rowSql); }},
        {QStringLiteral("locate"), qMax(1, runs / 2), page.arg(QStringLiteral("||:100||,") + located + QStringLiteral("||.x"),
                                                               QStringLiteral("0")),
         [&](Raw &r) {
             r.rows(QStringLiteral("SELECT COUNT(*) FROM t12"));
             r.rows(QStringLiteral("SELECT t12.f0 FROM t12 WHERE t12.f6 = ? ORDER BY t12.f17 COLLATE LOCALE ASC"),
                    {QStringLiteral("1")}, [&](const QStringList &row) { return row.at(0) == located; });
             r.rows(QStringLiteral("SELECT COUNT(*) FROM t12 WHERE t12.f6 = ?"), {QStringLiteral("1")});
             return withCustomerNames(r, r.rows(rowSql, {QStringLiteral("1"), 50, locateOffset}));
         }},
        {QStringLiteral("table"), qMax(1, runs / 8),
         QStringLiteral("12||;T||;t12||;x||.0||:x||.17||:12||.3||,3||.1||;3||,5||.%1;%2||;||;").arg(firstDay).arg(lastDay),
         [&](Raw &r) {
             r.rows(QStringLiteral("SELECT COUNT(*) FROM t12"));
             r.rows(QStringLiteral("SELECT COUNT(*) FROM t12 WHERE t12.f5 >= %1 AND t12.f5 <= %2").arg(firstDay).arg(lastDay));
             return withCustomerNames(r, r.rows(QStringLiteral("SELECT t12.f0, t12.f17 FROM t12 WHERE t12.f5 >= %1 AND t12.f5 <= %2")
                                                     .arg(firstDay)
                                                     .arg(lastDay)));
         },
         false},
        {QStringLiteral("child"), runs * 2,
         QStringLiteral("3||;C||;%1||;A||,12||,3||,x||+0||,x||+17||,12||+4||.7||+1").arg(parent),
         [&](Raw &r) {
             const auto rows = r.rows(QStringLiteral("SELECT t12.f0, t12.f17 FROM t12 WHERE f3 = ?"), {parent.toLongLong()});
             const auto products = r.step(QStringLiteral("SELECT f0, f4 FROM t12"), rows, 0);
             r.step(QStringLiteral("SELECT f0, f1 FROM t7"), products, 1);
             return Rows();
         },
         true, false},
    };

    out << "orders " << orders << ", serving process at login: rss " << QString::number(startMemory.first, 'f', 1)
        << " MiB, peak " << QString::number(startMemory.second, 'f', 1) << " MiB\n";
    out << "request  runs  engine median/p99 ms   raw median/p99 ms   ratio  reply bytes  rss/peak MiB\n";
    quint8 number = 1;
    bool failed = false;
    for (const Case &c : cases) {
        QVector<qint64> engine, direct, clientCpu;
        int bytes = 0;
        QString head;
        QString rowCheck = QStringLiteral("rows not compared");
        for (int i = 0; i < c.runs; ++i) {
            QElapsedTimer t;
            t.start();
            Rows expected = c.raw(raw);
            direct << t.nsecsElapsed() / 1000;

            number = number == 255 ? 1 : quint8(number + 1);
            Wire::Header h;
            h.code = 4;
            h.number = number;
            h.clientId = session.clientId();
            t.restart();
            const qint64 cpu0 = cpuUs();
            const quint8 want = number;
            if (!session.send(h, c.request.toUtf8()) ||
                !session.next(&reply, 60000,
                              [want](const ClientSession::Packet &p) { return p.header.number == want && p.header.code != 110; })) {
                err << c.name << ": no answer\n";
                failed = true;
                break;
            }
            engine << t.nsecsElapsed() / 1000;
            clientCpu << cpuUs() - cpu0;
            bytes = reply.payload.size();
            head = QString::fromUtf8(reply.payload.left(60));
            if (reply.header.code != 4) {
                err << c.name << ": answered " << reply.header.code << ": " << head << '\n';
                failed = true;
                break;
            }
            if (c.check && i == 0) {
                Rows got = replyRows(QString::fromUtf8(reply.payload));
                if (!c.ordered) {
                    std::sort(got.begin(), got.end());
                    std::sort(expected.begin(), expected.end());
                }
                if (got != expected || got.isEmpty()) {
                    err << c.name << ": the reply's " << got.size() << " rows differ from the raw statements' "
                        << expected.size() << " (first: " << got.value(0) << " / " << expected.value(0) << ")\n";
                    failed = true;
                }
                rowCheck = QStringLiteral("%1 rows as raw").arg(got.size());
            }
        }
        const auto memory = memoryOf(host.processId());
        const double ratio = percentile(direct, 0.5) > 0 ? double(percentile(engine, 0.5)) / percentile(direct, 0.5) : 0;
        out << qSetFieldWidth(7) << Qt::left << c.name << qSetFieldWidth(0) << "  " << c.runs << "    "
            << ms(percentile(engine, 0.5)) << " / " << ms(percentile(engine, 0.99)) << "      "
            << ms(percentile(direct, 0.5)) << " / " << ms(percentile(direct, 0.99)) << "      "
            << QString::number(ratio, 'f', 2) << "   " << bytes << "   " << QString::number(memory.first, 'f', 1) << " / "
            << QString::number(memory.second, 'f', 1) << "   client CPU " << ms(percentile(clientCpu, 0.5)) << " ms   " << rowCheck << "\n"
            << Qt::flush;
    }
    session.close();
    host.closeWriteChannel();
    if (!host.waitForFinished(60000))
        host.kill();
    return failed ? 1 : 0;
}
