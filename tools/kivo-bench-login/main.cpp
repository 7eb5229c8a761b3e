// kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N]
// [--requests N] [--logins N] [--no-baseline]: starts kivo-host on the
// application folder DIR (made by kivo-demo), has N clients log in to the
// project at once, each then sending its requests one after the other and
// waiting for every answer (its acknowledgement, or the echo of a
// keep-alive); --logins repeats each client's session (connect, login,
// requests, goodbye). A DTLS request without an answer is sent again under
// the same number, as a client does. Then runs the same clients against a
// raw echo server of the same frame sizes (this program with --echo) and
// prints both figures and their ratios. Exits non-zero when a reply was
// lost or a login failed.
//
// kivo-bench-login DIR --big-reply: one DTLS client receives a 1 MB reply
// (the echo of a 1 MB keep-alive) while a second one sends a keep-alive
// every 20 ms; prints the second one's answer times while the first is idle
// and while its reply runs.
//
// kivo-bench-login --echo dtls|tcp --psk HEX --reply FILE: the raw echo
// server; prints "port P" and serves until it is terminated.
#include "ClientSession.h"
#include "EchoServer.h"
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

namespace {

struct ClientResult {
    int logins = 0;
    int failedLogins = 0;
    qint64 loginMsSum = 0;
    qint64 loginMsMax = 0;
    int answered = 0;
    int lost = 0;
    int retries = 0;
    QVector<qint64> latencyUs;
    QByteArray loginReply;
};

struct Summary {
    int clients = 0;
    int sessions = 0;
    int logins = 0;
    qint64 loginMsAvg = 0;
    qint64 loginMsMax = 0;
    qint64 requests = 0;
    int answered = 0;
    int lost = 0;
    int retries = 0;
    qint64 elapsedMs = 0;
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

bool loginSession(ClientSession &session, ClientSession::Packet *reply)
{
    QString error;
    if (!session.open(10000, &error))
        return false;
    return session.login(ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"), QStringLiteral("bench"), 2),
                         1, reply, 20000)
        && reply->header.code == 2;
}

// Sends one request and waits for its answer; false when it stayed unanswered.
bool request(ClientSession &session, quint8 number, int i, ClientResult *result)
{
    const bool dtls = session.transport() == ClientSession::Dtls;
    Wire::Header h;
    h.number = number;
    h.clientId = session.clientId();
    const bool keepAlive = i % 10 == 9;
    QByteArray payload;
    if (keepAlive) {
        h.code = 112;
        payload = QByteArray::number(i);
    } else {
        h.code = 22;   // record unlock: served by the manager, answered by the acknowledgement
        payload = "1||;" + QByteArray::number(i);
    }
    // What answers it: the echo (keep-alive on DTLS), else the acknowledgement.
    const bool echo = keepAlive && dtls;
    const quint8 expectNumber = !dtls || echo ? 0 : number;
    const qint8 expectCode = echo ? 112 : 110;
    QElapsedTimer one;
    one.start();
    ClientSession::Packet reply;
    for (int attempt = 0; attempt < triesPerRequest; ++attempt) {
        if (attempt > 0)
            ++result->retries;
        if (!session.send(h, payload))
            return false;
        if (session.next(&reply, answerWaitMs, [&](const ClientSession::Packet &p) {
                return p.header.code == expectCode && p.header.number == expectNumber
                    && (!echo || p.payload == payload);
            })) {
            result->latencyUs.append(one.nsecsElapsed() / 1000);
            return true;
        }
        if (!dtls)
            break;   // TCP does not lose: a second copy would be a second request
    }
    return false;
}

void runClient(ClientSession::Transport transport, quint16 port, const QByteArray &psk, int sessions,
               int requests, ClientResult *result)
{
    for (int s = 0; s < sessions; ++s) {
        ClientSession session(transport, QHostAddress::LocalHost, port, psk);
        QElapsedTimer timer;
        timer.start();
        ClientSession::Packet reply;
        if (!loginSession(session, &reply)) {
            ++result->failedLogins;
            result->lost += requests;
            continue;
        }
        const qint64 ms = timer.elapsed();
        ++result->logins;
        result->loginMsSum += ms;
        result->loginMsMax = qMax(result->loginMsMax, ms);
        if (result->loginReply.isEmpty())
            result->loginReply = reply.payload;

        quint8 number = 1;
        for (int i = 0; i < requests; ++i) {
            number = nextNumber(number);
            if (request(session, number, i, result))
                ++result->answered;
            else
                ++result->lost;
        }
        Wire::Header bye;
        bye.code = 105;
        bye.number = nextNumber(number);
        bye.clientId = session.clientId();
        session.send(bye, QByteArray());
        session.close();
    }
}

Summary runLoad(bool tcp, quint16 port, const QByteArray &psk, int clients, int sessions, int requests)
{
    QVector<ClientResult> results(clients);
    QList<QThread *> threads;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < clients; ++i) {
        ClientResult *r = &results[i];
        threads << QThread::create([=] {
            runClient(tcp ? ClientSession::Tcp : ClientSession::Dtls, port, psk, sessions, requests, r);
        });
        threads.last()->start();
    }
    for (QThread *t : qAsConst(threads)) {
        while (!t->wait(100))
            QCoreApplication::processEvents();
    }
    qDeleteAll(threads);

    Summary s;
    s.elapsedMs = total.elapsed();
    s.clients = clients;
    s.sessions = clients * sessions;
    s.requests = qint64(clients) * sessions * requests;
    qint64 loginSum = 0;
    for (const ClientResult &r : qAsConst(results)) {
        s.logins += r.logins;
        s.answered += r.answered;
        s.lost += r.lost;
        s.retries += r.retries;
        s.loginMsMax = qMax(s.loginMsMax, r.loginMsMax);
        loginSum += r.loginMsSum;
        s.latencies += r.latencyUs;
        if (s.loginReply.isEmpty())
            s.loginReply = r.loginReply;
    }
    s.loginMsAvg = s.logins ? loginSum / s.logins : 0;
    std::sort(s.latencies.begin(), s.latencies.end());
    return s;
}

void print(QTextStream &out, const QString &label, const Summary &s)
{
    out << label << ": sessions " << s.sessions << ", logged in " << s.logins << ", login ms avg " << s.loginMsAvg
        << " max " << s.loginMsMax << ", logins/s " << qRound64(s.loginsPerSec()) << "\n";
    out << label << ": requests " << s.requests << ", answered " << s.answered << ", lost " << s.lost
        << ", re-sent " << s.retries << "\n";
    out << label << ": total ms " << s.elapsedMs << ", answered/s " << qRound64(s.answersPerSec()) << "\n";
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
quint16 startHost(QProcess &host, const QString &dir, const QString &project, bool tcp, QTextStream &err)
{
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kivo-host"), {dir});
    quint16 port = 0;
    QElapsedTimer wait;
    wait.start();
    QByteArray hostOut;
    while (port == 0 && wait.elapsed() < 60000 && host.state() != QProcess::NotRunning) {
        host.waitForReadyRead(200);
        hostOut += host.readAllStandardOutput();
        for (const QByteArray &line : hostOut.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 6 && words.at(0) == "ports" && words.at(1) == project.toUtf8())
                port = quint16((tcp ? words.at(5) : words.at(3)).toUInt());
        }
    }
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
    return QCoreApplication::exec();
}

// One DTLS client's 1 MB reply against another's keep-alives.
int runBigReply(quint16 port, const QByteArray &psk, QTextStream &out)
{
    std::atomic<int> phase{0};   // 0 idle, 1 the big reply runs, 2 done
    QMutex lock;
    QVector<qint64> idle, during;
    bool bigOk = false;
    qint64 bigMs = 0;
    int bigDatagrams = 0;

    QThread *probe = QThread::create([&] {
        ClientSession session(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        ClientSession::Packet reply;
        if (!loginSession(session, &reply)) {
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
    if (loginSession(big, &reply)) {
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
    });
    parser.process(app);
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
    const bool tcp = !bigReply && parser.value("transport") == QLatin1String("tcp");
    const int clients = qBound(1, parser.value("clients").toInt(), 254);
    const int requests = qBound(0, parser.value("requests").toInt(), 100000);
    const int sessions = qBound(1, parser.value("logins").toInt(), 10000);
    const QString project = parser.value("project");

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
    const quint16 port = startHost(host, dir, project, tcp, err);
    if (port == 0)
        return 1;
    if (bigReply) {
        out << "transport dtls, project " << project << "\n";
        const int rc = runBigReply(port, psk, out);
        stopProcess(host);
        return rc;
    }
    const Summary ours = runLoad(tcp, port, psk, clients, sessions, requests);
    const qint64 memory = peakMemoryKiB(QString::number(host.processId()));
    stopProcess(host);

    out << "transport " << (tcp ? "tcp" : "dtls") << ", project " << project << ", clients " << clients
        << ", sessions each " << sessions << ", requests each " << requests << "\n";
    print(out, QStringLiteral("manager"), ours);
    out << "manager: host peak memory KiB " << memory << "\n";
    bool ok = ours.logins == ours.sessions && ours.lost == 0;

    if (!parser.isSet("no-baseline")) {
        QTemporaryDir tmp;
        const QString replyFile = tmp.filePath(QStringLiteral("reply"));
        QFile file(replyFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(ours.loginReply);
        file.close();
        QProcess echo;
        echo.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--echo"), tcp ? QStringLiteral("tcp") : QStringLiteral("dtls"), QStringLiteral("--psk"),
                    QString::fromLatin1(psk.toHex()), QStringLiteral("--reply"), replyFile});
        const quint16 echoPort = waitForPortLine(echo, 10000);
        if (echoPort == 0) {
            err << "kivo-bench-login: the echo server did not start\n";
            stopProcess(echo);
            return 1;
        }
        const Summary raw = runLoad(tcp, echoPort, psk, clients, sessions, requests);
        const qint64 rawMemory = peakMemoryKiB(QString::number(echo.processId()));
        stopProcess(echo);
        print(out, QStringLiteral("raw echo"), raw);
        out << "raw echo: peak memory KiB " << rawMemory << "\n";
        auto ratio = [](double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-"); };
        if (requests > 0)
            out << "ratio raw/manager answers/s " << ratio(raw.answersPerSec(), ours.answersPerSec())
                << ", manager/raw latency p50 " << ratio(ours.percentile(0.5), raw.percentile(0.5)) << "\n";
        else
            out << "ratio raw/manager logins/s " << ratio(raw.loginsPerSec(), ours.loginsPerSec()) << "\n";
    }
    return ok ? 0 : 3;
}
