// kivo-bench-reports [--customers 20000] [--orders 200000] [--payments 100000]
//                    [--rounds 7] [--page 50] [--no-indexes] [--folder DIR]
// Result reports against raw SQLite. It writes an application folder (a
// temporary one, or DIR) whose project holds customers, their orders and
// their payments, and a result form with two result fields, Orders (the sum
// of the customer's orders) and Paid (of the payments), and the final
// calculation Debt = [Orders]-[Paid]. The project is served over TCP by
// "kivo-bench-engine --serve" in a child process; each round then runs
//   27  one page of the report (offset in the middle) with the counts, the
//       result totals and the final total over every customer
//   29  the office export data of the whole report (every customer)
// through the engine, and beside each the raw statements on a copy of the
// database that give the same sums: the customers' rows and one GROUP BY per
// result field ("GROUP BY +f1", the plan the engine takes over a whole table:
// a scan and a sort), with the same reply text built from them. Both replies
// must be equal; the program prints the median times of both, their ratio
// and its own CPU per request. The engine's time runs from the request's
// send to the last byte of its reply; the client's inflate and parse of the
// reply come after it.
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "ClientSession.h"
#include "benchSupport.h"

#include "kivoZip.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

namespace {

const QString project = QStringLiteral("Demo");
const QString F = QStringLiteral("||;");

// One SQLite connection of the raw side (and of the data generation).
class Raw
{
public:
    explicit Raw(const QString &path, int flags = SQLITE_OPEN_READONLY)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK)
            fail(QStringLiteral("open"));
    }
    ~Raw() { sqlite3_close(m_db); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Steps every row of the statement; `values` are bound in order.
    bool each(const QString &sql, const std::function<void(sqlite3_stmt *)> &row = {},
              const QVector<qint64> &values = {})
    {
        sqlite3_stmt *stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), text.size(), &stmt, nullptr) != SQLITE_OK)
            return fail(sql);
        for (int i = 0; i < values.size(); ++i)
            sqlite3_bind_int64(stmt, i + 1, values.at(i));
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (row)
                row(stmt);
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE || fail(sql);
    }

    // Inserts rows of `columns` numbers made by `value(row, column)`.
    bool insert(const QString &sql, int rows, int columns, const std::function<double(int, int)> &value)
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return fail(sql);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 0; c < columns; ++c)
                sqlite3_bind_double(stmt, c + 1, value(r, c));
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                sqlite3_finalize(stmt);
                return fail(sql);
            }
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        return true;
    }

private:
    bool fail(const QString &what)
    {
        m_error = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db));
        return false;
    }

    sqlite3 *m_db = nullptr;
    QString m_error;
};

QString text(sqlite3_stmt *stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
}

QString fixed(double v) { return QString::number(v, 'f', 2); }

struct Sizes {
    int customers = 20000;
    int orders = 200000;
    int payments = 100000;
    bool indexes = true;
};

// The structure: customers (3), orders (5) and payments (6) linking to
// them, and the result form 11 over the customers.
QString structure()
{
    const auto field = [](int id, int type, const char *name, int linked) {
        QJsonObject f{{"id", id}, {"t", type}, {"n", name}, {"d", 1}, {"tab", 1}};
        if (linked > 0)
            f.insert("oid", linked);
        return f;
    };
    const auto object = [](int id, const char *name, const QJsonArray &fields) {
        return QJsonObject{{"id", id}, {"n", name}, {"t", 1},
                           {"FF", QJsonObject{{"nid", fields.size() + 1}, {"FL", fields}}}};
    };
    const auto result = [](int id, const char *name, int summed) {
        const QJsonObject calc{{"oid", summed}, {"lfid", 1}, {"sfid", 2}, {"plus", 1}};
        return QJsonObject{{"id", id}, {"n", name}, {"dec", 2}, {"tot", 1}, {"l", 1}, {"CA", QJsonArray{calc}}};
    };
    const QJsonArray objects{object(3, "Customers", {field(1, 1, "Name", 0)}),
                             object(5, "Orders", {field(1, 10, "Customer", 3), field(2, 2, "Sum", 0)}),
                             object(6, "Payments", {field(1, 10, "Customer", 3), field(2, 2, "Amount", 0)})};
    const QJsonObject debt{{"id", 1}, {"n", "Debt"}, {"dec", 2}, {"tot", 1}, {"fla", "[Orders]-[Paid]"}};
    const QJsonObject form{{"t", 2},
                           {"id", 11},
                           {"n", "Debts"},
                           {"oid", 3},
                           {"RF", QJsonObject{{"nrfid", 3}, {"rt", 1}, {"RL", QJsonArray{result(1, "Orders", 5),
                                                                                     result(2, "Paid", 6)}}}},
                           {"PC", QJsonArray{debt}}};
    const QJsonObject all{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "3,5,6"}, {"OL", objects}}},
                          {"VF", QJsonArray{form}}};
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// Amounts are multiples of 0.25, so every sum is exact in both programs.
bool writeFolder(const QString &appDir, const Sizes &n, QString *error)
{
    const QDir app(appDir);
    const QString folder = app.filePath(QStringLiteral("Project/") + project);
    QDir().mkpath(folder);
    {
        QSettings ini(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("psk"), QStringLiteral("0123456789ab"));
    }
    {
        QSettings ini(folder + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Properties"));
        ini.setValue(QStringLiteral("Type"), 2);
        ini.setValue(QStringLiteral("UsersObj"), -1);
        ini.setValue(QStringLiteral("AutoArchive"), 0);
        ini.endGroup();
    }
    if (!kivoZip::writeCompressedFile(folder + QStringLiteral("/Kivo6_1.kst"), structure())) {
        *error = QStringLiteral("cannot write the structure");
        return false;
    }
    const QString path = folder + QStringLiteral("/Kivo6_1.kdb");
    QFile::remove(path);
    Raw db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Every 13th customer neither orders nor pays; every 50th order belongs to nobody.
    const auto customer = [&](int r) {
        const int c = 1 + int((qint64(r) * 7919) % n.customers);
        return c % 13 == 0 ? c - 1 : c;
    };
    bool ok = db.ok() && db.each(QStringLiteral("CREATE TABLE t3 (f0 INTEGER PRIMARY KEY, f1 TEXT)")) &&
              db.each(QStringLiteral("CREATE TABLE t5 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL)")) &&
              db.each(QStringLiteral("CREATE TABLE t6 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL)")) &&
              db.each(QStringLiteral("BEGIN")) &&
              db.each(QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %1) "
                                     "INSERT INTO t3 SELECT i, printf('Customer %05d', i) FROM c")
                          .arg(n.customers)) &&
              db.insert(QStringLiteral("INSERT INTO t5 (f1, f2) VALUES (?, ?)"), n.orders, 2,
                        [&](int r, int c) {
                            return c == 0 ? (r % 50 == 0 ? -1 : customer(r)) : 0.25 * (r % 997) + 1;
                        }) &&
              db.insert(QStringLiteral("INSERT INTO t6 (f1, f2) VALUES (?, ?)"), n.payments, 2,
                        [&](int r, int c) { return c == 0 ? customer(r * 3) : 0.5 * (r % 613) + 2; }) &&
              db.each(QStringLiteral("COMMIT"));
    if (ok && n.indexes)
        ok = db.each(QStringLiteral("CREATE INDEX i5 ON t5 (f1)")) && db.each(QStringLiteral("CREATE INDEX i6 ON t6 (f1)"));
    if (!ok)
        *error = db.error();
    return ok;
}

// The raw side of one report: sums per customer by GROUP BY, then the reply
// text the engine gives for the same request.
class RawReport
{
public:
    explicit RawReport(Raw &db) : m_db(db) {}

    QString page(int size, int offset)
    {
        qint64 count = 0;
        m_db.each(QStringLiteral("SELECT COUNT(*) FROM t3"), [&](sqlite3_stmt *s) { count = sqlite3_column_int64(s, 0); });
        QVector<QPair<qint64, QString>> rows;
        m_db.each(QStringLiteral("SELECT f0, f1 FROM t3 LIMIT ? OFFSET ?"),
                  [&](sqlite3_stmt *s) { rows.append({sqlite3_column_int64(s, 0), text(s, 1)}); },
                  {size, offset});
        sums();
        QStringList lines;
        for (const auto &row : qAsConst(rows)) {
            lines << QStringList{QString::number(row.first), row.second, cell(m_orders, row.first),
                                 cell(m_paid, row.first), debt(row.first)}
                         .join(QStringLiteral("||,"));
        }
        // The totals over every customer; the final total adds the Debt cells.
        double orders = 0, paid = 0, debts = 0;
        for (auto it = m_orders.cbegin(); it != m_orders.cend(); ++it)
            orders += it.key() >= 1 && it.key() <= count ? it.value() : 0;
        for (auto it = m_paid.cbegin(); it != m_paid.cend(); ++it)
            paid += it.key() >= 1 && it.key() <= count ? it.value() : 0;
        for (qint64 id = 1; id <= count; ++id)
            debts += debt(id).toDouble();
        return QStringList{QString::number(count), QString::number(count), QString::number(offset / size + 1),
                           lines.join(QStringLiteral("||:")), QString(), fixed(orders) + ',' + fixed(paid),
                           fixed(debts)}
            .join(F);
    }

    QString exported()
    {
        QStringList names, orders, paid, debts;
        sums();
        m_db.each(QStringLiteral("SELECT f0, f1 FROM t3"), [&](sqlite3_stmt *s) {
            const qint64 id = sqlite3_column_int64(s, 0);
            names << text(s, 1);
            orders << cell(m_orders, id);
            paid << cell(m_paid, id);
            debts << debt(id);
        });
        const QString cells = QStringLiteral("||.");
        return QStringList{QStringLiteral("Name||,") + names.join(cells), QStringLiteral("Orders||,") + orders.join(cells),
                           QStringLiteral("Paid||,") + paid.join(cells), QStringLiteral("Debt||,") + debts.join(cells)}
            .join(QStringLiteral("||:"));
    }

private:
    void sums()
    {
        m_orders.clear();
        m_paid.clear();
        const auto into = [](QHash<qint64, double> &map) {
            return [&map](sqlite3_stmt *s) { map.insert(sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1)); };
        };
        m_db.each(QStringLiteral("SELECT f1, SUM(f2) FROM t5 GROUP BY +f1"), into(m_orders));
        m_db.each(QStringLiteral("SELECT f1, SUM(f2) FROM t6 GROUP BY +f1"), into(m_paid));
    }
    static QString cell(const QHash<qint64, double> &map, qint64 id)
    {
        const auto it = map.constFind(id);
        return it == map.constEnd() ? QString() : fixed(it.value());
    }
    QString debt(qint64 id) const
    {
        const double v = m_orders.value(id) - m_paid.value(id);
        return v == 0 ? QString() : fixed(v);
    }

    Raw &m_db;
    QHash<qint64, double> m_orders;
    QHash<qint64, double> m_paid;
};

// This process's CPU time: what the load client spends beside the timed request.
qint64 cpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

qint64 median(QVector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

QString ms(qint64 us) { return QString::number(us / 1000.0, 'f', 1); }

// Reads until buffer holds the whole frame numbered `want` that is not the
// acknowledgement (code 110), and returns where that frame ends; -1 on a
// closed line, an absurd length or 120 s without it. Only the frames'
// lengths and headers are read here.
int replyEnd(int fd, QByteArray &buffer, quint8 want)
{
    int at = 0;
    for (;;) {
        while (buffer.size() - at >= 4) {
            const quint32 length = qFromBigEndian<quint32>(buffer.constData() + at);
            if (length > 256u * 1024 * 1024 || length < 8)
                return -1;
            if (quint32(buffer.size() - at - 4) < length)
                break;
            const char *body = buffer.constData() + at + 4;
            at += 4 + int(length);
            if (quint8(body[3]) == want && qint8(body[4]) != 110)
                return at;
        }
        char chunk[64 * 1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, int(n));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || ::poll(&p, 1, 120000) <= 0)
            return -1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Result reports (27, 29) against raw GROUP BY statements."));
    parser.addHelpOption();
    const auto number = [&](const char *name, const char *help, const char *value) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("N"),
                             QString::fromLatin1(value));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption customersOption = number("customers", "customers (default 20000)", "20000");
    const QCommandLineOption ordersOption = number("orders", "orders (default 200000)", "200000");
    const QCommandLineOption paymentsOption = number("payments", "payments (default 100000)", "100000");
    const QCommandLineOption roundsOption = number("rounds", "rounds of both requests (default 7)", "7");
    const QCommandLineOption pageOption = number("page", "page size of code 27 (default 50)", "50");
    const QCommandLineOption noIndexes(QStringLiteral("no-indexes"), QStringLiteral("no index on the link fields"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("write the folder here"),
                                          QStringLiteral("DIR"));
    parser.addOption(noIndexes);
    parser.addOption(folderOption);
    ToolArgs::process(parser, app);

    Sizes sizes;
    sizes.customers = int(ToolArgs::integer(parser, customersOption.names().first(), 1, 100000000));
    sizes.orders = int(ToolArgs::integer(parser, ordersOption.names().first(), 1, 100000000));
    sizes.payments = int(ToolArgs::integer(parser, paymentsOption.names().first(), 1, 100000000));
    sizes.indexes = !parser.isSet(noIndexes);
    const int rounds = int(ToolArgs::integer(parser, roundsOption.names().first(), 1, 100000));
    const int pageSize = int(ToolArgs::integer(parser, pageOption.names().first(), 1, 100000));
    if (!parser.positionalArguments().isEmpty())
        ToolArgs::refuse(QStringLiteral("takes no arguments: ") + parser.positionalArguments().join(' '));
    const int offset = (sizes.customers / 2 / pageSize) * pageSize;

    QTemporaryDir temp;
    ExitCleanup::removeOnSignal(temp.path());
    const QString dir = parser.isSet(folderOption) ? QDir(parser.value(folderOption)).absolutePath() : temp.path();
    QString error;
    QElapsedTimer clock;
    clock.start();
    if (!writeFolder(dir, sizes, &error)) {
        err << "kivo-bench-reports: " << error << '\n';
        return 1;
    }
    const QString copy = temp.filePath(QStringLiteral("raw.kdb"));
    QFile::remove(copy);
    if (!QFile::copy(dir + QStringLiteral("/Project/") + project + QStringLiteral("/Kivo6_1.kdb"), copy)) {
        err << "kivo-bench-reports: cannot copy the database\n";
        return 1;
    }
    out << sizes.customers << " customers, " << sizes.orders << " orders, " << sizes.payments << " payments"
        << (sizes.indexes ? " (link fields indexed)" : " (no indexes)") << ", written in " << clock.elapsed()
        << " ms\n"
        << Qt::flush;
    Raw raw(copy);
    if (!raw.ok()) {
        err << "kivo-bench-reports: " << raw.error() << '\n';
        return 1;
    }
    RawReport rawReport(raw);

    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kivo-bench-engine"),
               {QStringLiteral("--serve"), dir});
    const quint16 port = waitForPortLine(host, 120000);
    const auto stopHost = [&] {
        host.closeWriteChannel();
        if (!host.waitForFinished(60000))
            host.kill();
    };
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    ClientSession::Packet reply;
    if (port == 0 || !session.open(10000, &error) ||
        !session.login(ClientSession::loginJson(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("6.1")), 1,
                       &reply, 60000) ||
        reply.header.code != 2) {
        err << "kivo-bench-reports: the project did not serve " << error << '\n';
        stopHost();
        return 1;
    }

    struct Case {
        QString name;
        int code;
        QString request;
        std::function<QString()> raw;
        QVector<qint64> engineUs, rawUs, clientCpuUs;
        int bytes = 0;
    };
    QVector<Case> cases{
        {QStringLiteral("27 page"), 27,
         QStringList{QStringLiteral("3"), QStringLiteral("11"), QStringLiteral("3||.0||:3||.1"),
                     QStringLiteral("f0||:f1||:Orders||:Paid||:Debt"), QString(),
                     QStringLiteral("%1||,%2").arg(pageSize).arg(offset), QString(), QString(), QString(), QString()}
             .join(F),
         [&] { return rawReport.page(pageSize, offset); }, {}, {}},
        {QStringLiteral("29 export"), 29,
         QStringList{QStringLiteral("11"), QStringLiteral("Id||,3||+0||:Name||,3||+1"), QStringLiteral("Orders,Paid,Debt"),
                     QStringLiteral("Id||:Name||:Orders||:Paid||:Debt"), QString(), QString(), QString(), QString()}
             .join(F),
         [&] { return rawReport.exported(); }, {}, {}},
    };

    // Every request frame is built before the timed phase; each window ends
    // when the reply's last byte has arrived, and its inflate and the
    // comparison with the raw reply come after it: the raw side's window
    // holds no such step.
    const int fd = int(session.tcpDescriptor());
    if (fd < 0 || session.pending() != 0) {
        err << "kivo-bench-reports: the session holds packets before the requests\n";
        stopHost();
        return 1;
    }
    QVector<QByteArray> frames;
    QVector<quint8> numbers;
    quint8 packet = 1;
    for (int round = 0; round < rounds; ++round) {
        for (const Case &c : qAsConst(cases)) {
            packet = packet == 255 ? 1 : quint8(packet + 1);
            Wire::Header h;
            h.code = qint8(c.code);
            h.number = packet;
            h.clientId = session.clientId();
            frames << Wire::tcpFrame(h, c.request.toUtf8());
            numbers << packet;
        }
    }
    QByteArray buffer;
    buffer.reserve(4 * 1024 * 1024);
    bool failed = false;
    for (int round = 0, k = 0; round < rounds && !failed; ++round) {
        for (Case &c : cases) {
            QElapsedTimer t;
            t.start();
            const QString expected = c.raw();
            c.rawUs << t.nsecsElapsed() / 1000;

            const quint8 want = numbers.at(k);
            const QByteArray &frame = frames.at(k++);
            t.restart();
            const qint64 cpu0 = cpuUs();
            const int end = sendAll(fd, frame.constData(), frame.size(), 120000) ? replyEnd(fd, buffer, want) : -1;
            c.engineUs << t.nsecsElapsed() / 1000;
            c.clientCpuUs << cpuUs() - cpu0;
            QList<Wire::Frame> taken;
            QByteArray whole = buffer.left(end);
            buffer.remove(0, qMax(end, 0));
            if (end < 0 || !Wire::takeTcpFrames(whole, &taken) || taken.isEmpty() || !taken.last().payloadOk) {
                err << c.name << ": no answer\n";
                failed = true;
                break;
            }
            const Wire::Frame &reply = taken.last();
            c.bytes = reply.payload.size();
            const QString got = QString::fromUtf8(reply.payload);
            if (reply.header.code != c.code || got != expected) {
                err << c.name << ": answered " << reply.header.code << " with a reply other than the raw one: "
                    << got.left(200) << "\n  raw: " << expected.left(200) << '\n';
                failed = true;
                break;
            }
        }
    }
    session.close();
    stopHost();
    if (failed)
        return 1;

    out << "request    rounds  engine median ms  raw median ms  ratio  reply bytes  client CPU ms\n";
    for (const Case &c : qAsConst(cases)) {
        const qint64 e = median(c.engineUs), r = median(c.rawUs);
        out << qSetFieldWidth(10) << Qt::left << c.name << qSetFieldWidth(0) << "  " << rounds << "       "
            << ms(e) << "            " << ms(r) << "          " << QString::number(r > 0 ? double(e) / r : 0, 'f', 2)
            << "   " << c.bytes << "       " << ms(median(c.clientCpuUs)) << '\n';
    }
    out << "replies equal to the raw ones\n";
    return 0;
}
