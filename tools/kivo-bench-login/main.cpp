// kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N]
// [--requests N] [--logins N] [--no-baseline] [--host-cpus LIST]
// [--client-cpus LIST]: starts kivo-host on the application folder DIR (made
// by kivo-demo), has N clients log in to the project at once, each then
// sending its requests one after the other and waiting for every answer (its
// acknowledgement, or the echo of a keep-alive). Every frame is built before
// the timed phase; after the logins a barrier starts the request phase,
// which alone is timed, and the load client's own CPU time in it is printed
// beside the figures. --logins repeats each client's session (connect,
// login, requests, goodbye): then the sessions are the timed phase, and the
// slowest login is printed with the number of its session. A DTLS
// request without an answer is sent again under the same number, as a
// client does. Then runs the same clients against a raw echo server of the
// same frame sizes (this program with --echo; its datagrams are spaced 1 ms
// per peer as the project's are) and prints both figures and their ratios.
// --host-cpus and --client-cpus ("2" or "2-3,5") pin the servers and this
// client apart. Exits non-zero when a reply was lost or a login failed.
//
// kivo-bench-login DIR --big-reply: one DTLS client receives a 1 MB reply
// (the echo of a 1 MB keep-alive) while a second one sends a keep-alive
// every 20 ms; prints the second one's answer times while the first is idle
// and while its reply runs.
//
// kivo-bench-login --echo dtls|tcp --psk HEX --reply FILE: the raw echo
// server; prints "port P" and serves until it is terminated.
#include "ClientSession.h"
#include "DatabaseLock.h"
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "EchoServer.h"
#include "Util.h"
#include "benchSupport.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QtEndian>

#include <cerrno>
#include <string>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

namespace {

struct ClientResult {
    int logins = 0;
    int failedLogins = 0;
    qint64 loginMsSum = 0;
    qint64 loginMsMax = 0;
    int loginMaxSession = 0;   // which of its sessions (from 1) logged in slowest
    int answered = 0;
    int lost = 0;
    int retries = 0;
    qint64 cpuNs = 0;      // this client thread's CPU time in the timed phase
    qint64 doneNs = 0;     // when its timed phase ended, from the barrier
    QVector<qint64> latencyUs;
    QByteArray loginReply;
};

struct Summary {
    int clients = 0;
    int sessions = 0;
    int logins = 0;
    qint64 loginMsAvg = 0;
    qint64 loginMsMax = 0;
    int loginMaxSession = 0;
    qint64 requests = 0;
    int answered = 0;
    int lost = 0;
    int retries = 0;
    qint64 elapsedMs = 0;       // the timed phase
    qint64 clientCpuMs = 0;     // the load client's CPU time in it
    qint64 serverCpuUs = -1;    // the server's CPU time in it (-1: not read)
    bool loginsTimed = false;   // the sessions, logins included, were the timed phase
    QVector<qint64> latencies;
    QByteArray loginReply;

    qint64 percentile(double p) const
    {
        return latencies.isEmpty() ? 0 : latencies.at(qMin(latencies.size() - 1, int(p * latencies.size())));
    }
    double answersPerSec() const { return elapsedMs > 0 ? answered * 1000.0 / elapsedMs : 0; }
    double loginsPerSec() const { return elapsedMs > 0 ? logins * 1000.0 / elapsedMs : 0; }
};

constexpr int answerWaitMs = 3000;
constexpr int triesPerRequest = 3;

quint8 nextNumber(quint8 n)
{
    return n == 255 ? 1 : quint8(n + 1);   // numbers wrap past 255
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The bytes a client sends, made before anything is timed: the load client
// must not measure its own compressing.
QByteArray wireBytes(ClientSession::Transport transport, const Wire::Header &h, const QByteArray &payload)
{
    if (transport == ClientSession::Tcp)
        return Wire::tcpFrame(h, payload);
    return Wire::datagrams(h, payload, 1000, 16, 100).value(0);   // every request fits in one
}

struct Request {
    QByteArray bytes;
    QByteArray echo;        // the payload that comes back (keep-alive on DTLS), else empty
    qint8 expectCode = 110;
    quint8 expectNumber = 0;
};

// A client's requests for its number: record unlocks (served by the manager,
// answered by the acknowledgement) and every tenth a keep-alive.
QVector<Request> buildRequests(ClientSession::Transport transport, quint8 clientId, int count)
{
    const bool dtls = transport == ClientSession::Dtls;
    QVector<Request> requests;
    requests.reserve(count);
    quint8 number = 1;
    for (int i = 0; i < count; ++i) {
        number = nextNumber(number);
        Wire::Header h;
        h.number = number;
        h.clientId = clientId;
        const bool keepAlive = i % 10 == 9;
        QByteArray payload;
        if (keepAlive) {
            h.code = 112;
            payload = QByteArray::number(i);
        } else {
            h.code = 22;
            payload = "1||;" + QByteArray::number(i);
        }
        Request r;
        r.bytes = wireBytes(transport, h, payload);
        const bool echo = keepAlive && dtls;
        r.echo = echo ? payload : QByteArray();
        r.expectCode = echo ? 112 : 110;
        r.expectNumber = !dtls || echo ? 0 : number;
        requests << r;
    }
    return requests;
}

// What every client sends, the same for all: the login and one goodbye per
// client number.
struct FixedFrames {
    QByteArray login;
    QVector<QByteArray> goodbye;
    FixedFrames(ClientSession::Transport transport, int requests)
    {
        Wire::Header h;
        h.code = 2;
        h.number = 1;
        login = wireBytes(transport,
                          h, ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"), QStringLiteral("bench"), 2));
        goodbye.resize(256);
        for (int id = 0; id < 256; ++id) {
            Wire::Header bye;
            bye.code = 105;
            bye.number = quint8((requests + 2) % 255 + 1);
            bye.clientId = quint8(id);
            goodbye[id] = wireBytes(transport, bye, QByteArray());
        }
    }
};

bool loginSession(ClientSession &session, const FixedFrames &frames, ClientSession::Packet *reply)
{
    QString error;
    if (!session.open(20000, &error))
        return false;
    const auto isAnswer = [](const ClientSession::Packet &p) { return p.header.code == 2 || p.header.code < 0; };
    // A lost datagram is sent again, as the client program does.
    const int tries = session.transport() == ClientSession::Dtls ? 3 : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!session.sendRaw(frames.login))
            return false;
        if (session.next(reply, attempt + 1 < tries ? 5000 : 20000, isAnswer)) {
            if (reply->header.code != 2)
                return false;
            session.setClientId(quint8(QJsonDocument::fromJson(reply->payload).object().value("CID").toString().toInt()));
            return true;
        }
    }
    return false;
}

// TCP: writes the prepared frame and reads the answer with plain system
// calls on the session's socket, so that the client costs little beside the
// server it measures. buffer holds what was read past the last answer.
bool rawTcpRequest(int fd, const Request &r, std::string &buffer, ClientResult *result)
{
    QElapsedTimer one;
    one.start();
    const char *data = r.bytes.constData();
    size_t left = size_t(r.bytes.size());
    while (left > 0) {
        const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= size_t(n);
    }
    for (;;) {
        while (buffer.size() >= 4) {
            const quint32 length = qFromBigEndian<quint32>(buffer.data());
            if (buffer.size() - 4 < length)
                break;
            // "KIV", number, code
            const bool match = length >= 5 && quint8(buffer[4 + 3]) == r.expectNumber
                && qint8(buffer[4 + 4]) == r.expectCode;
            buffer.erase(0, 4 + length);
            if (match) {
                result->latencyUs.append(one.nsecsElapsed() / 1000);
                return true;
            }
        }
        const qint64 wait = answerWaitMs - one.elapsed();
        if (wait <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(wait)) <= 0)
            continue;
        char chunk[16384];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (got > 0)
            buffer.append(chunk, size_t(got));
    }
}

// Sends one prepared request and waits for its answer; false when it stayed unanswered.
bool request(ClientSession &session, const Request &r, ClientResult *result)
{
    const bool dtls = session.transport() == ClientSession::Dtls;
    QElapsedTimer one;
    one.start();
    ClientSession::Packet reply;
    for (int attempt = 0; attempt < triesPerRequest; ++attempt) {
        if (attempt > 0)
            ++result->retries;
        if (!session.sendRaw(r.bytes))
            return false;
        if (session.next(&reply, answerWaitMs, [&](const ClientSession::Packet &p) {
                return p.header.code == r.expectCode && p.header.number == r.expectNumber
                    && (r.echo.isEmpty() || p.payload == r.echo);
            })) {
            result->latencyUs.append(one.nsecsElapsed() / 1000);
            return true;
        }
        if (!dtls)
            break;   // TCP does not lose: a second copy would be a second request
    }
    return false;
}

// The start line of the timed phase: every client arrives, the runner notes
// the time and lets them all go at once.
class Barrier
{
public:
    explicit Barrier(int parties) : m_parties(parties) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Waits until every client has arrived, then opens.
    void openWhenAllArrived(QElapsedTimer *clock)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_arrived >= m_parties; });
        clock->start();
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_parties;
    int m_arrived = 0;
    bool m_open = false;
};

// With requests and one session each: the logins come first and are not
// timed; after the barrier only the requests are. Otherwise (sessions one
// after the other) the whole sessions are the timed phase.
void runClient(ClientSession::Transport transport, quint16 port, const QByteArray &psk, int sessions,
               int requests, const FixedFrames &frames, Barrier *barrier, const QElapsedTimer *phase,
               ClientResult *result)
{
    const bool requestPhase = sessions == 1 && requests > 0;
    auto logIn = [&](ClientSession &session) {
        QElapsedTimer timer;
        timer.start();
        ClientSession::Packet reply;
        if (!loginSession(session, frames, &reply)) {
            ++result->failedLogins;
            result->lost += requests;
            return false;
        }
        const qint64 ms = timer.elapsed();
        ++result->logins;
        result->loginMsSum += ms;
        if (ms > result->loginMsMax || result->loginMaxSession == 0) {
            result->loginMsMax = ms;
            result->loginMaxSession = result->logins + result->failedLogins;
        }
        if (result->loginReply.isEmpty())
            result->loginReply = reply.payload;
        return true;
    };
    auto work = [&](ClientSession &session, const QVector<Request> &prepared) {
        const int fd = int(session.tcpDescriptor());
        std::string buffer;
        for (const Request &r : prepared) {
            if (fd >= 0 ? rawTcpRequest(fd, r, buffer, result) : request(session, r, result))
                ++result->answered;
            else
                ++result->lost;
        }
        session.sendRaw(frames.goodbye.at(session.clientId()));
        session.close();
    };

    if (requestPhase) {
        ClientSession session(transport, QHostAddress::LocalHost, port, psk);
        const bool in = logIn(session);
        const QVector<Request> prepared = in ? buildRequests(transport, session.clientId(), requests) : QVector<Request>();
        barrier->arriveAndWait();
        const qint64 cpu0 = threadCpuNs();
        if (in)
            work(session, prepared);
        result->cpuNs = threadCpuNs() - cpu0;
        result->doneNs = phase->nsecsElapsed();
        return;
    }
    // Requests of each client number, made before the timed phase.
    QHash<quint8, QVector<Request>> byNumber;
    if (requests > 0) {
        for (int id = 2; id < 256; ++id)
            byNumber.insert(quint8(id), buildRequests(transport, quint8(id), requests));
    }
    barrier->arriveAndWait();
    const qint64 cpu0 = threadCpuNs();
    for (int s = 0; s < sessions; ++s) {
        ClientSession session(transport, QHostAddress::LocalHost, port, psk);
        if (logIn(session))
            work(session, byNumber.value(session.clientId()));
    }
    result->cpuNs = threadCpuNs() - cpu0;
    result->doneNs = phase->nsecsElapsed();
}

Summary runLoad(bool tcp, quint16 port, const QByteArray &psk, int clients, int sessions, int requests,
                qint64 serverPid)
{
    const auto transport = tcp ? ClientSession::Tcp : ClientSession::Dtls;
    const FixedFrames frames(transport, requests);
    QVector<ClientResult> results(clients);
    QList<QThread *> threads;
    Barrier barrier(clients);
    QElapsedTimer phase;
    for (int i = 0; i < clients; ++i) {
        ClientResult *r = &results[i];
        threads << QThread::create([=, &frames, &barrier, &phase] {
            runClient(transport, port, psk, sessions, requests, frames, &barrier, &phase, r);
        });
        threads.last()->start();
    }
    barrier.openWhenAllArrived(&phase);
    const qint64 serverCpu0 = processCpuUs(QString::number(serverPid));
    for (QThread *t : qAsConst(threads)) {
        while (!t->wait(100))
            QCoreApplication::processEvents();
    }
    const qint64 serverCpu1 = processCpuUs(QString::number(serverPid));
    qDeleteAll(threads);

    Summary s;
    if (serverCpu0 >= 0 && serverCpu1 >= 0)
        s.serverCpuUs = serverCpu1 - serverCpu0;
    s.clients = clients;
    s.sessions = clients * sessions;
    s.requests = qint64(clients) * sessions * requests;
    qint64 loginSum = 0;
    qint64 doneNs = 0;
    qint64 cpuNs = 0;
    for (const ClientResult &r : qAsConst(results)) {
        s.logins += r.logins;
        s.answered += r.answered;
        s.lost += r.lost;
        s.retries += r.retries;
        if (r.loginMsMax > s.loginMsMax || s.loginMaxSession == 0) {
            s.loginMsMax = r.loginMsMax;
            s.loginMaxSession = r.loginMaxSession;
        }
        loginSum += r.loginMsSum;
        s.latencies += r.latencyUs;
        doneNs = qMax(doneNs, r.doneNs);
        cpuNs += r.cpuNs;
        if (s.loginReply.isEmpty())
            s.loginReply = r.loginReply;
    }
    s.elapsedMs = qMax<qint64>(1, doneNs / 1000000);
    s.loginsTimed = !(sessions == 1 && requests > 0);
    s.clientCpuMs = cpuNs / 1000000;
    s.loginMsAvg = s.logins ? loginSum / s.logins : 0;
    std::sort(s.latencies.begin(), s.latencies.end());
    return s;
}

void print(QTextStream &out, const QString &label, const Summary &s)
{
    out << label << ": sessions " << s.sessions << ", logged in " << s.logins << ", login ms avg " << s.loginMsAvg
        << " max " << s.loginMsMax;
    // A slow first session points at what the server does once per start.
    if (s.sessions > s.clients)
        out << " (session " << s.loginMaxSession << " of its client)";
    if (s.loginsTimed)
        out << ", logins/s " << qRound64(s.loginsPerSec());
    out << "\n";
    out << label << ": requests " << s.requests << ", answered " << s.answered << ", lost " << s.lost
        << ", re-sent " << s.retries << "\n";
    const qint64 done = s.loginsTimed ? qMax(1, s.logins) : qMax(1, s.answered);
    out << label << ": timed ms " << s.elapsedMs << ", answered/s " << qRound64(s.answersPerSec())
        << ", load client CPU ms " << s.clientCpuMs << " (us per " << (s.loginsTimed ? "session " : "request ")
        << s.clientCpuMs * 1000 / done << ")";
    if (s.serverCpuUs >= 0)
        out << ", server CPU ms " << s.serverCpuUs / 1000 << " (us per " << (s.loginsTimed ? "session " : "request ")
            << s.serverCpuUs / done << ")";
    out << "\n";
    out << label << ": latency us p50 " << s.percentile(0.5) << " p99 " << s.percentile(0.99) << " max "
        << (s.latencies.isEmpty() ? 0 : s.latencies.last()) << "\n";
}

void stopProcess(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Starts kivo-host on dir and returns the project's DTLS or TCP port (0: failed).
// Starts program with its arguments, on the given CPUs when cpus is not empty.
void startPinned(QProcess &process, const QString &program, const QStringList &arguments, const QString &cpus)
{
    if (cpus.isEmpty())
        process.start(program, arguments);
    else
        process.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), cpus, program} + arguments);
}

// Pins this process (and the threads it starts later) to the CPUs of the list.
bool pinSelf(const QString &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString &part : cpus.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        const int from = range.value(0).toInt();
        const int to = range.size() > 1 ? range.value(1).toInt() : from;
        for (int cpu = from; cpu <= to && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &set);
    }
    return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

quint16 startHost(QProcess &host, const QString &dir, const QString &project, bool tcp, const QString &cpus,
                  QTextStream &err)
{
    host.setProcessChannelMode(QProcess::SeparateChannels);
    startPinned(host, QCoreApplication::applicationDirPath() + QStringLiteral("/kivo-host"), {dir}, cpus);
    QByteArray hostOut;
    const quint16 port = waitForProjectPort(host, project, tcp, 60000, &hostOut);
    if (port == 0) {
        err << "kivo-bench-login: the host did not serve " << project << "\n" << hostOut;
        host.kill();
        host.waitForFinished(5000);
    }
    return port;
}

int runEcho(const QString &transport, const QByteArray &psk, const QString &replyFile)
{
    QFile file(replyFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    EchoServer server(transport == QLatin1String("tcp"), psk, file.readAll());
    if (!server.listen())
        return 1;
    QTextStream(stdout) << "port " << server.port() << Qt::endl;
    return server.run();
}

// One DTLS client's 1 MB reply against another's keep-alives.
int runBigReply(quint16 port, const QByteArray &psk, QTextStream &out)
{
    const FixedFrames frames(ClientSession::Dtls, 0);
    std::atomic<int> phase{0};   // 0 idle, 1 the big reply runs, 2 done
    QMutex lock;
    QVector<qint64> idle, during;
    bool bigOk = false;
    qint64 bigMs = 0;
    int bigDatagrams = 0;

    QThread *probe = QThread::create([&] {
        ClientSession session(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        ClientSession::Packet reply;
        if (!loginSession(session, frames, &reply)) {
            phase = 3;
            return;
        }
        quint8 number = 1;
        while (phase < 2) {
            number = nextNumber(number);
            Wire::Header h;
            h.code = 112;
            h.number = number;
            h.clientId = session.clientId();
            const QByteArray payload = QByteArray::number(number);
            const int during0 = phase;
            QElapsedTimer one;
            one.start();
            session.send(h, payload);
            const bool got = session.next(&reply, answerWaitMs, [&](const ClientSession::Packet &p) {
                return p.header.code == 112 && p.payload == payload;
            });
            const qint64 us = got ? one.nsecsElapsed() / 1000 : qint64(answerWaitMs) * 1000;
            {
                QMutexLocker l(&lock);
                (during0 == 1 || phase == 1 ? during : idle).append(us);
            }
            QThread::msleep(20);
        }
        session.close();
    });
    probe->start();

    ClientSession big(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    ClientSession::Packet reply;
    if (loginSession(big, frames, &reply)) {
        QThread::msleep(1000);   // the probe's idle figures
        QByteArray payload(1000 * 1000, Qt::Uninitialized);
        QRandomGenerator gen(1);
        for (char &c : payload)
            c = char(gen.bounded(256));
        Wire::Header h;
        h.code = 112;
        h.number = 2;
        h.clientId = big.clientId();
        big.send(h, payload);
        QElapsedTimer timer;
        timer.start();
        phase = 1;
        bigOk = big.next(&reply, 30000, [&](const ClientSession::Packet &p) {
            return p.header.code == 112 && p.payload == payload;
        });
        bigMs = timer.elapsed();
        bigDatagrams = reply.count;
        big.close();
    }
    phase = 2;
    while (!probe->wait(100))
        QCoreApplication::processEvents();
    delete probe;

    auto line = [&](const char *label, QVector<qint64> v) {
        std::sort(v.begin(), v.end());
        out << label << ": keep-alives " << v.size() << ", answer us p50 "
            << (v.isEmpty() ? 0 : v.at(v.size() / 2)) << " max " << (v.isEmpty() ? 0 : v.last()) << "\n";
    };
    out << "1 MB reply: " << (bigOk ? "received" : "LOST") << " in " << bigMs << " ms, " << bigDatagrams
        << " datagrams\n";
    line("other client, first one idle", idle);
    line("other client, during the 1 MB reply", during);
    return bigOk && !during.isEmpty() ? 0 : 3;
}

} // namespace

int main(int argc, char *argv[])
{
    // The raw echo and the client run the event dispatcher the host runs.
    Util::preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Login and request load test of a Kivo project manager."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("application folder made by kivo-demo"));
    parser.addOptions({
        {"project", "Project to log in to.", "name", "Open"},
        {"transport", "dtls or tcp.", "name", "dtls"},
        {"clients", "Clients at once (1..254).", "n", "50"},
        {"requests", "Requests per session (0..100000).", "n", "1000"},
        {"logins", "Sessions per client, one after the other (1..10000).", "n", "1"},
        {"no-baseline", "Skip the raw echo baseline."},
        {"big-reply", "A 1 MB reply to one DTLS client against another one's keep-alives."},
        {"echo", "Run the raw echo server (dtls or tcp).", "transport"},
        {"psk", "Pre-shared key of the echo server (hex).", "hex"},
        {"reply", "File with the login reply the echo server sends.", "file"},
        {"host-cpus", "CPUs of the host and the echo server (taskset list).", "list"},
        {"client-cpus", "CPUs of this load client.", "list"},
    });
    ToolArgs::process(parser, app);
    // A host or echo server this client started goes with it, whatever stops it.
    ExitCleanup::install();
    if (parser.isSet("echo"))
        return runEcho(parser.value("echo"), QByteArray::fromHex(parser.value("psk").toLatin1()),
                       parser.value("reply"));
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N] [--requests N]"
               " [--logins N] [--no-baseline] | DIR --big-reply\n";
        return 2;
    }
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    const bool bigReply = parser.isSet("big-reply");
    const bool tcp = !bigReply && ToolArgs::choice(parser, "transport", {"dtls", "tcp"}) == QLatin1String("tcp");
    const int clients = int(ToolArgs::integer(parser, "clients", 1, 254));
    const int requests = int(ToolArgs::integer(parser, "requests", 0, 100000));
    const int sessions = int(ToolArgs::integer(parser, "logins", 1, 10000));
    const QString project = parser.value("project");
    // The folder is the one kivo-demo made: nothing is written into another.
    if (!QFileInfo(dir + QStringLiteral("/Kivo6_1.ini")).isFile()
        || !QFileInfo(dir + QStringLiteral("/Project/") + project + QStringLiteral("/Kivo6_1.kdb")).isFile())
        ToolArgs::refuse(QStringLiteral("no project %1 in %2 (make the folder with kivo-demo), nothing written").arg(project, dir));
    const QStringList held = DatabaseLock::heldInApplication(dir);
    if (!held.isEmpty())
        ToolArgs::refuse(QStringLiteral("%1 is in use by a running manager or host: %2; nothing written").arg(dir, held.join(QStringLiteral(", "))));

    QByteArray psk;
    {
        QSettings settings(dir + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
        psk = QByteArray::fromHex(settings.value(QStringLiteral("psk")).toString().toLatin1());
        // The link mode is fixed when the host builds its managers.
        if (tcp)
            settings.setValue(QStringLiteral("tcp"), 1);
        else
            settings.remove(QStringLiteral("tcp"));
    }
    if (!tcp && psk.size() != 6) {
        err << "kivo-bench-login: no \"psk\" in " << dir << "/Kivo6_1.ini (make the folder with kivo-demo)\n";
        return 1;
    }

    QProcess host;
    const QString hostCpus = parser.value("host-cpus");
    if (parser.isSet("client-cpus") && !pinSelf(parser.value("client-cpus"))) {
        err << "kivo-bench-login: cannot pin to CPUs " << parser.value("client-cpus") << "\n";
        return 1;
    }
    const quint16 port = startHost(host, dir, project, tcp, hostCpus, err);
    if (port == 0)
        return 1;
    if (bigReply) {
        out << "transport dtls, project " << project << "\n";
        const int rc = runBigReply(port, psk, out);
        stopProcess(host);
        return rc;
    }
    const Summary ours = runLoad(tcp, port, psk, clients, sessions, requests, host.processId());
    const qint64 memory = peakMemoryKiB(QString::number(host.processId()));
    stopProcess(host);

    out << "transport " << (tcp ? "tcp" : "dtls") << ", project " << project << ", clients " << clients
        << ", sessions each " << sessions << ", requests each " << requests << "\n";
    print(out, QStringLiteral("manager"), ours);
    out << "manager: host peak memory KiB " << memory << "\n";
    bool ok = ours.logins == ours.sessions && ours.lost == 0;

    if (!parser.isSet("no-baseline")) {
        QTemporaryDir tmp;
        ExitCleanup::removeOnSignal(tmp.path());
        const QString replyFile = tmp.filePath(QStringLiteral("reply"));
        QFile file(replyFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(ours.loginReply);
        file.close();
        QProcess echo;
        startPinned(echo, QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--echo"), tcp ? QStringLiteral("tcp") : QStringLiteral("dtls"), QStringLiteral("--psk"),
                     QString::fromLatin1(psk.toHex()), QStringLiteral("--reply"), replyFile},
                    hostCpus);
        const quint16 echoPort = waitForPortLine(echo, 10000);
        if (echoPort == 0) {
            err << "kivo-bench-login: the echo server did not start\n";
            stopProcess(echo);
            return 1;
        }
        const Summary raw = runLoad(tcp, echoPort, psk, clients, sessions, requests, echo.processId());
        const qint64 rawMemory = peakMemoryKiB(QString::number(echo.processId()));
        stopProcess(echo);
        print(out, QStringLiteral("raw echo"), raw);
        out << "raw echo: peak memory KiB " << rawMemory << "\n";
        auto ratio = [](double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-"); };
        if (requests > 0 && sessions == 1)
            out << "ratio manager/raw answers/s " << ratio(ours.answersPerSec(), raw.answersPerSec())
                << ", manager/raw latency p50 " << ratio(ours.percentile(0.5), raw.percentile(0.5)) << "\n";
        else
            out << "ratio manager/raw logins/s " << ratio(ours.loginsPerSec(), raw.loginsPerSec()) << "\n";
    }
    return ok ? 0 : 3;
}
