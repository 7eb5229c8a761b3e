// kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N]
// [--requests N] [--logins N] [--no-baseline] [--host-cpus LIST]
// [--client-cpus LIST]: starts kivo-host on the application folder DIR (made
// by kivo-demo), logs N clients in to the project one after the other, then
// times a request phase: each client sends its requests one at a time and
// waits for every answer (its acknowledgement, or the echo of a DTLS
// keep-alive). The load client is an epoll loop over plain sockets (DTLS
// through OpenSSL), a thread per CPU it may use, over frames built before
// the timed phase, so that it costs less than the server; its CPU time in
// the phase is printed beside the figures, and when its busiest thread was
// on a CPU for most of the phase it says it was the limit and prints no
// ratio. The server's CPU in the phase comes from the kernel's per-thread
// accounting: the whole process and its serving thread (the host's
// "project" thread). --logins repeats each client's session (connect,
// login, requests, goodbye), a thread per client: then the sessions are the
// timed phase, in rounds that stay within the host's login bounds (the
// pauses between them untimed), and the slowest login is printed with the
// number of its session. A DTLS request without an answer is sent again under the same
// number, as a client does. Then runs the same clients against a raw echo
// server of the same frame sizes (this program with --echo; its datagrams
// are spaced 1 ms per peer as the project's are; with --logins each round
// of the manager is followed by the same round of the raw echo, in the
// manager's pause) and prints both figures
// and their ratios: answers (or logins) a second, and the server's CPU per
// answer (or session), raw over the manager's. --host-cpus and
// --client-cpus ("2" or "2-3,5") pin the servers and this client apart.
// Exits non-zero when a reply was lost or a login failed.
//
// kivo-bench-login DIR --big-reply: one DTLS client receives a 1 MB reply
// (the echo of a 1 MB keep-alive) while a second one sends a keep-alive
// every 20 ms; prints the second one's answer times while the first is idle
// and while its reply runs.
//
// kivo-bench-login --echo dtls|tcp --psk HEX --reply FILE: the raw echo
// server; prints "port P" and serves until it is terminated.
#include "ClientSession.h"
#include "ExitCleanup.h"
#include "ToolArgs.h"
#include "EchoServer.h"
#include "LoadLink.h"
#include "Util.h"
#include "benchSupport.h"

#include <QCommandLineParser>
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

#include <memory>
#include <vector>

#include <openssl/ssl.h>

#include <sched.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int answerWaitMs = 3000;
constexpr int triesPerRequest = 3;
// The load client is the limit when its busiest thread was on a CPU for
// this share of the timed phase: the figures then say what the client
// reaches, not the server.
constexpr double clientBoundShare = 0.85;
constexpr qint64 shortPhaseMs = 3000;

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

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').value(0));
}

// The bytes a client sends, made before anything is timed: the load client
// must not measure its own compressing. DTLS: the plain datagram.
QByteArray wireBytes(bool tcp, const Wire::Header &h, const QByteArray &payload)
{
    if (tcp)
        return Wire::tcpFrame(h, payload);
    return Wire::datagrams(h, payload, 1000, 16, 100).value(0);   // every request fits in one
}

struct Request {
    QByteArray bytes;
    QByteArray echo;        // the payload that comes back (keep-alive on DTLS), else empty
    qint8 expectCode = 110;
    quint8 expectNumber = 0;
};

// The requests of a session: record unlocks, served by the manager and
// answered by the acknowledgement; on DTLS every tenth a keep-alive,
// answered by its echo. Made for client number 0 (see forClient).
QVector<Request> requestTemplate(bool tcp, int count)
{
    QVector<Request> requests;
    requests.reserve(count);
    quint8 number = 1;
    for (int i = 0; i < count; ++i) {
        number = nextNumber(number);
        Wire::Header h;
        h.number = number;
        const bool keepAlive = !tcp && i % 10 == 9;
        QByteArray payload;
        if (keepAlive) {
            h.code = 112;
            payload = QByteArray::number(i);
        } else {
            h.code = 22;
            payload = "1||;" + QByteArray::number(i);
        }
        Request r;
        r.bytes = wireBytes(tcp, h, payload);
        r.echo = keepAlive ? payload : QByteArray();
        r.expectCode = keepAlive ? 112 : 110;
        r.expectNumber = tcp || keepAlive ? 0 : number;
        requests << r;
    }
    return requests;
}

// The requests of the template for one client number: only the header's
// client byte differs, so that no frame is deflated again per client.
QVector<Request> forClient(const QVector<Request> &requests, bool tcp, quint8 clientId)
{
    QVector<Request> out = requests;
    const int at = tcp ? 4 + 7 : 7;   // after the TCP frame's length: "KIV", number, code, sub-code, reserved
    for (Request &r : out)
        r.bytes[at] = char(clientId);
    return out;
}

// What every client sends, the same for all: the login and one goodbye per
// client number.
struct FixedFrames {
    QByteArray login;
    QVector<QByteArray> goodbye;
    FixedFrames(bool tcp, int requests)
    {
        Wire::Header h;
        h.code = 2;
        h.number = 1;
        login = wireBytes(tcp, h,
                          ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"), QStringLiteral("bench"), 2));
        goodbye.resize(256);
        for (int id = 0; id < 256; ++id) {
            Wire::Header bye;
            bye.code = 105;
            bye.number = quint8((requests + 2) % 255 + 1);
            bye.clientId = quint8(id);
            goodbye[id] = wireBytes(tcp, bye, QByteArray());
        }
    }
};

// The login through the protocol client (the 1 MB reply's clients).
bool loginSession(ClientSession &session, const FixedFrames &frames, ClientSession::Packet *reply)
{
    QString error;
    if (!session.open(20000, &error))
        return false;
    const auto isAnswer = [](const ClientSession::Packet &p) { return p.header.code == 2 || p.header.code < 0; };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!session.sendRaw(frames.login))
            return false;
        if (session.next(reply, attempt < 2 ? 5000 : 20000, isAnswer)) {
            if (reply->header.code != 2)
                return false;
            session.setClientId(quint8(QJsonDocument::fromJson(reply->payload).object().value("CID").toString().toInt()));
            return true;
        }
    }
    return false;
}

// The login's answer as it comes in: code 2 (or a refusal) whole.
struct LoginWait {
    bool tcp = true;
    ChunkAssembler assembler;
    bool done = false;
    qint8 code = 0;
    QByteArray payload;

    static void take(void *context, const char *packet, int size)
    {
        auto *w = static_cast<LoginWait *>(context);
        if (w->done || size < 8)
            return;
        const qint8 code = qint8(packet[4]);
        if (code != 2 && code >= 0)
            return;
        bool ok = false;
        if (w->tcp) {
            // The header, the compressed payload's length, the payload.
            if (size < 12)
                return;
            w->payload = Wire::uncompress(QByteArray(packet + 12, size - 12), &ok);
        } else {
            const Wire::Datagram d = Wire::readDatagram(QByteArray(packet, size));
            QByteArray joined;
            if (!d.wellFormed || !w->assembler.add(d, &joined))
                return;
            w->payload = Wire::uncompress(joined, &ok);
        }
        w->code = code;
        w->done = true;
    }
};

// Opens the link and logs in; a lost DTLS login is sent again, as the client
// program does. On success *clientId is the login's "CID".
bool logIn(LoadLink &link, bool tcp, quint16 port, const FixedFrames &frames, quint8 *clientId, QByteArray *reply)
{
    if (!link.open(port, 20000))
        return false;
    LoginWait wait;
    wait.tcp = tcp;
    const int tries = tcp ? 1 : 3;
    for (int attempt = 0; attempt < tries && !wait.done; ++attempt) {
        if (!link.send(frames.login))
            return false;
        QElapsedTimer timer;
        timer.start();
        const int waitMs = attempt + 1 < tries ? 5000 : 20000;
        while (!wait.done && timer.elapsed() < waitMs) {
            if (link.waitReadable(int(qMax<qint64>(1, waitMs - timer.elapsed()))) && !link.takeIn(&LoginWait::take, &wait))
                return false;
        }
    }
    if (!wait.done || wait.code != 2)
        return false;
    *clientId = quint8(QJsonDocument::fromJson(wait.payload).object().value("CID").toString().toInt());
    *reply = wait.payload;
    return true;
}

struct ClientResult {
    int logins = 0;
    int failedLogins = 0;
    qint64 loginMsSum = 0;
    qint64 loginMsMax = 0;
    int loginMaxSession = 0;   // which of its sessions (from 1) logged in slowest
    int answered = 0;
    int lost = 0;
    int retries = 0;
    QVector<qint64> latencyUs;
    QByteArray loginReply;

    void noteLogin(qint64 ms)
    {
        ++logins;
        loginMsSum += ms;
        if (ms > loginMsMax || loginMaxSession == 0) {
            loginMsMax = ms;
            loginMaxSession = logins + failedLogins;
        }
    }
};

// One client's requests in flight: one at a time, the next sent as the
// answer of the last one comes in.
struct Flight {
    LoadLink *link = nullptr;
    bool tcp = true;
    const QVector<Request> *requests = nullptr;
    ClientResult *result = nullptr;
    int next = 0;
    int tries = 0;
    qint64 firstSentNs = 0;
    qint64 sentNs = 0;
    bool answered = false;   // the answer of requests[next] came in
    bool done = false;

    static void take(void *context, const char *packet, int size)
    {
        auto *f = static_cast<Flight *>(context);
        if (f->done || f->answered || size < 8)
            return;
        const Request &r = f->requests->at(f->next);
        if (quint8(packet[3]) != r.expectNumber || qint8(packet[4]) != r.expectCode)
            return;
        if (!r.echo.isEmpty()) {
            const Wire::Datagram d = Wire::readDatagram(QByteArray::fromRawData(packet, size));
            bool ok = false;
            if (!d.wellFormed || d.count != 1 || Wire::uncompress(d.chunk, &ok) != r.echo)
                return;
        }
        f->answered = true;
    }

    bool sendCurrent(qint64 now)
    {
        sentNs = now;
        if (tries == 0)
            firstSentNs = now;
        return link->send(requests->at(next).bytes);
    }
    void finishIfLast()
    {
        if (next >= requests->size())
            done = true;
    }
    // The answer came in: counted, and the next request sent.
    void advance(qint64 now)
    {
        answered = false;
        ++result->answered;
        result->latencyUs.append((now - firstSentNs) / 1000);
        ++next;
        tries = 0;
        finishIfLast();
        if (!done && !sendCurrent(now))
            breakOff();
    }
    // No answer within its time: a DTLS request is sent again under its
    // number, as a client does; on TCP it is lost, and with it the line.
    void overdue(qint64 now)
    {
        if (!tcp && tries + 1 < triesPerRequest) {
            ++tries;
            ++result->retries;
            if (!sendCurrent(now))
                breakOff();
            return;
        }
        if (tcp) {
            breakOff();
            return;
        }
        ++result->lost;
        ++next;
        tries = 0;
        finishIfLast();
        if (!done && !sendCurrent(now))
            breakOff();
    }
    void breakOff()
    {
        result->lost += requests->size() - next;
        next = requests->size();
        done = true;
    }
};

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
    // Waits until every party has arrived, then opens.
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

struct ThreadResult {
    qint64 cpuNs = 0;    // this load thread's CPU time in the timed phase
    qint64 doneNs = 0;   // its timed phase: from the barrier to its end (sessions: the rounds, not the pauses)
};

// One load thread of the request phase: an epoll loop over its clients'
// links, every frame built before the barrier.
void runFlights(QVector<Flight *> flights, Barrier *barrier, const QElapsedTimer *phase, ThreadResult *out)
{
    const int epoll = epoll_create1(0);
    for (Flight *f : qAsConst(flights)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = f;
        epoll_ctl(epoll, EPOLL_CTL_ADD, f->link->fd(), &ev);
    }
    barrier->arriveAndWait();
    const qint64 cpu0 = threadCpuNs();
    int active = 0;
    qint64 now = nowNs();
    for (Flight *f : qAsConst(flights)) {
        f->finishIfLast();
        if (!f->done && !f->sendCurrent(now))
            f->breakOff();
        active += f->done ? 0 : 1;
    }
    constexpr qint64 scanNs = 50 * 1000000LL;
    constexpr qint64 waitNs = qint64(answerWaitMs) * 1000000;
    qint64 lastScan = now;
    epoll_event events[256];
    while (active > 0) {
        const int n = epoll_wait(epoll, events, 256, 50);
        now = nowNs();
        for (int i = 0; i < n; ++i) {
            auto *f = static_cast<Flight *>(events[i].data.ptr);
            if (f->done)
                continue;
            if (!f->link->takeIn(&Flight::take, f))
                f->breakOff();
            else if (f->answered)
                f->advance(now);
            if (f->done) {
                --active;
                epoll_ctl(epoll, EPOLL_CTL_DEL, f->link->fd(), nullptr);
            }
        }
        if (now - lastScan < scanNs)
            continue;
        lastScan = now;
        for (Flight *f : qAsConst(flights)) {
            if (f->done || now - f->sentNs < waitNs)
                continue;
            f->overdue(now);
            if (f->done) {
                --active;
                epoll_ctl(epoll, EPOLL_CTL_DEL, f->link->fd(), nullptr);
            }
        }
    }
    out->cpuNs = threadCpuNs() - cpu0;
    out->doneNs = phase->nsecsElapsed();
    ::close(epoll);
}

// The host checks logins at a burst, then a steady rate (one address 256,
// then 128 a second; all together 512, then 256): sessions one after the
// other go in rounds within the burst, with a pause between rounds that is
// not timed while the buckets fill again.
constexpr int sessionsPerRound = 200;
constexpr int roundPauseMs = 2200;

// Sessions one after the other, each timed whole: connect, log in, the
// requests one at a time, goodbye.
void runSessions(bool tcp, quint16 port, SSL_CTX *dtls, int sessions, int requests,
                 const FixedFrames &frames, const QVector<Request> *prepared, Barrier *barrier,
                 const QElapsedTimer *phase, ClientResult *result, ThreadResult *out)
{
    // Requests of each client number, made before the timed phase.
    QHash<quint8, QVector<Request>> byNumber;
    if (requests > 0) {
        for (int id = 0; id < 256; ++id)
            byNumber.insert(quint8(id), forClient(*prepared, tcp, quint8(id)));
    }
    result->latencyUs.reserve(sessions * requests);
    barrier->arriveAndWait();
    const qint64 start = phase->nsecsElapsed();
    const qint64 cpu0 = threadCpuNs();
    for (int s = 0; s < sessions; ++s) {
        LoadLink link(tcp, dtls);
        QElapsedTimer timer;
        timer.start();
        quint8 clientId = 0;
        QByteArray reply;
        if (!logIn(link, tcp, port, frames, &clientId, &reply)) {
            ++result->failedLogins;
            result->lost += requests;
            continue;
        }
        result->noteLogin(timer.elapsed());
        if (result->loginReply.isEmpty())
            result->loginReply = reply;
        Flight f;
        f.link = &link;
        f.tcp = tcp;
        f.requests = &byNumber[clientId];
        f.result = result;
        f.finishIfLast();
        if (!f.done && !f.sendCurrent(nowNs()))
            f.breakOff();
        while (!f.done) {
            const qint64 left = (f.sentNs + qint64(answerWaitMs) * 1000000 - nowNs()) / 1000000;
            if (left > 0 && !link.waitReadable(int(left)))
                continue;
            if (left <= 0)
                f.overdue(nowNs());
            else if (!link.takeIn(&Flight::take, &f))
                f.breakOff();
            else if (f.answered)
                f.advance(nowNs());
        }
        link.send(frames.goodbye.at(clientId));
        link.close();
    }
    out->doneNs += phase->nsecsElapsed() - start;
    out->cpuNs += threadCpuNs() - cpu0;
}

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
    int loadThreads = 0;
    qint64 elapsedNs = 0;       // the timed phase (sessions: its rounds, without the pauses)
    qint64 clientCpuNs = 0;     // the load client's CPU time in it
    double busiestShare = 0;    // the busiest load thread's CPU over its timed phase
    qint64 serverCpuNs = -1;    // the server process's CPU time in it (-1: not read)
    qint64 serverThreadNs = -1; // its serving thread's
    bool loginsTimed = false;   // the sessions, logins included, were the timed phase
    QString loadBefore, loadAfter;
    QVector<qint64> latencies;
    QByteArray loginReply;

    qint64 percentile(double p) const
    {
        return latencies.isEmpty() ? 0 : latencies.at(qMin(latencies.size() - 1, int(p * latencies.size())));
    }
    qint64 elapsedMs() const { return elapsedNs / 1000000; }
    double answersPerSec() const { return elapsedNs > 0 ? answered * 1e9 / elapsedNs : 0; }
    double loginsPerSec() const { return elapsedNs > 0 ? logins * 1e9 / elapsedNs : 0; }
    // What a figure is counted per: a session when sessions were timed, else an answer.
    int done() const { return qMax(1, loginsTimed ? logins : answered); }
    bool clientBound() const { return busiestShare >= clientBoundShare; }

    // A round of sessions added to the rounds before it.
    void add(const Summary &round, int sessionsBefore)
    {
        if (sessions == 0) {
            *this = round;
            return;
        }
        const int allLogins = logins + round.logins;
        loginMsAvg = allLogins ? (loginMsAvg * logins + round.loginMsAvg * round.logins) / allLogins : 0;
        if (round.loginMsMax > loginMsMax) {
            loginMsMax = round.loginMsMax;
            loginMaxSession = sessionsBefore + round.loginMaxSession;
        }
        sessions += round.sessions;
        logins = allLogins;
        requests += round.requests;
        answered += round.answered;
        lost += round.lost;
        retries += round.retries;
        elapsedNs += round.elapsedNs;
        clientCpuNs += round.clientCpuNs;
        busiestShare = qMax(busiestShare, round.busiestShare);
        serverCpuNs = serverCpuNs >= 0 && round.serverCpuNs >= 0 ? serverCpuNs + round.serverCpuNs : -1;
        serverThreadNs = serverThreadNs >= 0 && round.serverThreadNs >= 0 ? serverThreadNs + round.serverThreadNs : -1;
        loadAfter = round.loadAfter;
        // Both are sorted already.
        const int before = latencies.size();
        latencies += round.latencies;
        std::inplace_merge(latencies.begin(), latencies.begin() + before, latencies.end());
    }
};

// The number of CPUs this process may run on.
int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return qMax(1, CPU_COUNT(&set));
}

// serverThread: the name of the server's thread whose CPU is the figure (empty: the whole process).
// sessionsTimed: the sessions, logins included, are the timed phase; else
// one session a client, logged in before its requests are timed.
Summary runLoad(bool tcp, quint16 port, const QByteArray &psk, int clients, int sessions, int requests,
                bool sessionsTimed, qint64 serverPid, const QByteArray &serverThread)
{
    const FixedFrames frames(tcp, requests);
    const QVector<Request> requestFrames = requestTemplate(tcp, requests);
    SSL_CTX *dtls = tcp ? nullptr : LoadLink::dtlsContext(psk);
    QVector<ClientResult> results(clients);
    QVector<ThreadResult> threadResults;
    QList<QThread *> threads;
    std::vector<std::unique_ptr<LoadLink>> links;
    QVector<QVector<Request>> prepared(clients);
    QVector<quint8> clientIds(clients);
    QVector<Flight> flights(clients);
    QElapsedTimer phase;
    const bool requestPhase = !sessionsTimed;
    Summary s;
    s.loadBefore = loadAverage();
    std::unique_ptr<Barrier> barrier;
    if (requestPhase) {
        // The logins, one after the other and not timed; then the frames.
        for (int i = 0; i < clients; ++i) {
            links.emplace_back(new LoadLink(tcp, dtls));
            QElapsedTimer timer;
            timer.start();
            QByteArray reply;
            if (!logIn(*links.back(), tcp, port, frames, &clientIds[i], &reply)) {
                ++results[i].failedLogins;
                results[i].lost += requests;
                continue;
            }
            results[i].noteLogin(timer.elapsed());
            results[i].loginReply = reply;
            prepared[i] = forClient(requestFrames, tcp, clientIds[i]);
            results[i].latencyUs.reserve(requests);
            Flight &f = flights[i];
            f.link = links.back().get();
            f.tcp = tcp;
            f.requests = &prepared[i];
            f.result = &results[i];
        }
        const int loopThreads = qMin(clients, qMin(usableCpus(), 8));
        QVector<QVector<Flight *>> share(loopThreads);
        for (int i = 0; i < clients; ++i) {
            if (flights[i].link)
                share[i % loopThreads] << &flights[i];
        }
        barrier.reset(new Barrier(loopThreads));
        threadResults.resize(loopThreads);
        for (int t = 0; t < loopThreads; ++t) {
            ThreadResult *out = &threadResults[t];
            const QVector<Flight *> mine = share.at(t);
            Barrier *b = barrier.get();
            threads << QThread::create([=, &phase] { runFlights(mine, b, &phase, out); });
        }
    } else {
        barrier.reset(new Barrier(clients));
        threadResults.resize(clients);
        for (int i = 0; i < clients; ++i) {
            ClientResult *r = &results[i];
            ThreadResult *out = &threadResults[i];
            Barrier *b = barrier.get();
            threads << QThread::create([=, &frames, &requestFrames, &phase] {
                runSessions(tcp, port, dtls, sessions, requests, frames, &requestFrames, b, &phase, r, out);
            });
        }
    }
    for (QThread *t : qAsConst(threads))
        t->start();
    barrier->openWhenAllArrived(&phase);
    const qint64 serverCpu0 = threadsCpuNs(serverPid, QByteArray());
    const qint64 serverThread0 = threadsCpuNs(serverPid, serverThread);
    for (QThread *t : qAsConst(threads)) {
        while (!t->wait(100))
            QCoreApplication::processEvents();
    }
    const qint64 serverCpu1 = threadsCpuNs(serverPid, QByteArray());
    const qint64 serverThread1 = threadsCpuNs(serverPid, serverThread);
    s.loadAfter = loadAverage();
    qDeleteAll(threads);
    // The goodbyes after the timed phase: the session's end is not a request.
    for (int i = 0; i < int(links.size()); ++i) {
        if (flights[i].link) {
            links[size_t(i)]->send(frames.goodbye.at(clientIds[i]));
            links[size_t(i)]->close();
        }
    }
    links.clear();
    if (dtls)
        SSL_CTX_free(dtls);

    if (serverCpu0 >= 0 && serverCpu1 >= 0)
        s.serverCpuNs = serverCpu1 - serverCpu0;
    if (serverThread0 >= 0 && serverThread1 >= 0)
        s.serverThreadNs = serverThread1 - serverThread0;
    s.clients = clients;
    s.sessions = clients * sessions;
    s.requests = qint64(clients) * sessions * requests;
    s.loadThreads = threadResults.size();
    qint64 loginSum = 0;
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
        if (s.loginReply.isEmpty())
            s.loginReply = r.loginReply;
    }
    for (const ThreadResult &t : qAsConst(threadResults)) {
        s.elapsedNs = qMax(s.elapsedNs, t.doneNs);
        s.clientCpuNs += t.cpuNs;
        if (t.doneNs > 0)
            s.busiestShare = qMax(s.busiestShare, double(t.cpuNs) / double(t.doneNs));
    }
    s.elapsedNs = qMax<qint64>(1, s.elapsedNs);
    s.loginsTimed = !requestPhase;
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
    const QString per = s.loginsTimed ? QStringLiteral("session") : QStringLiteral("answer");
    out << label << ": timed ms " << s.elapsedMs() << ", answered/s " << qRound64(s.answersPerSec())
        << ", load average " << s.loadBefore << " to " << s.loadAfter << "\n";
    out << label << ": load client CPU ms " << s.clientCpuNs / 1000000 << " (us per " << per << " "
        << QString::number(s.clientCpuNs / 1000.0 / s.done(), 'f', 1) << ") in " << s.loadThreads
        << " threads, the busiest " << qRound(s.busiestShare * 100) << " % of the timed phase\n";
    if (s.serverCpuNs >= 0)
        out << label << ": server CPU ms " << s.serverCpuNs / 1000000 << " (us per " << per << " "
            << QString::number(s.serverCpuNs / 1000.0 / s.done(), 'f', 1) << "), its serving thread ms "
            << s.serverThreadNs / 1000000 << " (us per " << per << " "
            << QString::number(s.serverThreadNs / 1000.0 / s.done(), 'f', 1) << ", "
            << qRound(100.0 * s.serverThreadNs / s.elapsedNs) << " % of the timed phase)\n";
    out << label << ": latency us p50 " << s.percentile(0.5) << " p99 " << s.percentile(0.99) << " max "
        << (s.latencies.isEmpty() ? 0 : s.latencies.last()) << "\n";
    if (s.clientBound())
        out << label << ": the load client is the limit (its busiest thread on a CPU "
            << qRound(s.busiestShare * 100) << " % of the timed phase)\n";
    if (s.elapsedMs() < shortPhaseMs)
        out << label << ": timed phase under " << shortPhaseMs / 1000 << " s: one slow wake moves it, give more requests or sessions\n";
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
    const FixedFrames frames(false, 0);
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
    // The folder is the one kivo-demo made, and no manager or host serves it.
    ToolArgs::demoProject(dir, project);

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
    const bool baseline = !parser.isSet("no-baseline");
    // One session a client and requests: the requests are timed, the logins not.
    const bool timedSessions = !(requests > 0 && sessions == 1);
    Summary ours;
    Summary raw;
    QProcess echo;
    QTemporaryDir tmp;
    ExitCleanup::removeOnSignal(tmp.path());
    // The raw echo answers a login with the manager's own reply.
    const auto startEcho = [&]() -> quint16 {
        const QString replyFile = tmp.filePath(QStringLiteral("reply"));
        QFile file(replyFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(ours.loginReply);
        file.close();
        startPinned(echo, QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--echo"), tcp ? QStringLiteral("tcp") : QStringLiteral("dtls"), QStringLiteral("--psk"),
                     QString::fromLatin1(psk.toHex()), QStringLiteral("--reply"), replyFile},
                    hostCpus);
        const quint16 echoPort = waitForPortLine(echo, 10000);
        if (echoPort == 0) {
            err << "kivo-bench-login: the echo server did not start\n";
            stopProcess(echo);
        }
        return echoPort;
    };
    quint16 echoPort = 0;
    if (!timedSessions) {
        ours = runLoad(tcp, port, psk, clients, sessions, requests, false, host.processId(), QByteArrayLiteral("project"));
        if (baseline && (echoPort = startEcho()) == 0) {
            stopProcess(host);
            return 1;
        }
        if (baseline)
            raw = runLoad(tcp, echoPort, psk, clients, sessions, requests, false, echo.processId(), QByteArray());
    } else {
        // The rounds alternate: one of the manager, then the same of the raw
        // echo while the manager's accept bound fills again, so that both
        // sides meet the machine as it is in the same seconds.
        // All clients connect from one address: a round is its burst's
        // share, whatever the number of clients.
        const int perRound = qMax(1, sessionsPerRound / clients);
        QElapsedTimer sinceManagerRound;
        for (int done = 0; done < sessions;) {
            const int n = qMin(perRound, sessions - done);
            if (done > 0 && sinceManagerRound.elapsed() < roundPauseMs)
                QThread::msleep(ulong(roundPauseMs - sinceManagerRound.elapsed()));
            ours.add(runLoad(tcp, port, psk, clients, n, requests, true, host.processId(), QByteArrayLiteral("project")),
                     done);
            sinceManagerRound.start();
            if (baseline) {
                if (echoPort == 0 && (echoPort = startEcho()) == 0) {
                    stopProcess(host);
                    return 1;
                }
                raw.add(runLoad(tcp, echoPort, psk, clients, n, requests, true, echo.processId(), QByteArray()), done);
            }
            done += n;
        }
    }
    const qint64 memory = peakMemoryKiB(QString::number(host.processId()));
    stopProcess(host);

    out << "transport " << (tcp ? "tcp" : "dtls") << ", project " << project << ", clients " << clients
        << ", sessions each " << sessions << ", requests each " << requests << "\n";
    print(out, QStringLiteral("manager"), ours);
    out << "manager: host peak memory KiB " << memory << "\n";
    bool ok = ours.logins == ours.sessions && ours.lost == 0;

    if (baseline) {
        const qint64 rawMemory = peakMemoryKiB(QString::number(echo.processId()));
        stopProcess(echo);
        print(out, QStringLiteral("raw echo"), raw);
        out << "raw echo: peak memory KiB " << rawMemory << "\n";
        auto ratio = [](double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-"); };
        if (ours.clientBound() || raw.clientBound()) {
            // Both sides ran at the client's pace: a ratio would read met whatever the server costs.
            out << "no ratio: the load client is the limit (its busiest thread on a CPU "
                << qRound(ours.busiestShare * 100) << " % of the manager's timed phase, "
                << qRound(raw.busiestShare * 100) << " % of the raw echo's)\n";
        } else {
            // The server's CPU per answer, raw over the manager's: 1 costs as the raw echo does, below 1 more.
            out << "ratio manager/raw " << (timedSessions ? "logins/s " : "answers/s ")
                << (timedSessions ? ratio(ours.loginsPerSec(), raw.loginsPerSec())
                                  : ratio(ours.answersPerSec(), raw.answersPerSec()))
                << ", server CPU raw/manager per " << (timedSessions ? "session " : "answer ")
                << ratio(double(raw.serverCpuNs) / raw.done(), double(ours.serverThreadNs) / ours.done())
                << " (serving thread), "
                << ratio(double(raw.serverCpuNs) / raw.done(), double(ours.serverCpuNs) / ours.done())
                << " (whole process)";
            if (!timedSessions)
                out << ", latency p50 manager/raw " << ratio(ours.percentile(0.5), raw.percentile(0.5));
            out << "\n";
        }
        ok = ok && raw.lost == 0 && raw.logins == raw.sessions;
    }
    return ok ? 0 : 3;
}
