// kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N]
// [--requests N]: starts kivo-host on the application folder DIR (made by
// kivo-demo), logs N clients in to the project at once and has each send its
// requests one after the other, every one waiting for the manager's answer
// (its acknowledgement, or the echo of a keep-alive). A DTLS request without
// an answer is sent again under the same number, as a client does. Prints
// the figures; exits non-zero when a reply was lost or a login failed.
#include "ClientSession.h"

#include <QAtomicInteger>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace {

struct ClientResult {
    bool loggedIn = false;
    qint64 loginMs = 0;
    int answered = 0;
    int lost = 0;
    int retries = 0;
    QVector<qint64> latencyUs;
};

constexpr int answerWaitMs = 3000;
constexpr int triesPerRequest = 3;

void runClient(ClientSession::Transport transport, quint16 port, const QByteArray &psk, int requests,
               ClientResult *result)
{
    ClientSession session(transport, QHostAddress::LocalHost, port, psk);
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!session.open(10000, &error))
        return;
    ClientSession::Packet reply;
    if (!session.login(ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1"), QStringLiteral("bench"), 2),
                       1, &reply, 20000)
        || reply.header.code != 2)
        return;
    result->loggedIn = true;
    result->loginMs = timer.elapsed();

    quint8 number = 1;
    for (int i = 0; i < requests; ++i) {
        number = number == 255 ? 1 : quint8(number + 1);   // numbers wrap past 255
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
        const bool echo = keepAlive && transport == ClientSession::Dtls;
        const quint8 expectNumber = transport == ClientSession::Tcp || echo ? 0 : number;
        const qint8 expectCode = echo ? 112 : 110;
        QElapsedTimer one;
        one.start();
        bool got = false;
        for (int attempt = 0; attempt < triesPerRequest && !got; ++attempt) {
            if (attempt > 0)
                ++result->retries;
            if (!session.send(h, payload))
                break;
            got = session.next(&reply, answerWaitMs, [&](const ClientSession::Packet &p) {
                return p.header.code == expectCode && p.header.number == expectNumber
                    && (!echo || p.payload == payload);
            });
            if (transport == ClientSession::Tcp)
                break;   // TCP does not lose: a second copy would be a second request
        }
        if (got) {
            ++result->answered;
            result->latencyUs.append(one.nsecsElapsed() / 1000);
        } else {
            ++result->lost;
        }
    }
    Wire::Header bye;
    bye.code = 105;
    bye.number = number == 255 ? 1 : quint8(number + 1);
    bye.clientId = session.clientId();
    session.send(bye, QByteArray());
    session.close();
}

qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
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
        {"requests", "Requests per client (1..100000).", "n", "1000"},
    });
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-bench-login DIR [--project NAME] [--transport dtls|tcp] [--clients N] [--requests N]\n";
        return 2;
    }
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    const bool tcp = parser.value("transport") == QLatin1String("tcp");
    const int clients = qBound(1, parser.value("clients").toInt(), 254);
    const int requests = qBound(1, parser.value("requests").toInt(), 100000);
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
        return 1;
    }

    QVector<ClientResult> results(clients);
    QList<QThread *> threads;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < clients; ++i) {
        ClientResult *r = &results[i];
        threads << QThread::create([=] {
            runClient(tcp ? ClientSession::Tcp : ClientSession::Dtls, port, psk, requests, r);
        });
        threads.last()->start();
    }
    for (QThread *t : qAsConst(threads)) {
        while (!t->wait(100))
            QCoreApplication::processEvents();
    }
    qDeleteAll(threads);
    const qint64 elapsed = total.elapsed();
    const qint64 memory = peakMemoryKiB(host.processId());
    host.terminate();
    if (!host.waitForFinished(20000)) {
        host.kill();
        host.waitForFinished(5000);
    }

    int loggedIn = 0, answered = 0, lost = 0, retries = 0;
    qint64 loginMax = 0, loginSum = 0;
    QVector<qint64> latencies;
    for (const ClientResult &r : qAsConst(results)) {
        loggedIn += r.loggedIn ? 1 : 0;
        answered += r.answered;
        lost += r.lost + (r.loggedIn ? 0 : requests);
        retries += r.retries;
        loginMax = qMax(loginMax, r.loginMs);
        loginSum += r.loginMs;
        latencies += r.latencyUs;
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.isEmpty() ? 0 : latencies.at(qMin(latencies.size() - 1, int(p * latencies.size())));
    };
    out << "transport " << (tcp ? "tcp" : "dtls") << ", project " << project << "\n";
    out << "clients " << clients << ", logged in " << loggedIn << ", login ms avg "
        << (loggedIn ? loginSum / loggedIn : 0) << " max " << loginMax << "\n";
    out << "requests " << qint64(clients) * requests << ", answered " << answered << ", lost " << lost
        << ", re-sent " << retries << "\n";
    out << "total ms " << elapsed << ", answered/s " << (elapsed > 0 ? answered * 1000LL / elapsed : 0) << "\n";
    out << "latency us p50 " << percentile(0.5) << " p99 " << percentile(0.99) << " max "
        << (latencies.isEmpty() ? 0 : latencies.last()) << "\n";
    out << "host peak memory KiB " << memory << "\n";
    return loggedIn == clients && lost == 0 ? 0 : 3;
}
