// A LAN TCP client that vanishes without closing its connection (power cut,
// cable, sleep) is found by the kernel's keep-alive, and what it held is
// freed. The host and its clients live in two network namespaces of the
// test's own, joined by a veth pair; the silent client is cut off by taking
// its address away, so that nothing (no FIN, no reset) reaches the host.
#include "HostProcess.h"
#include "ProcessWait.h"
#include "ServingHarness.h"
#include "TcpKeepAlive.h"
#include "TestWaits.h"
#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

const char *const hostAddress = "10.213.0.1";
const char *const clientAddress = "10.213.0.2";

// Runs `ip` with the arguments; its error output in *why on failure.
bool ip(const QStringList &args, QString *why = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    if (!ProcessWait::ended(p, 20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("ip %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

// Two namespaces, the host's and the client's, joined by a veth pair;
// removed again when the test ends.
struct Namespaces {
    QString host = QStringLiteral("kivo-ka-%1-h").arg(QCoreApplication::applicationPid());
    QString client = QStringLiteral("kivo-ka-%1-c").arg(QCoreApplication::applicationPid());
    bool made = false;

    bool make(QString *why)
    {
        made = ip({"netns", "add", host}, why);
        if (!made)
            return false;
        // Fixed hardware addresses: the neighbour entries below need no ARP,
        // which a cut-off peer would no longer answer.
        return ip({"netns", "add", client}, why)
            && ip({"-n", host, "link", "add", "vh", "address", "02:00:0a:d5:00:01", "type", "veth", "peer", "name", "vc",
                   "address", "02:00:0a:d5:00:02", "netns", client},
                  why)
            && ip({"-n", host, "addr", "add", QStringLiteral("%1/24").arg(hostAddress), "dev", "vh"}, why)
            && ip({"-n", client, "addr", "add", QStringLiteral("%1/24").arg(clientAddress), "dev", "vc"}, why)
            && ip({"-n", host, "link", "set", "lo", "up"}, why) && ip({"-n", host, "link", "set", "vh", "up"}, why)
            && ip({"-n", client, "link", "set", "lo", "up"}, why) && ip({"-n", client, "link", "set", "vc", "up"}, why)
            && ip({"-n", host, "neigh", "replace", clientAddress, "lladdr", "02:00:0a:d5:00:02", "dev", "vh", "nud",
                   "permanent"},
                  why)
            && ip({"-n", client, "neigh", "replace", hostAddress, "lladdr", "02:00:0a:d5:00:01", "dev", "vc", "nud",
                   "permanent"},
                  why);
    }

    ~Namespaces()
    {
        if (!made)
            return;
        ip({"netns", "del", client});
        ip({"netns", "del", host});
    }
};

// A TCP socket made in the named namespace (it stays there whichever thread
// uses it), connected to address:port; -1 on failure.
int connectFrom(const QString &ns, const char *address, quint16 port)
{
    int fd = -1;
    std::thread maker([&] {
        const int nsFd = ::open(QStringLiteral("/run/netns/%1").arg(ns).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        if (::setns(nsFd, CLONE_NEWNET) == 0)
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::close(nsFd);
    });
    maker.join();
    if (fd < 0)
        return -1;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A logged-in LAN TCP client of the project "Open" on a socket of its namespace.
class Peer
{
public:
    bool open(const QString &ns, const char *address, quint16 port, const QString &computer)
    {
        const int fd = connectFrom(ns, address, port);
        if (fd < 0 || !m_socket.setSocketDescriptor(fd)) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        Wire::Frame reply;
        return send(2, 1, ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3"), computer, 2))
            && next(&reply, [](const Wire::Frame &f) { return f.header.code == 2; }) && !reply.payload.isEmpty();
    }

    bool send(qint8 code, quint8 number, const QByteArray &payload)
    {
        Wire::Header h;
        h.code = code;
        h.number = number;
        m_socket.write(Wire::tcpFrame(h, payload));
        return m_socket.waitForBytesWritten(5000) || m_socket.bytesToWrite() == 0;
    }

    bool next(Wire::Frame *frame, const std::function<bool(const Wire::Frame &)> &match)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < TestWaits::answerMs && m_socket.state() == QAbstractSocket::ConnectedState) {
            while (!m_frames.isEmpty()) {
                *frame = m_frames.takeFirst();
                if (match(*frame))
                    return true;
            }
            m_socket.waitForReadyRead(50);
            m_buffer += m_socket.readAll();
            if (!Wire::takeTcpFrames(m_buffer, &m_frames))
                return false;
        }
        return false;
    }

    // The answer to a lock of record 3:1 ("" when granted).
    QString lock(quint8 number)
    {
        Wire::Frame reply;
        if (!send(6, number, "3||;t3||;0||;3||:1")
            || !next(&reply, [number](const Wire::Frame &f) { return f.header.code == 6 && f.header.number == number; }))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(reply.payload).mid(QStringLiteral("||m;0||;").size());
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<Wire::Frame> m_frames;
};

} // namespace

class tst_tcpkeepalive : public QObject
{
    Q_OBJECT
private slots:
    void silentHolderLosesItsLock();
};

void tst_tcpkeepalive::silentHolderLosesItsLock()
{
    Namespaces ns;
    QString why;
    if (!ns.make(&why))
        QSKIP(qPrintable(QStringLiteral("cannot make network namespaces (root and iproute2 needed): ") + why));
    QTemporaryDir app;
    QVERIFY(makeDemoFolder(app.path(), &why));
    {
        QSettings ini(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tcp"), 1);
        ini.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    }
    // An hour of inactivity allowed: only the connection's death may end the session.
    QSettings(app.filePath(QStringLiteral("Project/Open/Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("Properties/Inactivity"), 60);
    HostProcess host(app.path(), false, {}, {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns.host});
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    // A client that stays silent all along, on a machine that answers the probes.
    Peer idle;
    QVERIFY(idle.open(ns.host, "127.0.0.1", port, QStringLiteral("idle")));
    QElapsedTimer idleFor;
    idleFor.start();
    Peer holder;
    QVERIFY(holder.open(ns.client, hostAddress, port, QStringLiteral("holder")));
    QCOMPARE(holder.lock(2), QString());
    Peer other;
    QVERIFY(other.open(ns.host, "127.0.0.1", port, QStringLiteral("other")));
    const QString refused = other.lock(2);
    QCOMPARE(refused, QStringLiteral("Record is locked by holder"));

    // The holder's machine goes away: its packets stop, nothing says so.
    QVERIFY2(ip({"-n", ns.client, "addr", "flush", "dev", "vc"}, &why), qPrintable(why));
    QElapsedTimer sinceCut;
    sinceCut.start();
    QString answer;
    quint8 number = 3;
    // A lock asked for every second; well before the hour of inactivity.
    while (sinceCut.elapsed() < 100000) {
        answer = other.lock(number++);
        if (answer.isEmpty())
            break;
        QVERIFY2(answer.startsWith(QLatin1String("Record is locked by")), qPrintable(answer));
        QTest::qWait(1000);
    }
    QVERIFY2(answer.isEmpty(), qPrintable(QStringLiteral("still \"%1\" %2 s after the cut")
                                              .arg(answer).arg(sinceCut.elapsed() / 1000)));
    qInfo("lock freed %lld s after the holder was cut off", sinceCut.elapsed() / 1000);
    // The idle client outlives the time a dead one is given, and is served.
    const qint64 deadAfterMs = (TcpKeepAlive::idleSecs + TcpKeepAlive::intervalSecs * TcpKeepAlive::probes) * 1000;
    if (idleFor.elapsed() < deadAfterMs + 10000)
        QTest::qWait(int(deadAfterMs + 10000 - idleFor.elapsed()));
    QCOMPARE(idle.lock(2), QStringLiteral("Record is locked by other"));
    QVERIFY(host.stop());
}

QTEST_GUILESS_MAIN(tst_tcpkeepalive)
#include "tst_tcpkeepalive.moc"
