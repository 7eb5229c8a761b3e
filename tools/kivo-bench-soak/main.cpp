// kivo-bench-soak DIR [--project NAME] [--transport tcp|dtls] [--clients N]
// [--rate R] [--minutes M] [--interval S] [--session N] [--vanish P]
// [--host-cpus LIST] [--no-relay] [--relay-restart S] [--relayed N]: starts our relay double
// (restarted every S seconds with --relay-restart) and kivo-host on the
// application folder DIR (made by kivo-demo; the project docks at the double
// as in service, which runs its idle clean-up) and keeps a steady mixed load on one project for M minutes: N
// clients together send R requests a second (lists, edits, adds, deletes of
// records added earlier, keep-alives), each client's session ends after its
// N requests with a goodbye or, for P % of the sessions, by vanishing (the
// connection goes without a word), and a new session logs in. Every S
// seconds it prints the host's CPU time per answered request, the answer
// times and the host's memory, beside this load client's own CPU time; at
// the end the second interval (the first holds the warm-up) and the last
// side by side. With --relayed N, relayed sessions come through the relay
// double as mobile clients do: every 2 s one logs in under the next of N
// client numbers, opens the list of the load's table and vanishes; the
// intervals then also give their logins' answer times, the change notices
// the host sent to relayed clients and the link's docks. Every frame is built
// before the load starts; a send only writes the session's client number and
// the packet number into its copy. "host pid P" is printed first, so that a
// profiler can attach to the host.
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "ClientSession.h"
#include "Util.h"
#include "benchSupport.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace {

enum Kind { List, Edit, Add, Delete, KeepAlive, KindCount };
const char *const kindNames[KindCount] = {"lists", "edits", "adds", "deletes", "keep-alives"};

// One cycle of a client's requests: the mix of the load.
const Kind cycle[] = {List, Edit, KeepAlive, Add, Edit, List, Delete, Edit, KeepAlive, Add,
                      Edit, List, Delete, KeepAlive, Edit, Add, List, Delete, Edit, KeepAlive};
constexpr int cycleLength = int(sizeof cycle / sizeof cycle[0]);

constexpr int answerWaitMs = 5000;
// The adds a delete stays behind, so that the next new record never takes
// the number of one just deleted.
constexpr qint64 deleteLag = 200;

quint8 nextNumber(quint8 n)
{
    return n == 255 ? 1 : quint8(n + 1);
}

qint64 processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// utime + stime of a process in milliseconds; -1 when it cannot be read.
qint64 hostCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in brackets may hold blanks: count from after it.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The frames of the load, made before it starts with client number and
// packet number 0; each send patches both into its copy.
struct Frames {
    bool dtls = false;
    QByteArray login;
    QByteArray goodbye;
    QByteArray keepAlive;
    QByteArray list;
    QByteArray add;
    QVector<QByteArray> edits;     // records 1 .. n of the table
    QVector<QByteArray> deletes;   // the records the adds make, in order
    qint64 firstNewId = 0;

    QByteArray build(qint8 code, const QByteArray &payload) const
    {
        Wire::Header h;
        h.code = code;
        if (!dtls)
            return Wire::tcpFrame(h, payload);
        return Wire::datagrams(h, payload, 1000, 16, 100).value(0);
    }
    QByteArray stamped(const QByteArray &frame, quint8 number, quint8 clientId) const
    {
        QByteArray copy = frame;
        const int at = dtls ? 3 : 7;   // after the length (TCP) and "KIV"
        copy[at] = char(number);
        copy[at + 4] = char(clientId);
        return copy;
    }
};

struct Interval {
    qint64 answered[KindCount] = {};
    qint64 lost = 0;
    qint64 refused = 0;   // answered with an error code
    qint64 logins = 0;
    qint64 failedLogins = 0;
    qint64 vanished = 0;
    QVector<qint64> latencyUs;
};

class Load
{
public:
    Load(const Frames &frames, quint16 port, const QByteArray &psk, int clients, double rate, int sessionLength,
         int vanishPercent)
        : m_frames(frames), m_port(port), m_psk(psk), m_clients(clients), m_rate(rate),
          m_sessionLength(sessionLength), m_vanishPercent(vanishPercent)
    {
    }

    void start()
    {
        for (int i = 0; i < m_clients; ++i) {
            m_threads << QThread::create([this, i] { runClient(i); });
            m_threads.last()->start();
        }
    }
    void stop()
    {
        m_stop = true;
        for (QThread *t : qAsConst(m_threads)) {
            while (!t->wait(100))
                QCoreApplication::processEvents();
        }
        qDeleteAll(m_threads);
        m_threads.clear();
    }
    Interval take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Interval out = std::move(m_current);
        m_current = Interval();
        return out;
    }

private:
    void note(const std::function<void(Interval &)> &change)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        change(m_current);
    }

    bool logIn(ClientSession &session)
    {
        QString error;
        if (!session.open(20000, &error))
            return false;
        const auto isAnswer = [](const ClientSession::Packet &p) { return p.header.code == 2 || p.header.code < 0; };
        const int tries = m_frames.dtls ? 3 : 1;
        for (int attempt = 0; attempt < tries; ++attempt) {
            ClientSession::Packet reply;
            if (!session.sendRaw(m_frames.stamped(m_frames.login, 1, 0)))
                return false;
            if (session.next(&reply, attempt + 1 < tries ? 5000 : 20000, isAnswer)) {
                if (reply.header.code != 2)
                    return false;
                session.setClientId(
                    quint8(QJsonDocument::fromJson(reply.payload).object().value("CID").toString().toInt()));
                return true;
            }
        }
        return false;
    }

    // The frame of the next request of a kind; an empty one when there is
    // nothing to delete yet.
    const QByteArray &frameOf(Kind kind, qint64 serial)
    {
        static const QByteArray none;
        switch (kind) {
        case List:
            return m_frames.list;
        case Edit:
            return m_frames.edits.at(int(serial % m_frames.edits.size()));
        case Add:
            return m_frames.add;
        case KeepAlive:
            return m_frames.keepAlive;
        case Delete: {
            const qint64 d = m_deletes.fetch_add(1);
            if (d + deleteLag >= m_addsDone.load()) {
                m_deletes.fetch_sub(1);
                return none;
            }
            return m_frames.deletes.at(int(d % m_frames.deletes.size()));
        }
        case KindCount:
            break;
        }
        return none;
    }

    void runClient(int index)
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(qint64(1e6 * m_clients / m_rate));
        // The clients start spread over one period, so that the rate is even.
        auto due = clock::now() + period * index / m_clients;
        qint64 serial = index * 7;
        qint64 sessions = 0;
        while (!m_stop) {
            ClientSession session(m_frames.dtls ? ClientSession::Dtls : ClientSession::Tcp, QHostAddress::LocalHost,
                                  m_port, m_psk);
            if (!logIn(session)) {
                note([](Interval &i) { ++i.failedLogins; });
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                continue;
            }
            note([](Interval &i) { ++i.logins; });
            quint8 number = 1;
            for (int r = 0; r < m_sessionLength && !m_stop; ++r) {
                std::this_thread::sleep_until(due);
                due += period;
                // A late answer does not make a burst: the slots missed are
                // skipped, and the client keeps its place in the period (all
                // clients taking "now" after one stall of the host would send
                // together from then on, and the answer times would measure
                // that queue).
                const auto late = clock::now() - due;
                if (late > decltype(late)::zero())
                    due += period * (late / period + 1);
                const Kind kind = cycle[(serial++) % cycleLength];
                const QByteArray &frame = frameOf(kind, serial);
                if (frame.isEmpty())
                    continue;
                number = nextNumber(number);
                const bool dtlsEcho = kind == KeepAlive && m_frames.dtls;
                const quint8 expect = number;
                const auto isAnswer = [&](const ClientSession::Packet &p) {
                    if (kind == KeepAlive)
                        return p.header.code == (dtlsEcho ? 112 : 110);
                    return p.header.number == expect && p.header.code != 110;
                };
                QElapsedTimer one;
                one.start();
                ClientSession::Packet reply;
                bool answered = false;
                for (int attempt = 0; attempt < (m_frames.dtls ? 3 : 1) && !answered; ++attempt) {
                    if (!session.sendRaw(m_frames.stamped(frame, number, session.clientId())))
                        break;
                    answered = session.next(&reply, answerWaitMs, isAnswer);
                }
                // Notices of other clients' changes are not what is measured.
                ClientSession::Packet passed;
                while (session.pending() > 0 && session.next(&passed, 0)) {
                }
                const qint64 us = one.nsecsElapsed() / 1000;
                if (answered && kind == Add && reply.header.code == 9)
                    m_addsDone.fetch_add(1);
                note([&](Interval &i) {
                    if (answered) {
                        ++i.answered[kind];
                        i.refused += reply.header.code < 0;
                        i.latencyUs.append(us);
                    } else {
                        ++i.lost;
                    }
                });
                if (!answered && !session.isOpen())
                    break;
            }
            ++sessions;
            // Every so many sessions one vanishes: no goodbye.
            const bool vanish = ((sessions + index) * m_vanishPercent) % 100 < m_vanishPercent;
            if (vanish)
                note([](Interval &i) { ++i.vanished; });
            else
                session.sendRaw(m_frames.stamped(m_frames.goodbye, nextNumber(number), session.clientId()));
            session.close();
        }
    }

    const Frames &m_frames;
    quint16 m_port;
    QByteArray m_psk;
    int m_clients;
    double m_rate;
    int m_sessionLength;
    int m_vanishPercent;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_addsDone{0};
    std::atomic<qint64> m_deletes{0};
    std::mutex m_mutex;
    Interval m_current;
    QList<QThread *> m_threads;
};

quint16 startHost(QProcess &host, const QString &dir, const QString &project, bool tcp, const QString &cpus,
                  QTextStream &err)
{
    host.setProcessChannelMode(QProcess::SeparateChannels);
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/kivo-host");
    if (cpus.isEmpty())
        host.start(program, {dir});
    else
        host.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cpus, program, dir});
    QByteArray hostOut;
    const quint16 port = waitForProjectPort(host, project, tcp, 60000, &hostOut);
    if (port == 0) {
        err << "kivo-bench-soak: the host did not serve " << project << "\n" << hostOut;
        host.kill();
        host.waitForFinished(5000);
    }
    return port;
}

// The table's largest record number before the load, read from the
// project's database while no host holds it.
qint64 largestRecord(const QString &dir, const QString &project, const QString &table)
{
    qint64 id = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        db.setDatabaseName(dir + QStringLiteral("/Project/") + project + QStringLiteral("/Kivo6_1.kdb"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT MAX(f0) FROM ") + table) && q.next())
                id = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    return id;
}

// A relay port free on 127.0.0.1 for the link mode.
quint16 freeRelayPort(bool tcp)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        const quint16 port = probe.localPort();
        probe.close();
        if (!tcp)
            return port;
        QTcpServer server;
        if (server.listen(QHostAddress(QStringLiteral("127.0.0.1")), port))
            return port;
    }
    return 0;
}

// The relay double on 127.0.0.1: the project docks there, as it does in
// service, and so runs its idle clean-up, which drops vanished sessions.
// A restart (fresh false) leaves the settings as they are: the host keeps the port
// it read at its start.
bool startRelay(QProcess &relay, const QString &dir, bool tcp, QTextStream &err, bool fresh = true)
{
    if (fresh) {
        const quint16 port = freeRelayPort(tcp);
        QSettings settings(dir + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
        const stringCipher cipher(usefulFunctions::programCipherKey());
        const QString entry = cipher.encryptText(QStringLiteral("127.0.0.1"));
        settings.setValue(tcp ? QStringLiteral("RelaysTcp") : QStringLiteral("RelaysDtls"), entry);
        settings.setValue(tcp ? QStringLiteral("tcpPort") : QStringLiteral("udp"), port);
        settings.setValue(QStringLiteral("wait"), 2);
    }
    relay.setProcessChannelMode(QProcess::SeparateChannels);
    relay.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kivo-relay"),
                {QStringLiteral("--app"), dir, QStringLiteral("--address"), QStringLiteral("127.0.0.1")});
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 20000 && relay.state() != QProcess::NotRunning) {
        relay.waitForReadyRead(200);
        while (relay.canReadLine()) {
            if (relay.readLine().contains("\"ready\""))
                return true;
        }
    }
    err << "kivo-bench-soak: the relay double did not start\n" << relay.readAllStandardError();
    return false;
}

// Relayed sessions that log in through the relay double, open a list and
// vanish; fed with the double's output lines.
class RelayedSessions
{
public:
    static constexpr int periodMs = 2000;

    RelayedSessions(QProcess *relay, int count, const QByteArray &login)
        : m_relay(relay), m_count(count), m_login(login)
    {
    }

    void tick(qint64 nowMs)
    {
        if (m_count <= 0 || nowMs < m_nextMs)
            return;
        m_nextMs = nowMs + periodMs;
        const int client = 100 + (m_serial++ % m_count);
        m_sent.insert(client, nowMs);
        ++m_loginsSent;
        m_relay->write("client " + QByteArray::number(client) + " 2 1 " + m_login + "\n");
        m_relay->waitForBytesWritten(100);
    }
    void read(qint64 nowMs)
    {
        // No event loop runs here: the double's output is fetched by hand.
        for (int i = 0; i < 100 && m_relay->waitForReadyRead(0); ++i) {
        }
        while (m_relay->canReadLine()) {
            const QJsonObject e = QJsonDocument::fromJson(m_relay->readLine()).object();
            const QString event = e.value("event").toString();
            if (event == QLatin1String("dock")) {
                ++m_docks;
                continue;
            }
            if (event != QLatin1String("toClient"))
                continue;
            const int client = e.value("client").toInt();
            const int code = e.value("code").toInt();
            if (code == 23) {
                ++m_notices;
            } else if (m_sent.contains(client) && (code == 2 || code < 0)) {
                const qint64 ms = nowMs - m_sent.take(client);
                if (code == 2) {
                    m_answerMs << ms;
                    // Opens the list, then says nothing more.
                    m_relay->write("client " + QByteArray::number(client)
                                   + " 4 2 3||;L||;1||;0||;||;||;\n");
                    m_relay->waitForBytesWritten(100);
                } else {
                    ++m_refused;
                }
            }
        }
    }
    // The interval's line; its counters start again.
    QString take(int intervalS)
    {
        std::sort(m_answerMs.begin(), m_answerMs.end());
        const qint64 p50 = m_answerMs.isEmpty() ? -1 : m_answerMs.at(m_answerMs.size() / 2);
        const qint64 worst = m_answerMs.isEmpty() ? -1 : m_answerMs.last();
        const QString line = QString::asprintf(
            "          relayed logins sent %lld, answered %d (p50 %lld ms, max %lld ms), refused %lld, "
            "notices to relayed clients %lld (%.1f/s), docks so far %lld\n",
            m_loginsSent, int(m_answerMs.size()), p50, worst, m_refused, m_notices,
            double(m_notices) / intervalS, m_docks);
        m_loginsSent = 0;
        m_refused = 0;
        m_notices = 0;
        m_answerMs.clear();
        return line;
    }

private:
    QProcess *m_relay;
    int m_count;
    QByteArray m_login;
    qint64 m_nextMs = 0;
    qint64 m_serial = 0;
    QHash<int, qint64> m_sent;   // client number -> when its login went
    qint64 m_loginsSent = 0;
    qint64 m_refused = 0;
    qint64 m_notices = 0;
    qint64 m_docks = 0;   // since the start
    QVector<qint64> m_answerMs;
};

struct Row {
    double minutes = 0;
    qint64 answered = 0;
    qint64 hostCpuMs = 0;
    qint64 clientCpuMs = 0;
    qint64 p50 = 0;
    double usPerRequest() const { return answered > 0 ? hostCpuMs * 1000.0 / answered : 0; }
};

} // namespace

int main(int argc, char *argv[])
{
    Util::preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Long steady mixed load on a Kivo project manager."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("application folder made by kivo-demo"));
    parser.addOptions({
        {"project", "Project to load.", "name", "Open"},
        {"transport", "tcp or dtls.", "name", "tcp"},
        {"clients", "Clients at once (1..200).", "n", "40"},
        {"rate", "Requests per second of all clients together.", "r", "400"},
        {"minutes", "Length of the run.", "m", "20"},
        {"interval", "Seconds between two printed intervals.", "s", "120"},
        {"session", "Requests of one session.", "n", "300"},
        {"vanish", "Per cent of sessions that end without a goodbye.", "p", "20"},
        {"host-cpus", "CPUs of the host (taskset list).", "list"},
        {"no-relay", "No relay double: the project does not dock."},
        {"relay-restart", "Restart the relay double every S seconds (0: never).", "s", "0"},
        {"relayed", "Relayed sessions (client numbers) that log in, open a list and vanish.", "n", "0"},
    });
    ToolArgs::process(parser, app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-bench-soak DIR [--project NAME] [--transport tcp|dtls] [--clients N] [--rate R]"
               " [--minutes M] [--interval S] [--session N] [--vanish P]\n";
        return 2;
    }
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    const QString project = parser.value("project");
    const bool tcp = ToolArgs::choice(parser, "transport", {"tcp", "dtls"}) == QLatin1String("tcp");
    const int clients = int(ToolArgs::integer(parser, "clients", 1, 200));
    const double rate = ToolArgs::real(parser, "rate", 1.0, 100000.0);
    const double minutes = ToolArgs::real(parser, "minutes", 0.1, 24 * 60.0);
    const int intervalS = int(ToolArgs::integer(parser, "interval", 5, 3600));
    const int sessionLength = int(ToolArgs::integer(parser, "session", 1, 100000));
    const int vanish = int(ToolArgs::integer(parser, "vanish", 0, 100));
    const int relayRestartS = int(ToolArgs::integer(parser, "relay-restart", 0, 24 * 3600));
    const int relayedCount = int(ToolArgs::integer(parser, "relayed", 0, 150));
    // The folder is the one kivo-demo made, and no manager or host serves it.
    ToolArgs::demoProject(dir, project);
    // The host and relay it starts go with it, whatever stops it.
    ExitCleanup::install();

    QByteArray psk;
    {
        QSettings settings(dir + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
        psk = QByteArray::fromHex(settings.value(QStringLiteral("psk")).toString().toLatin1());
        if (tcp)
            settings.setValue(QStringLiteral("tcp"), 1);
        else
            settings.remove(QStringLiteral("tcp"));
    }
    if (!tcp && psk.size() != 6) {
        err << "kivo-bench-soak: no \"psk\" in " << dir << "/Kivo6_1.ini (make the folder with kivo-demo)\n";
        return 1;
    }
    const QString table = QStringLiteral("t3");
    const qint64 largest = largestRecord(dir, project, table);
    if (largest < 1) {
        err << "kivo-bench-soak: the project " << project << " has no records in " << table << "\n";
        return 1;
    }

    // Every frame before the load.
    Frames frames;
    frames.dtls = !tcp;
    frames.login = frames.build(2, ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"),
                                                            QStringLiteral("soak"), 2));
    frames.goodbye = frames.build(105, QByteArray());
    frames.keepAlive = frames.build(112, "soak");
    frames.list = frames.build(4, "3||;L||;1||;0||;||;||;");
    frames.add = frames.build(9, "3||;t3||;1||,Soak||;||;Soak");
    const qint64 editable = qMin<qint64>(largest, 200);
    for (qint64 id = 1; id <= editable; ++id) {
        for (int v = 0; v < 3; ++v)
            frames.edits << frames.build(10, "3||;t3||;1||,Soak " + QByteArray::number(v) + "||;||;k||;"
                                                 + QByteArray::number(id));
    }
    const qint64 expectedAdds = qint64(rate * minutes * 60 * 3 / cycleLength) + 1000;
    frames.firstNewId = largest + 1;
    frames.deletes.reserve(int(expectedAdds));
    for (qint64 i = 0; i < expectedAdds; ++i)
        frames.deletes << frames.build(11, "3||;t3||;" + QByteArray::number(largest + 1 + i) + "||;||;k||;");

    QProcess relay;
    const bool withRelay = !parser.isSet("no-relay");
    if (withRelay && !startRelay(relay, dir, tcp, err))
        return 1;
    QProcess host;
    const quint16 port = startHost(host, dir, project, tcp, parser.value("host-cpus"), err);
    if (port == 0)
        return 1;
    const qint64 pid = host.processId();
    out << "host pid " << pid << "\n"
        << "transport " << (tcp ? "tcp" : "dtls") << ", project " << project << ", clients " << clients
        << ", rate " << rate << "/s, " << minutes << " min, session " << sessionLength << " requests, vanishing "
        << vanish << " %\n";
    out.flush();

    RelayedSessions relayed(&relay, withRelay ? relayedCount : 0,
                            ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"),
                                                     QStringLiteral("mobile"), 2));
    if (relayedCount > 0)
        out << "relayed sessions " << relayedCount << ", one logs in and vanishes every "
            << RelayedSessions::periodMs / 1000 << " s\n";
    Load load(frames, port, psk, clients, rate, sessionLength, vanish);
    QElapsedTimer run;
    run.start();
    qint64 lastHost = hostCpuMs(pid);
    qint64 lastClient = processCpuMs();
    load.start();
    QVector<Row> rows;
    qint64 lostAll = 0;
    qint64 failedAll = 0;
    const qint64 endMs = qint64(minutes * 60000);
    qint64 nextRestartMs = relayRestartS > 0 && withRelay ? qint64(relayRestartS) * 1000 : -1;
    int relayRestarts = 0;
    for (qint64 next = qint64(intervalS) * 1000; next <= endMs + 1 && host.state() == QProcess::Running;
         next += qint64(intervalS) * 1000) {
        while (run.elapsed() < next && host.state() == QProcess::Running) {
            host.waitForFinished(int(qMin<qint64>(relayedCount > 0 ? 100 : 500, qMax<qint64>(1, next - run.elapsed()))));
            host.readAllStandardOutput();
            if (relayedCount > 0) {
                relayed.read(run.elapsed());
                relayed.tick(run.elapsed());
            } else {
                // Read, or the double stalls once its pipe is full.
                while (relay.waitForReadyRead(0))
                    relay.readAllStandardOutput();
            }
            if (nextRestartMs >= 0 && run.elapsed() >= nextRestartMs) {
                // As a relay server restarted in service: its associations and
                // its dock go; the host finds the link lost and docks again.
                relay.kill();
                relay.waitForFinished(5000);
                if (!startRelay(relay, dir, tcp, err, false))
                    nextRestartMs = -1;
                else
                    nextRestartMs += qint64(relayRestartS) * 1000;
                ++relayRestarts;
            }
        }
        Interval i = load.take();
        const qint64 hostNow = hostCpuMs(pid);
        const qint64 clientNow = processCpuMs();
        Row row;
        row.minutes = run.elapsed() / 60000.0;
        for (qint64 n : i.answered)
            row.answered += n;
        row.hostCpuMs = hostNow - lastHost;
        row.clientCpuMs = clientNow - lastClient;
        std::sort(i.latencyUs.begin(), i.latencyUs.end());
        row.p50 = i.latencyUs.isEmpty() ? 0 : i.latencyUs.at(i.latencyUs.size() / 2);
        const qint64 p99 = i.latencyUs.isEmpty() ? 0 : i.latencyUs.at(qMin(i.latencyUs.size() - 1,
                                                                            int(i.latencyUs.size() * 0.99)));
        lastHost = hostNow;
        lastClient = clientNow;
        lostAll += i.lost;
        failedAll += i.failedLogins;
        rows << row;
        out << QString::asprintf("min %5.1f: answered %lld (%.0f/s), host CPU ms %lld, host CPU us/request %.1f, "
                                 "latency us p50 %lld p99 %lld, host RSS KiB %lld, load client CPU ms %lld\n",
                                 row.minutes, row.answered, row.answered * 1000.0 / (intervalS * 1000),
                                 row.hostCpuMs, row.usPerRequest(), row.p50, p99, residentKiB(pid),
                                 row.clientCpuMs);
        out << "          ";
        for (int k = 0; k < KindCount; ++k)
            out << kindNames[k] << " " << i.answered[k] << ", ";
        out << "error replies " << i.refused << ", logins " << i.logins << ", vanished " << i.vanished << ", lost " << i.lost << ", failed logins "
            << i.failedLogins << "\n";
        if (relayedCount > 0)
            out << relayed.take(intervalS);
        out.flush();
    }
    load.stop();
    const bool hostRan = host.state() == QProcess::Running;
    host.terminate();
    if (!host.waitForFinished(30000)) {
        host.kill();
        host.waitForFinished(5000);
    }
    // The relay's events are not read during the run.
    relay.terminate();
    if (relay.state() != QProcess::NotRunning && !relay.waitForFinished(10000)) {
        relay.kill();
        relay.waitForFinished(5000);
    }
    if (!hostRan) {
        err << "kivo-bench-soak: the host ended during the run\n" << host.readAllStandardError();
        return 1;
    }
    // The first interval holds the host's warm-up: the second is the start.
    if (rows.size() >= 3) {
        const Row &first = rows.at(1);
        const Row &last = rows.last();
        out << QString::asprintf("second interval %.1f us/request, p50 %lld us; last %.1f us/request, p50 %lld us; "
                                 "ratio last/second %.2f\n",
                                 first.usPerRequest(), first.p50, last.usPerRequest(), last.p50,
                                 first.usPerRequest() > 0 ? last.usPerRequest() / first.usPerRequest() : 0.0);
    }
    if (relayRestartS > 0)
        out << "relay restarts " << relayRestarts << "\n";
    out << "lost " << lostAll << ", failed logins " << failedAll << "\n";
    return lostAll == 0 && failedAll == 0 ? 0 : 3;
}
