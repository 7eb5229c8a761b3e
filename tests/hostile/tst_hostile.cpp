// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.

#include "CraftedPictures.h"
#include "DockedDemo.h"
#include "FileThread.h"
#include "HostProcess.h"
#include "LanExchange.h"
#include "LoginGuard.h"
#include "ProjectServing.h"
#include "ServingHarness.h"
#include "TcpServer.h"
#include "fileServerFrame.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"
#include "../relay/RelayDoubleProcess.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

QString textLog(const QString &appDir, const QString &name)
{
    QFile file(QDir(appDir).filePath(name + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray frameHeader(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(length, bytes.data());
    return bytes;
}

// Waits until the host closed the socket; false when it stayed open.
bool closedByHost(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// The demo folder; with tcp the manager serves its LAN clients over TCP.
bool makeFolder(const QString &dir, bool tcp)
{
    QString error;
    if (!makeDemoFolder(dir, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    QSettings ini(QDir(dir).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    if (tcp)
        ini.setValue(QStringLiteral("tcp"), 1);
    ini.setValue(QStringLiteral("log"), 1);
    return true;
}

const QByteArray openLogin = ClientSession::loginJson(QString(), QString(), QStringLiteral("6.1.3"),
                                                      QStringLiteral("pc"), 2);

// The rows of the system's TCP tables (IPv4 and IPv6), each as its fields.
QList<QList<QByteArray>> tcpTableRows()
{
    QList<QList<QByteArray>> rows;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 5)
                rows.append(fields);
        }
    }
    return rows;
}

quint16 rowPort(const QByteArray &field)
{
    return quint16(field.split(':').last().toUInt(nullptr, 16));
}

// The host's open connections on one of its ports: those a descriptor
// holds (an inode), in every state but listening and TIME_WAIT. Sockets no
// process holds any more are left out: an earlier host on the same port
// number leaves its closed ones behind for up to a minute.
int connectionsOn(quint16 port)
{
    int n = 0;
    for (const QList<QByteArray> &fields : tcpTableRows()) {
        if (rowPort(fields.at(1)) == port && fields.at(3) != "0A" && fields.at(3) != "06" && fields.value(9) != "0")
            ++n;
    }
    return n;
}

// What the kernel holds of one loopback TCP connection's stream: unsent in
// the sender's socket and unread in the receiver's.
qint64 kernelQueued(quint16 senderPort, quint16 receiverPort)
{
    qint64 bytes = 0;
    for (const QList<QByteArray> &fields : tcpTableRows()) {
        const quint16 local = rowPort(fields.at(1));
        const quint16 remote = rowPort(fields.at(2));
        const QList<QByteArray> queues = fields.at(4).split(':');
        if (local == senderPort && remote == receiverPort)
            bytes += queues.value(0).toLongLong(nullptr, 16);
        else if (local == receiverPort && remote == senderPort)
            bytes += queues.value(1).toLongLong(nullptr, 16);
    }
    return bytes;
}

// Waits until the host holds no connection on the port; how many it holds.
int connectionsSettle(quint16 port)
{
    int n = connectionsOn(port);
    for (int i = 0; i < 100 && n > 0; ++i) {
        QTest::qWait(100);
        n = connectionsOn(port);
    }
    return n;
}

// The processor time the host has used so far, user and system, in ms.
qint64 cpuMs(const HostProcess &host)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(host.process.processId()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // After the name: the state (field 3), ..., utime (14) and stime (15).
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

void printMemory(const char *what, const HostProcess &host, qint64 grownKb, qint64 boundKb)
{
    qInfo("%s: peak grew by %lld KiB (bound %lld KiB); VmRSS %lld KiB, VmHWM %lld KiB", what, grownKb, boundKb,
          host.status("VmRSS:"), host.peakKb());
}

// A real client session logs in to the host's project over TCP.
bool servesLogin(quint16 port)
{
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    QString error;
    ClientSession::Packet reply;
    if (!session.open(TestWaits::sessionOpenMs, &error) || !session.login(openLogin, 1, &reply, TestWaits::answerMs))
        return false;
    session.close();
    return reply.header.code == 2;
}

// A TCP connection of the host's project, logged in (from a loopback address).
bool loginTcp(QTcpSocket &socket, quint16 port, const char *from = nullptr)
{
    if (from && !socket.bind(QHostAddress(QString::fromLatin1(from)), 0))
        return false;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    Wire::Header header;
    header.number = 1;
    header.code = 2;
    socket.write(Wire::tcpFrame(header, openLogin));
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        buffer += socket.readAll();
        QList<Wire::Frame> frames;
        Wire::takeTcpFrames(buffer, &frames);
        for (const Wire::Frame &frame : qAsConst(frames)) {
            if (frame.header.code == 2)
                return true;
        }
    }
    return false;
}


QByteArray sizeField(qint64 n)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(n, bytes.data());
    return bytes;
}

// A connection to the host from one of the loopback addresses, so that the
// host sees several peers.
std::unique_ptr<QTcpSocket> connectFrom(const QString &address, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(address), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

QByteArray fileJson(const char *code, const QByteArray &fn, const QByteArray &more = QByteArray(),
                    const QByteArray &objId = "1", const QByteArray &rid = "1", const QByteArray &db = "Open")
{
    return "{\"code\":\"" + QByteArray(code) + "\",\"db\":\"" + db + "\",\"objId\":\"" + objId + "\",\"rid\":\""
        + rid + "\",\"fn\":\"" + fn + "\"" + more + "}";
}

// Uploads content under the name and tells whether it was stored.
bool uploads(QTcpSocket &socket, const QByteArray &fn, const QByteArray &content, int timeoutMs, QByteArray *reply)
{
    socket.write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2")));
    *reply = Wire::readFileFrame(socket, timeoutMs);
    return reply->contains("\"code\":\"1\"") && !reply->contains("error");
}

// Every generation of a text log, the live file last.
QString allTextLogs(const QString &appDir, const QString &name)
{
    QString all;
    for (int i = 9; i >= 1; --i) {
        QFile file(QDir(appDir).filePath(QStringLiteral("%1.log.%2").arg(name).arg(i)));
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all + textLog(appDir, name);
}

// Waits until the host holds no more than n connections on the port.
bool connectionsDownTo(quint16 port, int n, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (connectionsOn(port) > n && timer.elapsed() < timeoutMs)
        QTest::qWait(100);
    return connectionsOn(port) <= n;
}

// The frames a socket has received so far, read without waiting.
void takeFrames(QTcpSocket &socket, QByteArray &buffer, QList<Wire::Frame> *frames, int waitMs = 0)
{
    socket.waitForReadyRead(waitMs);
    buffer += socket.readAll();
    Wire::takeTcpFrames(buffer, frames);
}

// Sends a 1 MiB keep-alive of random bytes and waits for its
// acknowledgement, which the host writes once it has read the whole frame:
// an honest upload's road through the frame budget. The time it took, or -1.
qint64 megabyteUploadMs(QTcpSocket &honest, int timeoutMs)
{
    QByteArray payload(1024 * 1024, '\0');
    for (int i = 0; i < payload.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), payload.data() + i);
    Wire::Header header;
    header.code = 112;
    honest.write(Wire::tcpFrame(header, payload));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && honest.state() == QAbstractSocket::ConnectedState) {
        takeFrames(honest, buffer, &frames, 50);
        for (const Wire::Frame &frame : qAsConst(frames)) {
            if (frame.header.code == 110)
                return timer.elapsed();
        }
    }
    return -1;
}

int countCode(const QList<Wire::Frame> &frames, qint8 code)
{
    int n = 0;
    for (const Wire::Frame &frame : frames)
        n += frame.header.code == code ? 1 : 0;
    return n;
}

// The folder's pre-shared key as its settings hold it (hex text).
QByteArray pskText(const QString &appDir)
{
    return QSettings(QDir(appDir).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
        .value(QStringLiteral("psk"))
        .toString()
        .toLatin1();
}

// File-server slots held from one address each by a size field and a byte
// every half second, taken again at once when the host pushes one out.
class SlotHolders
{
public:
    SlotHolders(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString from = QStringLiteral("127.0.0.%1").arg(2 + i);
            m_threads.emplace_back(QThread::create([this, from, port] {
                QElapsedTimer life;
                life.start();
                bool first = true;
                while (!m_stop && life.elapsed() < 300000) {
                    auto socket = connectFrom(from, port);
                    if (!socket)
                        continue;
                    socket->write(sizeField(1000));
                    socket->flush();
                    ++(first ? holding : reconnects);
                    first = false;
                    while (!m_stop && socket->state() == QAbstractSocket::ConnectedState) {
                        socket->waitForReadyRead(500);
                        socket->readAll();
                        socket->write("x", 1);
                        socket->flush();
                    }
                }
            }));
            m_threads.back()->start();
        }
    }
    ~SlotHolders()
    {
        m_stop = true;
        for (auto &thread : m_threads)
            thread->wait();
    }
    std::atomic<int> holding{0}, reconnects{0};

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<QThread>> m_threads;
};

// Sends a packet's datagrams, paced, and answers the host's re-send requests
// for them until the packet's answer (its code or a notice) comes; when the
// host has asked for nothing for a while (it gave the packet up), the whole
// packet goes again, as a client does.
bool sendAnsweringResends(ClientSession &session, const QList<QByteArray> &datagrams, const Wire::Header &header,
                          ClientSession::Packet *reply, int timeoutMs)
{
    constexpr int sendAgainMs = 5000;
    const auto sendAll = [&] {
        for (const QByteArray &datagram : datagrams) {
            if (!session.sendRaw(datagram))
                return false;
            QThread::usleep(200);
        }
        return true;
    };
    if (!sendAll())
        return false;
    QElapsedTimer timer, quiet;
    timer.start();
    quiet.start();
    while (timer.elapsed() < timeoutMs) {
        ClientSession::Packet p;
        if (!session.next(&p, 100, [&](const ClientSession::Packet &x) {
                return x.header.code == 99
                    || (x.header.number == header.number && (x.header.code == header.code || x.header.code == 3));
            })) {
            if (quiet.elapsed() > sendAgainMs) {
                if (!sendAll())
                    return false;
                quiet.restart();
            }
            continue;
        }
        quiet.restart();
        if (p.header.code != 99) {
            *reply = p;
            return true;
        }
        for (const quint16 index : LanExchange::parseChunkList(QString::fromUtf8(p.payload))) {
            if (index < datagrams.size())
                session.sendRaw(datagrams.at(index));
        }
    }
    return false;
}

// Sends one request of CODE on the session and waits for its reply.
bool askOn(ClientSession &session, qint8 code, quint8 number, const QByteArray &payload, ClientSession::Packet *reply)
{
    Wire::Header header;
    header.code = code;
    header.number = number;
    header.clientId = session.clientId();
    return session.send(header, payload)
        && session.next(reply, 60000, [code](const ClientSession::Packet &p) { return p.header.code == code; });
}

} // namespace

namespace {

// TCP connections that guess one name's password, each from its own
// address: the next wrong password as soon as the last is answered (after
// the first inFlight at once), and back at once when the host closes the
// connection.
class PasswordGuessers
{
public:
    PasswordGuessers(quint16 port, const QStringList &addresses, const QString &name,
                     const QString &version = QStringLiteral("6.1"), int inFlight = 1)
    {
        for (const QString &address : addresses) {
            auto g = std::make_unique<Guesser>();
            Guesser *raw = g.get();
            if (!raw->socket.bind(QHostAddress(address), 0))
                continue;
            const auto sendNext = [raw, name, version] {
                const int n = ++raw->sent;
                raw->socket.write(Wire::tcpFrame(wireHeader(2, quint8(n), 0),
                                                 ClientSession::loginJson(name, QStringLiteral("guess%1").arg(n), version)));
            };
            QObject::connect(&raw->socket, &QTcpSocket::connected, [sendNext, inFlight] {
                for (int i = 0; i < inFlight; ++i)
                    sendNext();
            });
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, [this, raw, sendNext] {
                raw->buffer += raw->socket.readAll();
                QList<Wire::Frame> frames;
                Wire::takeTcpFrames(raw->buffer, &frames);
                for (const Wire::Frame &frame : qAsConst(frames)) {
                    if (frame.header.code < 0) {
                        ++answered;
                        sendNext();
                    }
                }
            });
            QObject::connect(&raw->socket, &QTcpSocket::disconnected, [raw, port] {
                raw->buffer.clear();
                QTimer::singleShot(50, &raw->socket, [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
            });
            raw->socket.connectToHost(QHostAddress::LocalHost, port);
            m_guessers.push_back(std::move(g));
        }
    }
    ~PasswordGuessers()
    {
        for (const auto &g : m_guessers)
            QObject::disconnect(&g->socket, nullptr, nullptr, nullptr);
    }
    int size() const { return int(m_guessers.size()); }
    int answered = 0;

private:
    struct Guesser {
        QTcpSocket socket;
        QByteArray buffer;
        int sent = 0;
    };
    std::vector<std::unique_ptr<Guesser>> m_guessers;
};

// How long a TCP login from the address takes to be answered, the event
// loop running meanwhile (-1: no answer in time); its code in *code.
qint64 tcpLoginMs(quint16 port, const QString &from, const QByteArray &json, int timeoutMs, int *code)
{
    QTcpSocket socket;
    *code = 0;
    if (!socket.bind(QHostAddress(from), 0))
        return -1;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return -1;
    QElapsedTimer clock;
    clock.start();
    socket.write(Wire::tcpFrame(wireHeader(2, 1, 0), json));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    while (frames.isEmpty() && clock.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        QTest::qWait(5);
        buffer += socket.readAll();
        Wire::takeTcpFrames(buffer, &frames);
    }
    if (frames.isEmpty())
        return -1;
    *code = frames.first().header.code;
    return clock.elapsed();
}

QStringList loopbackRange(int first, int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses << QStringLiteral("127.0.%1.%2").arg((first + i) / 250).arg(2 + (first + i) % 250);
    return addresses;
}

} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void tcpPeersBeforeLogin();
    void dtlsChunkClaims();
    void fileServerPeers();
    void tcpFramesAfterLogin();
    void relayedLoginCaps();
    void fileServerIdleAndParallelPeers();
    void fileServerLog();
    void fileServerUnreadReplies();
    void fileServerSlotsPerAddress();
    void fileServerSlowFrames();
    void fileServerDownloadCreatesNothing();
    void textLogsKeepOtherPeersLines();
    void pictureBombsKeepHostBounded();
    void pictureWorkBounded();
    void unreadableProjectSettings();
    void pipelinedRequestsTakeTurns();
    void unreadRepliesStopReading();
    void loginRoomChurn();
    void inflatedPayloadAfterLogin();
    void unreadRepliesDtls();
    void freshLoginNamesKeepGuardBounded();
    void relayedGuesserBraked();
    void relayedPacketsJudgedFirst();
    void dtlsAssociationsWithoutLogin();
    void dtlsStrangersJudgedFirst();
    void associationsSharedByProjects();
    void sessionsSharedByProjects();
    void guardEntriesSharedByProjects_data();
    void guardEntriesSharedByProjects();
    void loginRoomsSharedByProjects();
    void parkedLoginsInRoomBudget();
    void fileServerTiedHolders();
    void fileServerChurnSparesTransfers();
    void turnsPerHolder();
    void stalledFramesLoseTheirShare();
    void waitingDtlsRequestsInBudget();
    void loginsWhileThreadBusy();
    void unreadAttachmentReplies();
    void unreadAttachmentRepliesDtls();
    void hostCeilingSharedByProjects();

    void fileServerAcceptsPerAddress();
    void fileServerPacedUploadBesideHolders();
    void honestLoginsAtOnce_data();
    void honestLoginsAtOnce();
    void unfinishedDtlsPackets();
    void loginRowsInAll();
    void oneNameGuessedFromManyAddresses();
    void relayedGuesserUnderNewNumbers();
    void loginBucketSharedPerAddress_data();
    void loginBucketSharedPerAddress();
    void guesserOnTheHonestAddress();
    void fileServerRefusalsHeldOpen();
};

void tst_Hostile::tcpPeersBeforeLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    QVERIFY(peakBefore > 0);

    // Frames that claim almost the frame cap, with megabytes behind them.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 8; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(frameHeader(60u * 1024 * 1024));
        socket->write(QByteArray("KIV") + QByteArray(4 * 1024 * 1024, 'x'));
        peers.push_back(std::move(socket));
    }
    for (auto &socket : peers)
        QVERIFY2(closedByHost(*socket, 10000), "a frame larger than a login stayed open");
    peers.clear();

    // A small frame that inflates to 100 MB, sent before any login, as a
    // request and as a login: neither may be inflated beyond a login's size.
    const QByteArray bomb(100 * 1024 * 1024, '\0');
    for (qint8 code : {qint8(50), qint8(2)}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        Wire::Header header;
        header.code = code;
        socket.write(Wire::tcpFrame(header, bomb));
        socket.flush();
        socket.waitForReadyRead(1000);
        socket.disconnectFromHost();
    }

    // Twenty peers that connect and stay silent, and connect again at once
    // when the host closes them, never keep a real login out.
    const auto reopen = [&](std::unique_ptr<QTcpSocket> &socket) {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        return socket->waitForConnected(5000);
    };
    peers.resize(20);
    for (auto &socket : peers)
        QVERIFY(reopen(socket));
    int loggedIn = 0;
    int closedSilent = 0;
    for (int round = 0; round < 3; ++round) {
        ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
        QString error;
        QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        ClientSession::Packet reply;
        if (session.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2)
            ++loggedIn;
        session.close();
        // The silent ones are closed by the host at their time-out and come back.
        QElapsedTimer wait;
        wait.start();
        while (closedSilent < (round + 1) * 5 && wait.elapsed() < 30000) {
            for (auto &socket : peers) {
                socket->waitForReadyRead(5);
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    ++closedSilent;
                    QVERIFY(reopen(socket));
                }
            }
        }
    }
    QCOMPARE(loggedIn, 3);
    QVERIFY2(closedSilent >= 15, qPrintable(QStringLiteral("%1 silent connections closed").arg(closedSilent)));
    peers.clear();
    QTest::qWait(300);

    const qint64 grown = host.peakKb() - peakBefore;
    QVERIFY2(grown < 40 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // The host still serves a real login.
    QVERIFY(servesLogin(port));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    const QString log = textLog(app.path(), QStringLiteral("Open"));
    QVERIFY(log.contains(QStringLiteral("refused, connection closed")));
    QVERIFY(log.contains(QStringLiteral("no login in time")));
}

void tst_Hostile::dtlsChunkClaims()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = pskText(app.path());
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    ClientSession session(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    const quint8 cid = session.clientId();
    const auto resendRequests = [&](int windowMs) {
        int n = 0;
        ClientSession::Packet p;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < windowMs) {
            if (session.next(&p, 50, [](const ClientSession::Packet &x) { return x.header.code == 99; }))
                ++n;
        }
        return n;
    };

    // One datagram that claims the largest count the field can hold.
    Wire::Header header;
    header.number = 2;
    header.code = 50;
    header.clientId = cid;
    QList<QByteArray> datagrams = Wire::datagrams(header, QByteArray(5000, 'a'), 1000, 16, 100);
    QVERIFY(!datagrams.isEmpty());
    QByteArray claim = datagrams.first();
    qToBigEndian<qint16>(32767, claim.data() + 8);
    QVERIFY(session.sendRaw(claim));
    QCOMPARE(resendRequests(1500), 0);

    // A packet of 40 chunks of which only the first comes: the host asks for
    // the rest a bounded number of times, then gives the packet up.
    header.number = 3;
    const QByteArray random = [] {
        QByteArray bytes(40 * 1000, '\0');
        quint32 x = 12345;
        for (char &c : bytes) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        return bytes;
    }();
    datagrams = Wire::datagrams(header, random, 1000, 16, 20);
    QVERIFY(datagrams.size() > 30);
    QVERIFY(session.sendRaw(datagrams.first()));
    const int asked = resendRequests(4000);
    QVERIFY2(asked > 0, "the missing chunks were never asked for");
    QCOMPARE(resendRequests(1000), 0);

    // The session still works.
    header.number = 4;
    header.code = 112;
    QVERIFY(session.send(header, QByteArrayLiteral("ping")));
    QVERIFY(session.next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &x) { return x.header.code == 112; }));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("given up")));
}

void tst_Hostile::fileServerPeers()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    const qint64 peakBefore = host.peakKb();

    // Frames announced far above an upload, with their first megabytes.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(sizeField(100 * 1024 * 1024) + QByteArray(1024 * 1024, 'x'));
        peers.push_back(std::move(socket));
    }
    for (auto &socket : peers)
        QVERIFY2(closedByHost(*socket, 10000), "a frame above the upload cap was read");
    peers.clear();

    // Frames under the cap on many connections at once: only as many as the
    // budget of unfinished frames holds are read at a time, the others wait.
    const QByteArray frame = Wire::fileFrame(QByteArray(16 * 1024 * 1024, ' '));
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(frame);
        peers.push_back(std::move(socket));
    }
    QElapsedTimer timer;
    timer.start();
    int done = 0, closed = 0;
    while (done + closed < int(peers.size()) && timer.elapsed() < 60000) {
        done = closed = 0;
        for (auto &socket : peers) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(5);
            if (socket->state() != QAbstractSocket::ConnectedState)
                ++closed;
            else if (socket->bytesToWrite() == 0)
                ++done;
        }
    }
    QVERIFY2(closed == 0 && done == int(peers.size()), qPrintable(QStringLiteral("%1 read, %2 closed").arg(done).arg(closed)));
    peers.clear();

    // An upload above the cap is refused at its size field: nothing is stored.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(big.waitForConnected(5000));
    const QByteArray json = QByteArrayLiteral("{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"big.bin\",\"cont64\":\"")
        + QByteArray(17 * 1024 * 1024, 'A').toBase64() + QByteArrayLiteral("\"}");
    big.write(Wire::fileFrame(json));
    QVERIFY(closedByHost(big, 10000));
    QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/1/big.bin"))));

    const qint64 grown = host.peakKb() - peakBefore;
    QVERIFY2(grown < 120 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // A real upload and download still work.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(Wire::fileFrame(QByteArrayLiteral(
        "{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"2\",\"fn\":\"a.txt\",\"cont64\":\"aGk=\"}")));
    QByteArray buffer, reply;
    bool bad = false;
    timer.restart();
    while (!Wire::takeFileFrame(buffer, &reply, &bad) && !bad && timer.elapsed() < 10000) {
        client.waitForReadyRead(100);
        buffer += client.readAll();
    }
    QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.constData());
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/a.txt")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("hi"));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Pictures whose decoding would take far more than their pixels say (icons
// holding a 10 000 x 10 000 PNG, progressive JPEGs whose coefficients fill
// 300-400 MB, a 16-bit PNG, an XBM text named ".png", headers that lie),
// uploaded and asked for as previews through the file server (no login) and
// code 46, and asked for as resource thumbnails (code 12): the host's peak
// memory stays within 100 MB of where it was. Legal pictures whose decoding
// at the preview's size is small get their previews.
void tst_Hostile::pictureBombsKeepHostBounded()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    const quint16 tcp = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(tcp != 0, host.output.constData());
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);

    const QByteArray huge = CraftedPictures::zeroPng(10000);
    QByteArray lyingPng = CraftedPictures::zeroPng(4, 4, 8, 2);
    qToBigEndian<quint32>(7000, lyingPng.data() + 16);
    qToBigEndian<quint32>(7140, lyingPng.data() + 20);
    struct Picture {
        QString name;
        QByteArray bytes;
        bool preview;
    };
    const QList<Picture> pictures{
        {"b.ico", CraftedPictures::iconHolding(huge, 1), false},
        {"b.cur", CraftedPictures::iconHolding(huge, 2), false},
        {"c.png", CraftedPictures::iconHolding(huge, 1), false},
        {"cmyk.jpg", CraftedPictures::jpegClaiming(7000, 7140, true, true, true), false},
        {"p444.jpg", CraftedPictures::jpegClaiming(7000, 7140, false, true, true), false},
        {"rgba16.png", CraftedPictures::zeroPng(7000, 7140, 16, 6), false},
        {"lie.png", lyingPng, false},
        {"xbm.png", QByteArray("#define x_width 30000\n#define x_height 30000\nstatic char x_bits[] = {\n0x00, };\n"), false},
        {"sof.jpg", CraftedPictures::jpegClaiming(20000, 20000, false, false, false), true},
        {"down.bmp", CraftedPictures::topDownBmp(200, 150), true},
    };
    const QString resources = app.filePath(QStringLiteral("Project/Open/_resource"));
    QVERIFY(QDir().mkpath(resources));
    for (const Picture &picture : pictures) {
        QFile f(resources + QLatin1Char('/') + picture.name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(picture.bytes) == picture.bytes.size());
    }
    const qint64 peakBefore = host.peakKb();
    QStringList wrong;
    quint8 number = 2;
    for (const Picture &picture : pictures) {
        const QString base = QStringLiteral("\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"3\",\"fn\":\"%1\"").arg(picture.name);
        const QByteArray upload = QStringLiteral("{\"code\":\"3\",%1,\"cont64\":\"%2\"}")
                                      .arg(base, QString::fromLatin1(picture.bytes.toBase64())).toUtf8();
        const QByteArray preview = QStringLiteral("{\"code\":\"1\",%1,\"th\":\"1\"}").arg(base).toUtf8();
        for (const QByteArray &request : {upload, preview}) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, files);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(Wire::fileFrame(request));
            const QByteArray answer = Wire::readFileFrame(socket, 60000);
            QVERIFY(!answer.isEmpty());
            if (request == preview && answer.contains("cont64") != picture.preview)
                wrong << QStringLiteral("file server: ") + picture.name;
        }
        for (const QByteArray &request : {upload, preview}) {
            QVERIFY(askOn(session, 46, number++, request, &reply));
            if (request == preview && reply.payload.contains("cont64") != picture.preview)
                wrong << QStringLiteral("code 46: ") + picture.name;
        }
        QVERIFY(askOn(session, 12, number++, picture.name.toUtf8(), &reply));
        const bool thumbnail = QImage::fromData(reply.payload).size() == QSize(48, 48);
        if (thumbnail != picture.preview || (!thumbnail && reply.payload != picture.bytes))
            wrong << QStringLiteral("code 12: ") + picture.name;
    }
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("picture bombs", host, grown, 100 * 1024);
    QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/3/b.ico"))));
    session.close();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Pictures whose decoding costs work the header does not show (text chunks
// of a PNG that inflate to 90 MB, a progressive JPEG whose last scan is
// repeated 3000 times), an icon whose bitmap header counts its mask, and
// bytes that are no picture under a picture's name, through the file server
// and code 46: the host stays within 100 MB, every file is stored, the
// preview is right or "-2". Then several addresses keep the decoder busy
// while an honest upload, a code-12 thumbnail and a login are answered at
// once, and a stop in the middle of it takes seconds.
void tst_Hostile::pictureWorkBounded()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    const quint16 tcp = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(tcp != 0, host.output.constData());
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);
    const QString resources = app.filePath(QStringLiteral("Project/Open/_resource"));
    QVERIFY(QDir().mkpath(resources));
    {
        QImage small(300, 200, QImage::Format_RGB32);
        small.fill(Qt::darkYellow);
        QVERIFY(small.save(resources + QStringLiteral("/logo.png")));
    }

    struct Picture {
        QString name;
        QByteArray bytes;
        QSize preview;   // invalid: "-2"
    };
    const QList<Picture> pictures{
        {"text.png", CraftedPictures::textChunkPng(12, 7500000), QSize(16, 16)},
        {"scans.jpg", CraftedPictures::manyScanJpeg(2048, 3000), QSize()},
        {"wide.ico", CraftedPictures::bitmapIcon(120, 60), QSize(94, 47)},
        {"notapic.png", QByteArray("these bytes are no picture at all"), QSize()},
    };
    const qint64 peakBefore = host.peakKb();
    QStringList wrong;
    quint8 number = 2;
    const auto previewOf = [](const QByteArray &answer) {
        const QJsonObject o = QJsonDocument::fromJson(answer).object();
        return QImage::fromData(QByteArray::fromBase64(o.value(QStringLiteral("cont64")).toString().toLatin1())).size();
    };
    for (const Picture &picture : pictures) {
        const bool previewed = picture.preview.isValid();
        const QByteArray fn = picture.name.toUtf8();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, files);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + picture.bytes.toBase64() + "\"", "1", "3")));
        QByteArray answer = Wire::readFileFrame(socket, 60000);
        if (!answer.contains("\"code\":\"1\"") || answer.contains("\"error\":\"-2\"") == previewed)
            wrong << QStringLiteral("file server upload: %1 %2").arg(picture.name, QString::fromUtf8(answer.left(200)));
        socket.write(Wire::fileFrame(fileJson("1", fn, ",\"th\":\"1\"", "1", "3")));
        answer = Wire::readFileFrame(socket, 60000);
        if (previewed ? previewOf(answer) != picture.preview : !answer.contains("\"error\":\"-2\""))
            wrong << QStringLiteral("file server preview: %1 %2").arg(picture.name, QString::fromUtf8(answer.left(200)));
        // A preview never carries what its decode left out.
        if (previewed && answer.size() > 4 * picture.bytes.size() / 3 + 4096)
            wrong << QStringLiteral("file server preview of %1: %2 bytes").arg(picture.name).arg(answer.size());
        if (picture.name == QLatin1String("text.png") && answer.size() > 16 * 1024)
            wrong << QStringLiteral("the preview of text.png carries its text: %1 bytes").arg(answer.size());

        const QString base = QStringLiteral("\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"4\",\"fn\":\"%1\"").arg(picture.name);
        const QByteArray upload = QStringLiteral("{\"code\":\"3\",%1,\"cont64\":\"%2\"}")
                                      .arg(base, QString::fromLatin1(picture.bytes.toBase64())).toUtf8();
        const QByteArray preview = QStringLiteral("{\"code\":\"1\",%1,\"th\":\"1\"}").arg(base).toUtf8();
        for (const QByteArray &request : {upload, preview}) {
            QVERIFY2(askOn(session, 46, number++, request, &reply),
                     qPrintable(picture.name + QString::fromUtf8(request.left(40))));
            const bool refused = reply.payload.contains("\"error\":\"-2\"");
            if (request == upload ? refused == previewed
                                  : (previewed ? previewOf(reply.payload) != picture.preview : !refused))
                wrong << QStringLiteral("code 46 %1: %2 %3")
                             .arg(request == upload ? "upload" : "preview", picture.name,
                                  QString::fromUtf8(reply.payload.left(200)));
        }
        for (const QString &stored : {QStringLiteral("1/3/"), QStringLiteral("1/4/")}) {
            QFile f(app.filePath(QStringLiteral("Project/Open/_files/") + stored + picture.name));
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != picture.bytes)
                wrong << QStringLiteral("not stored: ") + stored + picture.name;
        }
    }
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("pictures of hidden work", host, grown, 100 * 1024);
    QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));

    // Two addresses upload pictures of 99 scans (just within the bound) on
    // every connection the file server serves, and ask for their previews.
    const QByteArray slow = CraftedPictures::manyScanJpeg(2048, 99);
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < FileThread::maxConnectionsPerAddress; ++i) {
            auto socket = connectFrom(QString::fromLatin1(from), files);
            QVERIFY(socket);
            const QByteArray fn = QStringLiteral("slow-%1-%2.jpg").arg(QString::fromLatin1(from)).arg(i).toUtf8();
            socket->write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + slow.toBase64() + "\"", "1", "5")));
            socket->write(Wire::fileFrame(fileJson("1", fn, ",\"th\":\"1\"", "1", "5")));
            socket->flush();
            attackers.push_back(std::move(socket));
        }
    }
    // The last upload's reply: every slot is taken and the decodes have begun.
    QVERIFY(!Wire::readFileFrame(*attackers.back(), 60000).isEmpty());
    // A logged-in client uploads such pictures too, through code 46.
    ClientSession busy(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    QVERIFY2(busy.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(busy.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);
    for (int i = 0; i < 4; ++i) {
        QVERIFY(askOn(busy, 46, quint8(2 + i),
                      QStringLiteral("{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"6\","
                                     "\"fn\":\"slow%1.jpg\",\"cont64\":\"%2\"}")
                          .arg(i).arg(QString::fromLatin1(slow.toBase64())).toUtf8(),
                      &reply));
    }
    // Bounds of the answers a client waits for while the decoder is busy.
    constexpr int uploadMs = 10000;
    constexpr int loggedInMs = 2000;
    QElapsedTimer clock;
    {
        auto honest = connectFrom(QStringLiteral("127.0.0.4"), files);
        QVERIFY(honest);
        QImage photo(300, 200, QImage::Format_RGB32);
        photo.fill(Qt::darkBlue);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG"));
        clock.start();
        QByteArray answer;
        QVERIFY2(uploads(*honest, "honest.jpg", jpeg, 60000, &answer), answer.constData());
        qInfo("an honest upload answered after %lld ms beside the busy decoder", clock.elapsed());
        QVERIFY2(clock.elapsed() < uploadMs, qPrintable(QString::number(clock.elapsed())));
    }
    {
        clock.start();
        QVERIFY(askOn(session, 12, number++, QByteArray("logo.png"), &reply));
        qInfo("a code-12 thumbnail answered after %lld ms beside the busy decoder", clock.elapsed());
        QCOMPARE(QImage::fromData(reply.payload).size(), QSize(48, 48));
        QVERIFY2(clock.elapsed() < loggedInMs, qPrintable(QString::number(clock.elapsed())));
    }
    clock.start();
    QVERIFY(servesLogin(tcp));
    qInfo("a login answered after %lld ms beside the busy decoder", clock.elapsed());
    QVERIFY2(clock.elapsed() < loggedInMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(host.alive());
    const qint64 attackGrown = host.peakKb() - peakBefore;
    printMemory("two addresses keep the decoder busy", host, attackGrown, 100 * 1024);
    QVERIFY2(attackGrown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(attackGrown)));

    // A stop while decodes run and wait.
    session.close();
    busy.close();
    clock.start();
    QVERIFY(host.stop());
    qInfo("the host stopped %lld ms after it was asked, decodes running", clock.elapsed());
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    for (int i = 0; i < 8; ++i)
        QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/5/slow-127.0.0.2-%1.jpg").arg(i))));
    QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/5/honest.jpg"))) ||
            QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.jpg"))));
    QVERIFY(allTextLogs(app.path(), FileThread::logName()).contains(QStringLiteral("stored without a preview")));
}

// After login a frame is bounded by what a request can be, and the project's
// connections together hold a bounded number of bytes of unfinished frames.
void tst_Hostile::tcpFramesAfterLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    // A frame longer than any request is refused at its length.
    {
        QTcpSocket socket;
        QVERIFY(loginTcp(socket, port));
        socket.write(frameHeader(60u * 1024 * 1024) + QByteArray("KIV") + QByteArray(1024 * 1024, 'x'));
        QVERIFY2(closedByHost(socket, 10000), "a frame longer than a request stayed open");
    }

    // Logged-in connections of one address, each sending most of the
    // longest frame: what does not fit the budget waits unread.
    constexpr int peers = 20;
    const quint32 length = LanExchange::maxRequestFrameLength;
    const qint64 target = qint64(length) - 1024 * 1024;
    const QByteArray piece(1024 * 1024, 'x');
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<qint64> sent(peers, 0);
    for (int i = 0; i < peers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY2(loginTcp(*socket, port, "127.0.0.2"), qPrintable(QStringLiteral("login %1").arg(i)));
        socket->write(frameHeader(length) + QByteArray("KIV"));
        sockets.push_back(std::move(socket));
    }
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int closed = 0, done = 0;
    qint64 delivered = 0;
    // Until each sent its part or the host stopped taking bytes for a while.
    while (sinceProgress.elapsed() < 3000) {
        closed = done = 0;
        qint64 now = 0;
        for (int i = 0; i < peers; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (socket.state() != QAbstractSocket::ConnectedState) {
                ++closed;
                continue;
            }
            if (sent[size_t(i)] < target && socket.bytesToWrite() < piece.size()) {
                socket.write(piece);
                sent[size_t(i)] += piece.size();
            }
            socket.waitForBytesWritten(1);
            now += sent[size_t(i)] - socket.bytesToWrite();
            if (sent[size_t(i)] >= target && socket.bytesToWrite() == 0)
                ++done;
        }
        if (now > delivered) {
            delivered = now;
            sinceProgress.restart();
        }
        if (closed + done == peers)
            break;
    }
    qInfo("%d connections closed by the host, %d sent their part", closed, done);

    // Another address uploads 1 MiB meanwhile: it fits, and its connection
    // is neither reset nor ended.
    {
        QTcpSocket honest;
        QVERIFY(loginTcp(honest, port));
        const bool served = megabyteUploadMs(honest, 60000) >= 0;
        QVERIFY2(served, "an upload beside the held budget was not served");
    }
    // The frames that did not fit waited: none was closed.
    QCOMPARE(closed, 0);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = (ProjectServing::maxBufferedBytes + peers * ProjectServing::readBufferSize) / 1024
        + 32 * 1024;
    printMemory("20 unfinished frames after login", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    const int open = connectionsSettle(port);
    qInfo("connections the host still holds on its port: %d", open);
    QCOMPARE(open, 0);

    // The host still serves a real login and request.
    QVERIFY(servesLogin(port));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// A relayed login meets the caps of a LAN login: its frame size and how far
// its payload may inflate.
void tst_Hostile::relayedLoginCaps()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // One project, so that the relay double's packets go to it.
    QVERIFY(QDir(app.filePath(QStringLiteral("Project/Demo"))).removeRecursively());
    quint16 relayPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        relayPort = probe.serverPort();
    }
    {
        QSettings ini(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tcpPort"), relayPort);
        ini.setValue(QStringLiteral("RelaysTcp"),
                     stringCipher(usefulFunctions::programCipherKey()).encryptText(QStringLiteral("127.0.0.1")));
    }
    RelayDoubleProcess relay(app.path(), {});
    QVERIFY2(relay.waitReady(), relay.errors().constData());
    HostProcess host(app.path(), true);
    QVERIFY2(!relay.waitFor([](const QJsonObject &e) { return e.value("event") == "dock"; }, 30000).isEmpty(),
             host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    const auto login = [](const QByteArray &filler) {
        return QStringLiteral("{\"Login\":\"\",\"Password\":\"\",\"Comp\":\"HOME\\\\pc\",\"AuthEmpty\":\"1\","
                              "\"V\":\"6.1.3\",\"OS\":\"1\",\"X\":\"%1\"}")
            .arg(QString::fromLatin1(filler));
    };
    const auto replyTo = [](int client) {
        return [client](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == client; };
    };
    struct Case {
        const char *name;
        int fillerBytes;
        const char *logged;
    };
    // 20 MB compresses to about 20 KB, above a login frame; 1 MB to about 1 KB,
    // which inflates far past a login.
    const Case cases[] = {{"20 MB login", 20 * 1024 * 1024, "relayed login of"},
                          {"login that inflates to 1 MB", 1024 * 1024, "does not inflate within"}};
    int client = 10;
    for (const Case &c : cases) {
        const int from = relay.size();
        relay.command(QStringLiteral("client %1 2 1 ").arg(client) + login(QByteArray(c.fillerBytes, 'a')));
        // An ordinary login after it: once it is answered, the one before was handled.
        relay.command(QStringLiteral("client %1 2 1 ").arg(client + 1) + login("b"));
        const QJsonObject answer = relay.waitFor(replyTo(client + 1), 180000, from);
        QVERIFY2(!answer.isEmpty(), c.name);
        QCOMPARE(answer.value("code").toInt(), 2);
        QVERIFY2(relay.waitFor(replyTo(client), 0, from).isEmpty(), c.name);
        QVERIFY2(textLog(app.path(), QStringLiteral("Open")).contains(QString::fromLatin1(c.logged)), c.name);
        client += 2;
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 32 * 1024;
    printMemory("relayed logins", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    relay.stop();
}

// Idle peers hold no part of the file server's budget and are timed out;
// parallel uploads wait for it and each gets an answer.
void tst_Hostile::fileServerIdleAndParallelPeers()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int idleMs = 2000;
    HostProcess host(app.path(), true,
                     {QStringLiteral("--file-timeouts"), QStringLiteral("%1,%2").arg(idleMs).arg(600000)});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());

    // Three peers announce frames that together fill the budget, send the
    // 12 bytes of the frame's head and go quiet.
    const qint64 share = FileThread::maxBufferedBytes / 3 - fileServerFrame::prefixLength;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    QElapsedTimer sinceIdle;
    sinceIdle.start();
    for (int i = 0; i < 3; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(quint32(share), prefix.data());
        socket->write(sizeField(share) + prefix);
        QVERIFY(socket->waitForBytesWritten(5000));
        idle.push_back(std::move(socket));
    }
    // A later request is answered at once.
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write(Wire::fileFrame(QByteArrayLiteral(
            "{\"code\":\"2\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}")));
        const QByteArray reply = Wire::readFileFrame(client, 10000);
        QVERIFY2(reply.contains("\"code\":\"2\""), reply.constData());
    }
    // The idle peers are closed after the idle time, each told why.
    for (auto &socket : idle) {
        const QByteArray reply = Wire::readFileFrame(*socket, 30000);
        QVERIFY2(reply.contains("\"error\"") && reply.contains("idle"), reply.constData());
        QVERIFY(closedByHost(*socket, 10000));
    }
    QVERIFY(sinceIdle.elapsed() >= idleMs);
    idle.clear();
    QVERIFY(host.stop());

    // The uploads meet the product's own idle time: on a loaded machine this
    // one-threaded client may leave a socket unfed for seconds.
    HostProcess uploadHost(app.path(), true);
    const quint16 uploadPort = uploadHost.filePort();
    QVERIFY2(uploadPort != 0, uploadHost.output.constData());
    QVERIFY2(uploadHost.waitServing(), uploadHost.output.constData());
    const qint64 uploadPeakBefore = uploadHost.peakKb();

    // Parallel 16 MiB uploads: the budget holds few of them at a time, the
    // others wait; none is reset without an answer.
    constexpr int uploads = 20;
    const QByteArray content64 = QByteArray(int(fileServerFrame::maxUploadSize), 'z').toBase64();
    const QByteArray tail = QByteArrayLiteral("\"}");
    // Frame i: its head, the shared content and the tail, sent in pieces.
    std::vector<QByteArray> heads;
    for (int i = 0; i < uploads; ++i) {
        const QByteArray json = QStringLiteral(
            "{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"%1\",\"fn\":\"u.bin\",\"cont64\":\"")
                                    .arg(10 + i)
                                    .toLatin1();
        const qint64 n = json.size() + content64.size() + tail.size();
        QByteArray prefix(4, '\0');
        qToBigEndian<quint32>(quint32(n), prefix.data());
        heads.push_back(sizeField(n) + prefix + json);
    }
    const auto slice = [&](int i, qint64 offset, int length) {
        QByteArray out;
        const QByteArray *parts[] = {&heads[size_t(i)], &content64, &tail};
        for (const QByteArray *part : parts) {
            if (offset < part->size())
                out += part->mid(int(offset), length - out.size());
            offset = qMax<qint64>(0, offset - part->size());
            if (out.size() == length)
                break;
        }
        return out;
    };
    const qint64 frameLength = heads[0].size() + content64.size() + tail.size();
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> buffers(uploads), replies(uploads);
    std::vector<qint64> sent(uploads, 0);
    for (int i = 0; i < uploads; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, uploadPort);
        QVERIFY(socket->waitForConnected(5000));
        sockets.push_back(std::move(socket));
    }
    const int piece = 1024 * 1024;
    QElapsedTimer timer;
    timer.start();
    int answered = 0, lost = 0;
    while (timer.elapsed() < 240000) {
        answered = lost = 0;
        for (int i = 0; i < uploads; ++i) {
            QTcpSocket &socket = *sockets[size_t(i)];
            if (!replies[size_t(i)].isEmpty()) {
                ++answered;
                continue;
            }
            if (socket.state() == QAbstractSocket::ConnectedState) {
                if (sent[size_t(i)] < frameLength && socket.bytesToWrite() < piece) {
                    const QByteArray next = slice(i, sent[size_t(i)], int(qMin<qint64>(piece, frameLength - sent[size_t(i)])));
                    socket.write(next);
                    sent[size_t(i)] += next.size();
                }
                if (socket.bytesToWrite() > 0)
                    socket.waitForBytesWritten(1);
                else
                    socket.waitForReadyRead(1);
            }
            buffers[size_t(i)] += socket.readAll();
            bool bad = false;
            QByteArray json;
            if (Wire::takeFileFrame(buffers[size_t(i)], &json, &bad))
                replies[size_t(i)] = json;
            else if (socket.state() != QAbstractSocket::ConnectedState)
                ++lost;
        }
        if (answered + lost == uploads)
            break;
    }
    int stored = 0;
    for (const QByteArray &reply : replies) {
        const bool ok = reply.contains("\"code\":\"1\"") && !reply.contains("error");
        stored += ok;
        if (!ok)
            qInfo("not stored: %s", reply.left(300).constData());
    }
    qInfo("%d uploads answered (%d stored), %d closed without an answer", answered, stored, lost);
    QCOMPARE(lost, 0);
    QCOMPARE(answered, uploads);
    QCOMPARE(stored, uploads);
    const qint64 grown = uploadHost.peakKb() - uploadPeakBefore;
    const qint64 bound = FileThread::maxBufferedBytes / 1024 + 160 * 1024;
    printMemory("20 parallel uploads", uploadHost, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    const int open = connectionsSettle(uploadPort);
    qInfo("connections the host still holds on its port: %d", open);
    QCOMPARE(open, 0);
    QVERIFY(uploadHost.alive());
    QVERIFY(uploadHost.stop());
}

// A burst of refused requests neither wipes the file server's log nor
// floods it: the full log is kept as the previous one, and a peer gets at
// most one line a second.
void tst_Hostile::fileServerLog()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString logPath = app.filePath(FileThread::logName() + QStringLiteral(".log"));
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.01 00:00:00:000  an earlier line\r\n");
        log.write(QByteArray(1024 * 1024, '.') + "\r\n");
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());

    QElapsedTimer timer;
    timer.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    const QByteArray badName(2000, 'q');
    constexpr int requests = 400;
    for (int i = 0; i < requests; ++i)
        client.write(Wire::fileFrame("{\"code\":\"2\",\"db\":\"" + badName + "\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}"));
    QByteArray buffer;
    int answers = 0;
    while (answers < requests && timer.elapsed() < 60000 && client.state() == QAbstractSocket::ConnectedState) {
        client.waitForReadyRead(50);
        buffer += client.readAll();
        QByteArray json;
        bool bad = false;
        while (Wire::takeFileFrame(buffer, &json, &bad))
            ++answers;
    }
    QCOMPARE(answers, requests);
    const qint64 seconds = timer.elapsed() / 1000;
    QVERIFY(host.stop());

    QFile previous(logPath + QStringLiteral(".1"));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QVERIFY(previous.readAll().contains("an earlier line"));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    const int refused = int(std::count_if(lines.cbegin(), lines.cend(),
                                          [](const QByteArray &line) { return line.contains("refused"); }));
    qInfo("%d refused requests in %lld s: %d log lines", requests, seconds, refused);
    QVERIFY(refused >= 1);
    QVERIFY2(refused <= seconds + 2, qPrintable(QStringLiteral("%1 lines").arg(refused)));
}

// A peer that asks for a large file a hundred times and reads nothing back
// holds no more than a small queue: its requests are not read while its
// replies wait, the download goes out as the socket drains, and the others
// are served meanwhile.
void tst_Hostile::fileServerUnreadReplies()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString folder = app.filePath(QStringLiteral("Project/Open/_files/1/1"));
    QVERIFY(QDir().mkpath(folder));
    constexpr qint64 fileSize = 16 * 1024 * 1024;
    {
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'b');
        for (qint64 i = 0; i < fileSize / block.size(); ++i)
            big.write(block);
    }
    constexpr int idleMs = 3000;
    HostProcess host(app.path(), true,
                     {QStringLiteral("--file-timeouts"), QStringLiteral("%1,%2").arg(idleMs).arg(120000)});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    QTcpSocket reader;
    reader.setReadBufferSize(4096);   // what the system buffers stays there
    reader.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(reader.waitForConnected(5000));
    QByteArray requests;
    for (int i = 0; i < 100; ++i)
        requests += Wire::fileFrame(fileJson("1", "big.bin", ",\"th\":\"0\""));
    reader.write(requests);
    QVERIFY(reader.waitForBytesWritten(5000));

    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 3; ++round) {
        auto client = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(client);
        client->write(Wire::fileFrame(fileJson("2", "1")));
        QByteArray reply = Wire::readFileFrame(*client, 30000);
        QVERIFY2(reply.contains("\"code\":\"2\""), reply.constData());
        QVERIFY2(uploads(*client, "honest" + QByteArray::number(round) + ".bin",
                         QByteArray(1024 * 1024, char('a' + round)), 30000, &reply),
                 reply.left(300).constData());
    }
    qInfo("three honest rounds during the attack took %lld ms", timer.elapsed());
    // The reader's replies stop moving: it is closed after the idle time.
    if (!connectionsDownTo(port, 0, 60000)) {
        qInfo("%s", qPrintable(textLog(app.path(), FileThread::logName()).right(2000)));
        QFAIL("the peer that reads nothing is still held");
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 96 * 1024;
    printMemory("100 unread downloads of 16 MiB", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // The download a reading client gets is whole.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(Wire::fileFrame(fileJson("1", "big.bin", ",\"th\":\"0\"")));
    const QByteArray reply = Wire::readFileFrame(client, 60000);
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    QCOMPARE(object.value(QStringLiteral("code")).toString(), QStringLiteral("1"));
    QCOMPARE(object.value(QStringLiteral("fn")).toString(), QStringLiteral("big.bin"));
    const QByteArray content = QByteArray::fromBase64(object.value(QStringLiteral("cont64")).toString().toLatin1());
    QCOMPARE(content.size(), int(fileSize));
    QCOMPARE(content.count('b'), int(fileSize));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// One address holds at most half of the slots, and a frame's clock runs from
// its first byte, so a byte now and then keeps no slot.
void tst_Hostile::fileServerSlotsPerAddress()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int frameMs = 2000;
    HostProcess host(app.path(), true,
                     {QStringLiteral("--file-timeouts"), QStringLiteral("%1,%2").arg(30000).arg(frameMs)});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());

    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::vector<int> sent;
    for (int i = 0; i < FileThread::maxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(QByteArray(1, '\0'));
        socket->flush();
        held.push_back(std::move(socket));
        sent.push_back(1);
    }
    // Those above the address's share are refused at once.
    QVERIFY2(connectionsDownTo(port, FileThread::maxConnections / 2, 30000),
             qPrintable(QStringLiteral("%1 connections held").arg(connectionsOn(port))));
    // Another address is served.
    {
        auto client = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(client);
        QByteArray reply;
        QVERIFY2(uploads(*client, "other.txt", "hello", 30000, &reply), reply.constData());
    }
    // A byte every two seconds: each is closed by its frame's time before
    // its size field is complete.
    QElapsedTimer timer, tick;
    timer.start();
    tick.start();
    int open = 0, longest = 1;
    do {
        QTest::qWait(50);
        const bool due = tick.elapsed() >= 2000;
        if (due)
            tick.restart();
        open = 0;
        for (size_t i = 0; i < held.size(); ++i) {
            QTcpSocket &socket = *held[i];
            socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState)
                continue;
            ++open;
            if (due) {
                socket.write(QByteArray(1, '\0'));
                ++sent[i];
                longest = qMax(longest, sent[i]);
            }
        }
    } while (open > 0 && longest < fileServerFrame::sizeFieldLength - 1 && timer.elapsed() < 90000);
    qInfo("%d of %d slow peers still open after %lld ms, longest sent %d bytes", open, int(held.size()),
          timer.elapsed(), longest);
    QCOMPARE(open, 0);
    held.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// A frame holds budget only while it arrives at the minimum rate, and its
// deadline follows its size: drips are cut, a large slow upload is stored.
void tst_Hostile::fileServerSlowFrames()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int rateWindowMs = 1000;
    {
        HostProcess host(app.path(), true,
                         {QStringLiteral("--file-timeouts"),
                          QStringLiteral("%1,%2,%3").arg(30000).arg(120000).arg(rateWindowMs)});
        const quint16 port = host.filePort();
        QVERIFY2(port != 0, host.output.constData());
        // Three frames that together take the whole budget, their JSON begun,
        // then a byte every 200 ms.
        const qint64 share = FileThread::maxBufferedBytes / 3 - fileServerFrame::prefixLength;
        std::vector<std::unique_ptr<QTcpSocket>> drips;
        for (int i = 0; i < 3; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(5000));
            socket->write(sizeField(share) + frameHeader(quint32(share)) + "{\"code\":\"3\",");
            QVERIFY(socket->waitForBytesWritten(5000));
            drips.push_back(std::move(socket));
        }
        {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(probe.waitForConnected(5000));
            probe.write(Wire::fileFrame(fileJson("2", "1")));
            QVERIFY(Wire::readFileFrame(probe, 30000).contains("\"code\":\"2\""));
        }
        auto client = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(client);
        const QByteArray content = QByteArray(1024 * 1024, 'h');
        client->write(Wire::fileFrame(fileJson("3", "honest.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2")));
        QElapsedTimer timer, tick;
        timer.start();
        tick.start();
        QByteArray buffer, reply;
        bool bad = false;
        while (!Wire::takeFileFrame(buffer, &reply, &bad) && !bad && timer.elapsed() < 60000
               && client->state() == QAbstractSocket::ConnectedState) {
            client->waitForReadyRead(50);
            buffer += client->readAll();
            if (tick.elapsed() >= 200) {
                tick.restart();
                for (auto &socket : drips) {
                    if (socket->state() == QAbstractSocket::ConnectedState) {
                        socket->write(" ");
                        socket->flush();
                    }
                }
            }
        }
        qInfo("an honest 1 MiB upload beside three dripping frames answered after %lld ms", timer.elapsed());
        QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.left(300).constData());
        QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.bin")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
        for (auto &socket : drips) {
            const QByteArray refusal = Wire::readFileFrame(*socket, 30000);
            QVERIFY2(refusal.contains("a second"), refusal.constData());
        }
        QVERIFY(host.stop());
    }
    {
        // The largest upload, sent at a steady rate for longer than the base
        // frame time: its deadline follows its size.
        constexpr int frameMs = 2000;
        HostProcess host(app.path(), true,
                         {QStringLiteral("--file-timeouts"),
                          QStringLiteral("%1,%2,%3").arg(30000).arg(frameMs).arg(rateWindowMs)});
        const quint16 port = host.filePort();
        QVERIFY2(port != 0, host.output.constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        const QByteArray content(int(fileServerFrame::maxUploadSize), 's');
        const QByteArray frame =
            Wire::fileFrame(fileJson("3", "slow.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "3"));
        constexpr qint64 bytesPerMs = 4000;   // 32 Mbit/s: 16 times slower than the rest of this test
        QElapsedTimer timer;
        timer.start();
        qint64 sent = 0;
        while (sent < frame.size() && timer.elapsed() < 120000 && client.state() == QAbstractSocket::ConnectedState) {
            const qint64 due = qMin<qint64>(frame.size(), timer.elapsed() * bytesPerMs);
            if (due > sent && client.bytesToWrite() < 1024 * 1024) {
                client.write(frame.mid(int(sent), int(due - sent)));
                sent = due;
            }
            QTest::qWait(10);
        }
        const qint64 sendMs = timer.elapsed();
        const QByteArray reply = Wire::readFileFrame(client, 60000);
        qInfo("%d bytes sent in %lld ms", frame.size(), sendMs);
        QVERIFY(sendMs > frameMs);
        QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.left(300).constData());
        QCOMPARE(QFileInfo(app.filePath(QStringLiteral("Project/Open/_files/1/3/slow.bin"))).size(),
                 fileServerFrame::maxUploadSize);
        QVERIFY(host.stop());
    }
}

// Downloads, exists and delete requests for files that do not exist answer
// and create nothing.
void tst_Hostile::fileServerDownloadCreatesNothing()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString files = app.filePath(QStringLiteral("Project/Open/_files"));
    QDir(files).removeRecursively();
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    const struct {
        QByteArray json;
        QByteArray answer;
    } cases[] = {
        {fileJson("1", "none.bin", ",\"th\":\"0\"", "777", "888"), "\"error\":\"-1\""},
        {fileJson("1", "none.png", ",\"th\":\"1\"", "778", "889"), "\"error\":\"-1\""},
        {fileJson("2", "779/890/none.bin"), "\"exist\":\"\""},
        {fileJson("4", "none.bin", QByteArray(), "780", "891"), "\"error\":\"-1\""},
    };
    for (int round = 0; round < 50; ++round) {
        for (const auto &c : cases) {
            client.write(Wire::fileFrame(c.json));
            const QByteArray reply = Wire::readFileFrame(client, 30000);
            QVERIFY2(reply.contains(c.answer), reply.constData());
        }
    }
    QVERIFY2(!QFileInfo::exists(files), "a request without an upload created the attachment folder");
    // With the folder there, still nothing below it.
    QVERIFY(QDir().mkpath(files));
    for (const auto &c : cases) {
        client.write(Wire::fileFrame(c.json));
        QVERIFY(Wire::readFileFrame(client, 30000).contains(c.answer));
    }
    QCOMPARE(QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(host.stop());
}

// One peer, or two hundred, cannot push another peer's lines out of a text
// log: old generations are kept, lines of client text are cut, and one
// address gets a bounded number of lines a minute.
void tst_Hostile::textLogsKeepOtherPeersLines()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    {
        QFile log(app.filePath(FileThread::logName() + QStringLiteral(".log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.01 00:00:00:000  an earlier line\r\n");
    }
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    // Two hundred addresses, fifty connected at a time, each refused again
    // and again for twelve seconds.
    const QByteArray refused = Wire::fileFrame(
        "{\"code\":\"2\",\"db\":\"" + QByteArray(2000, 'q') + "\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}");
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while (timer.elapsed() < 12000) {
        for (int group = 0; group < 4; ++group) {
            // The host has let the group before go: none is refused as busy.
            QVERIFY(connectionsDownTo(files, 0, 30000));
            std::vector<std::unique_ptr<QTcpSocket>> peers;
            for (int i = 0; i < 50; ++i) {
                auto socket = connectFrom(QStringLiteral("127.0.1.%1").arg(group * 50 + i + 1), files);
                QVERIFY(socket);
                socket->write(refused);
                peers.push_back(std::move(socket));
            }
            for (auto &socket : peers)
                QVERIFY(Wire::readFileFrame(*socket, 30000).contains("\"code\":\"2\""));
        }
        ++rounds;
    }
    qInfo("%d rounds of 200 addresses refused in %lld ms", rounds, timer.elapsed());

    // On the project: another address leaves a line, then one address sends
    // forty thousand frames before its login.
    const auto sendThenLogin = [&](const QString &address, int frames) {
        auto socket = connectFrom(address, port);
        if (!socket)
            return false;
        Wire::Header header;
        header.number = 1;
        header.code = 5;
        const QByteArray frame = Wire::tcpFrame(header, QByteArray("x"));
        QByteArray bytes;
        for (int i = 0; i < frames; ++i)
            bytes += frame;
        header.code = 2;
        bytes += Wire::tcpFrame(header, openLogin);
        socket->write(bytes);
        QByteArray buffer;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 30000 && socket->state() == QAbstractSocket::ConnectedState) {
            socket->waitForReadyRead(50);
            buffer += socket->readAll();
            QList<Wire::Frame> replies;
            Wire::takeTcpFrames(buffer, &replies);
            for (const Wire::Frame &reply : qAsConst(replies)) {
                if (reply.header.code == 2)
                    return true;
            }
        }
        return false;
    };
    QVERIFY(sendThenLogin(QStringLiteral("127.0.0.2"), 1));
    for (int i = 0; i < 8; ++i)
        QVERIFY(sendThenLogin(QStringLiteral("127.0.0.1"), 5000));
    QVERIFY(host.stop());

    QVERIFY2(allTextLogs(app.path(), FileThread::logName()).contains(QStringLiteral("an earlier line")),
             "the file server's earlier line was pushed out");
    const QString project = allTextLogs(app.path(), QStringLiteral("Open"));
    if (!project.contains(QStringLiteral("127.0.0.2|"))) {
        qInfo("%s", qPrintable(project.left(3000)));
        QFAIL("the other peer's line was pushed out");
    }
    QVERIFY2(project.contains(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1.*left out"))),
             "no line tells that lines of the flooding address were left out");
    const int kept = project.count(QStringLiteral("127.0.0.1|"));
    qInfo("project log: %d lines of the flooding address kept, %lld bytes in all generations", kept,
          qint64(project.toUtf8().size()));
}

// A project whose settings cannot be read is listed with its load error.
void tst_Hostile::unreadableProjectSettings()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    // The lines below are matched in English.
    QSettings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat).setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    // Demo: the settings are a folder; Open: they are malformed.
    const QString demoIni = app.filePath(QStringLiteral("Project/Demo/Kivo6_1.ini"));
    QVERIFY(QFile::remove(demoIni));
    QVERIFY(QDir().mkpath(demoIni));
    {
        QFile ini(app.filePath(QStringLiteral("Project/Open/Kivo6_1.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Properties\r\nType=2\r\n");
    }
    HostProcess host(app.path());
    QVERIFY2(host.waitFor(QStringLiteral("(ready)")) == QStringLiteral("ready"), host.output.constData());
    const QString out = QString::fromUtf8(host.output);
    for (const QString &name : {QStringLiteral("Demo"), QStringLiteral("Open")}) {
        QVERIFY2(out.contains(QStringLiteral("loaded %1 0").arg(name)), qPrintable(out));
        QVERIFY2(QRegularExpression(QStringLiteral("monitor %1 [0-9: -]+ Cannot read the project settings Kivo6_1.ini: ")
                                        .arg(name))
                     .match(out)
                     .hasMatch(),
                 qPrintable(out));
    }
    QVERIFY(out.contains(QStringLiteral("is malformed")));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}


// A logged-in peer that writes many requests in one go waits behind the
// others after each of them: another client's login and request are
// answered while most of the pipelined requests still wait.
void tst_Hostile::pipelinedRequestsTakeTurns()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    {
        // Every request takes a while, so that a burst holds the thread long.
        QSettings ini(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("delay"), 100);
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    constexpr int burst = 100;
    constexpr qint8 ack = 110;
    QTcpSocket attacker;
    QVERIFY(loginTcp(attacker, port));
    QByteArray requests;
    for (int i = 0; i < burst; ++i) {
        Wire::Header header;
        header.number = quint8(i % 250 + 1);
        header.code = 22;   // an unlock of nothing: no reply but the acknowledgement
        requests += Wire::tcpFrame(header, QByteArrayLiteral("1||;1"));
    }
    attacker.write(requests);
    QVERIFY(attacker.waitForBytesWritten(10000));
    QByteArray attackerBuffer;
    QList<Wire::Frame> attackerFrames;
    QElapsedTimer timer;
    timer.start();
    while (countCode(attackerFrames, ack) == 0 && timer.elapsed() < 60000)
        takeFrames(attacker, attackerBuffer, &attackerFrames, 50);
    QVERIFY2(countCode(attackerFrames, ack) > 0, "the burst was not served");

    // Another client logs in and sends one request meanwhile.
    QTcpSocket honest;
    honest.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(honest.waitForConnected(10000));
    Wire::Header login;
    login.number = 1;
    login.code = 2;
    honest.write(Wire::tcpFrame(login, openLogin));
    QByteArray honestBuffer;
    QList<Wire::Frame> honestFrames;
    bool requested = false;
    int servedBefore = -1;
    timer.restart();
    while (timer.elapsed() < 120000 && honest.state() == QAbstractSocket::ConnectedState) {
        takeFrames(honest, honestBuffer, &honestFrames, 20);
        takeFrames(attacker, attackerBuffer, &attackerFrames);
        if (!requested && countCode(honestFrames, 2) > 0) {
            Wire::Header request;
            request.number = 2;
            request.code = 22;
            honest.write(Wire::tcpFrame(request, QByteArrayLiteral("1||;1")));
            requested = true;
        }
        if (requested && countCode(honestFrames, ack) > 0) {
            servedBefore = countCode(attackerFrames, ack);
            break;
        }
    }
    qInfo("pipelined requests served before another client's login and request: %d of %d", servedBefore, burst);
    QVERIFY2(servedBefore >= 0, "the other client was not answered");
    QVERIFY2(servedBefore < burst / 2, qPrintable(QStringLiteral("%1 of %2 pipelined requests ran first")
                                                      .arg(servedBefore).arg(burst)));
    // Nothing of the burst is lost: every request is still acknowledged.
    timer.restart();
    while (countCode(attackerFrames, ack) < burst && timer.elapsed() < 120000
           && attacker.state() == QAbstractSocket::ConnectedState)
        takeFrames(attacker, attackerBuffer, &attackerFrames, 50);
    QCOMPARE(countCode(attackerFrames, ack), burst);
    QVERIFY(host.stop());
}

// A logged-in peer that sends requests and reads none of the replies: the
// host stops reading it once its replies wait, so that they cannot pile up,
// and serves the others meanwhile.
void tst_Hostile::unreadRepliesStopReading()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // A resource of 256 KiB that does not compress: each small request for
    // it is answered by a reply of that size.
    QByteArray noise(256 * 1024, '\0');
    for (int i = 0; i < noise.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), noise.data() + i);
    {
        QFile resource(app.filePath(QStringLiteral("Project/Open/_resource/noise.bin")));
        QVERIFY(resource.open(QIODevice::WriteOnly) && resource.write(noise) == noise.size());
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    QTcpSocket attacker;
    QVERIFY(loginTcp(attacker, port));
    // From here on it reads nothing: its buffers fill and stay full.
    attacker.setReadBufferSize(4096);
    attacker.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    Wire::Header header;
    header.number = 0;
    header.code = 44;
    const QByteArray frame = Wire::tcpFrame(header, QByteArrayLiteral("noise.bin"));
    constexpr int frames = 400;   // 100 MiB of replies if all were queued
    int written = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 lastToWrite = -1;
    // Until everything went or the host stopped taking bytes for a while.
    while (attacker.state() == QAbstractSocket::ConnectedState && sinceProgress.elapsed() < 3000) {
        if (written < frames && attacker.bytesToWrite() < 4 * frame.size()) {
            attacker.write(frame);
            ++written;
        }
        attacker.waitForBytesWritten(10);
        const qint64 toWrite = attacker.bytesToWrite();
        if (toWrite != lastToWrite || (written < frames && toWrite < 4 * frame.size())) {
            lastToWrite = toWrite;
            sinceProgress.restart();
        }
        if (written == frames && toWrite == 0)
            break;
    }
    const qint64 delivered = qint64(written) * frame.size() - attacker.bytesToWrite();
    qInfo("the unread peer got %lld of %lld bytes of requests in", delivered, qint64(frames) * frame.size());

    // Another client is served while the peer still holds its connection.
    QVERIFY(servesLogin(port));
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 48 * 1024;
    printMemory("replies never read (TCP)", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(attacker.state() == QAbstractSocket::ConnectedState);
    attacker.abort();
    QVERIFY(host.stop());
}

// One address re-opens silent connections as fast as it can: the others'
// logins still get in during the bursts and at once after them.
void tst_Hostile::loginRoomChurn()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    constexpr int rounds = 2;
    constexpr int perRound = 6000;
    constexpr int wave = 600;
    int opened = 0, loginsDuring = 0, triesDuring = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int done = 0; done < perRound; done += wave) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < wave; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
                    continue;
                socket->connectToHost(QHostAddress::LocalHost, port);
                sockets.push_back(std::move(socket));
            }
            // Held until the host has them, then dropped: the room fills and churns.
            QElapsedTimer held;
            held.start();
            for (bool all = false; !all && held.elapsed() < 2000;) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                all = true;
                for (const auto &socket : sockets)
                    all = all && socket->state() != QAbstractSocket::ConnectingState;
            }
            opened += int(sockets.size());
            for (auto &socket : sockets)
                socket->abort();
            // Now and then another address logs in during the churn.
            if (done % (wave * 5) == 0) {
                ++triesDuring;
                loginsDuring += servesLogin(port) ? 1 : 0;
            }
        }
        // At once after the burst.
        QVERIFY2(servesLogin(port), qPrintable(QStringLiteral("no login after burst %1").arg(round + 1)));
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 64 * 1024;
    printMemory("login room churn", host, grown, bound);
    qInfo("%d connections opened from one address; %d of %d logins from another got in during the bursts",
          opened, loginsDuring, triesDuring);
    QCOMPARE(loginsDuring, triesDuring);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("refused at their accept")));
}

// After login a payload inflates no further than a request can need: a
// small frame of zeros that would inflate far past the largest upload is
// dropped with a text-log line, and the connection goes on.
void tst_Hostile::inflatedPayloadAfterLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    QTcpSocket socket;
    QVERIFY(loginTcp(socket, port));
    Wire::Header header;
    header.code = 112;
    const QByteArray zeros(LanExchange::maxRequestPayloadSize + 8 * 1024 * 1024, '\0');
    const QByteArray bomb = Wire::tcpFrame(header, zeros);
    qInfo("a frame of %d bytes that inflates to %d", int(bomb.size()), int(zeros.size()));
    // Then a request that is answered: a resource of the demo.
    Wire::Header resource;
    resource.code = 44;
    socket.write(bomb + Wire::tcpFrame(resource, QByteArrayLiteral("~logo.png")));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && socket.state() == QAbstractSocket::ConnectedState && countCode(frames, 44) == 0)
        takeFrames(socket, buffer, &frames, 50);
    QCOMPARE(countCode(frames, 44), 1);
    // The dropped frame was never acknowledged, the request was.
    QCOMPARE(countCode(frames, 110), 1);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 2 * LanExchange::maxRequestPayloadSize / 1024 + 32 * 1024;
    printMemory("a payload that inflates past a request", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("(code 112)")));
}

// The same over DTLS: a client that asks for much more than its datagrams
// can carry away has no more replies queued past its share, and another
// client is served meanwhile.
void tst_Hostile::unreadRepliesDtls()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = pskText(app.path());
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    ClientSession attacker(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QString error;
    QVERIFY2(attacker.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(attacker.login(openLogin, 1, &reply, TestWaits::answerMs));
    const qint64 peakBefore = host.peakKb();
    // Keep-alives come back with their own payload, paced at a datagram a
    // millisecond: 100 of 256 KiB are 25 seconds of replies.
    QByteArray payload(256 * 1024, '\0');
    for (int i = 0; i < payload.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), payload.data() + i);
    Wire::Header header;
    header.code = 112;
    header.clientId = attacker.clientId();
    for (int i = 0; i < 100; ++i)
        QVERIFY(attacker.send(header, payload));
    // Another client logs in and is answered while those replies would run.
    ClientSession other(ClientSession::Dtls, QHostAddress::LocalHost, port, QByteArray::fromHex(psk));
    QVERIFY2(other.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(other.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 10 * 1024;
    printMemory("replies never read (DTLS)", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
}

namespace {

// One address's wrong logins, one after another on one connection, each
// under a new long name; counts the answers.
struct NameGuesser {
    QTcpSocket socket;
    QByteArray buffer;
    QString prefix;
    int sent = 0;
    int answered = 0;
    void sendNext()
    {
        const QString name = QStringLiteral("%1-%2-").arg(prefix).arg(sent) + QString(59990, QLatin1Char('x'));
        socket.write(Wire::tcpFrame(wireHeader(2, quint8(++sent), 0),
                                    ClientSession::loginJson(name, QStringLiteral("p"), QStringLiteral("6.1"))));
    }
};

} // namespace

// Wrong logins under ever new 60 000-character names from 130 addresses:
// the login guard keeps no name text, so the host's memory stays flat, and
// the right password from another address is answered at once after it.
void tst_Hostile::freshLoginNamesKeepGuardBounded()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int addresses = 130;
    std::vector<std::unique_ptr<NameGuesser>> guessers;
    for (int i = 0; i < addresses; ++i) {
        auto g = std::make_unique<NameGuesser>();
        const QString address = QStringLiteral("127.0.0.%1").arg(2 + i);
        g->prefix = address;
        if (!g->socket.bind(QHostAddress(address), 0))
            continue;
        NameGuesser *raw = g.get();
        QObject::connect(&g->socket, &QTcpSocket::connected, [raw] { raw->sendNext(); });
        QObject::connect(&g->socket, &QTcpSocket::readyRead, [raw] {
            raw->buffer += raw->socket.readAll();
            QList<Wire::Frame> frames;
            Wire::takeTcpFrames(raw->buffer, &frames);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code < 0) {
                    ++raw->answered;
                    raw->sendNext();
                }
            }
        });
        // Closed (its time out while the host was busy): it comes back, as a guesser would.
        const quint16 port = demo.tcpPort();
        QObject::connect(&g->socket, &QTcpSocket::disconnected, [raw, port] {
            raw->buffer.clear();
            QTimer::singleShot(100, &raw->socket, [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
        });
        g->socket.connectToHost(QHostAddress::LocalHost, port);
        guessers.push_back(std::move(g));
    }
    QCOMPARE(int(guessers.size()), addresses);
    // At least 25 s of guessing, and on until every address has used its free
    // failures: a busy machine answers fewer guesses in the same time.
    const auto answeredSoFar = [&guessers] {
        int n = 0;
        for (const auto &g : guessers)
            n += g->answered;
        return n;
    };
    const int wanted = addresses * LoginGuard::freeFailures;
    QElapsedTimer timer;
    timer.start();
    while ((timer.elapsed() < 25000 || answeredSoFar() < wanted) && timer.elapsed() < 25000 + TestWaits::answerMs)
        QTest::qWait(50);
    const int answered = answeredSoFar();
    const qint64 grown = demo.host->peakKb() - peakBefore;
    for (const auto &g : guessers)
        QObject::disconnect(&g->socket, &QTcpSocket::disconnected, nullptr, nullptr);
    guessers.clear();
    QTcpSocket honest;
    QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
    honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort());
    QVERIFY(honest.waitForConnected(5000));
    honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer answer;
    answer.start();
    while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
        takeFrames(honest, buffer, &frames, 20);
    QVERIFY2(!frames.isEmpty(), "the right password got no answer");
    QCOMPARE(int(frames.first().header.code), 2);
    const qint64 bound = 48 * 1024;
    printMemory("fresh login names", *demo.host, grown, bound);
    qInfo("%d wrong logins with new 60 000-character names answered from %d addresses in %lld s", answered, addresses,
          timer.elapsed() / 1000);
    QVERIFY2(answered >= addresses * LoginGuard::freeFailures, "the wrong logins were not answered");
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

void tst_Hostile::guardEntriesSharedByProjects_data()
{
    QTest::addColumn<int>("hostEntries");
    QTest::newRow("the host's ceiling") << 0;
    // Below what the guessers leave, so that every project passes its fair part.
    QTest::newRow("ceiling lowered") << 960;
}

// Wrong logins under ever new 60 000-character names to three projects with
// users at once: the guard's entries and the rooms are bounded for the whole
// host, so it holds what a few projects' ceilings allow, and the right
// password from another address is answered at once in each project.
void tst_Hostile::guardEntriesSharedByProjects()
{
    QFETCH(int, hostEntries);
    constexpr int projects = 3;
    DockedDemo demo(projects);
    if (hostEntries > 0)
        demo.hostArgs = QStringList{QStringLiteral("--host-guard-entries"), QString::number(hostEntries)};
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int perProject = 80;
    std::vector<std::unique_ptr<NameGuesser>> guessers;
    for (int p = 0; p < projects; ++p) {
        const quint16 port = demo.tcpPort(p);
        for (int i = 0; i < perProject; ++i) {
            auto g = std::make_unique<NameGuesser>();
            const QString address = QStringLiteral("127.0.0.%1").arg(2 + p * perProject + i);
            g->prefix = address;
            if (!g->socket.bind(QHostAddress(address), 0))
                continue;
            NameGuesser *raw = g.get();
            QObject::connect(&g->socket, &QTcpSocket::connected, [raw] { raw->sendNext(); });
            QObject::connect(&g->socket, &QTcpSocket::readyRead, [raw] {
                raw->buffer += raw->socket.readAll();
                QList<Wire::Frame> frames;
                Wire::takeTcpFrames(raw->buffer, &frames);
                for (const Wire::Frame &frame : qAsConst(frames)) {
                    if (frame.header.code < 0) {
                        ++raw->answered;
                        raw->sendNext();
                    }
                }
            });
            QObject::connect(&g->socket, &QTcpSocket::disconnected, [raw, port] {
                raw->buffer.clear();
                QTimer::singleShot(100, &raw->socket,
                                   [raw, port] { raw->socket.connectToHost(QHostAddress::LocalHost, port); });
            });
            g->socket.connectToHost(QHostAddress::LocalHost, port);
            guessers.push_back(std::move(g));
        }
    }
    QCOMPARE(int(guessers.size()), projects * perProject);
    const auto answeredSoFar = [&guessers] {
        int n = 0;
        for (const auto &g : guessers)
            n += g->answered;
        return n;
    };
    // At least 25 s of guessing, and on until every address has used its
    // free failures.
    const int wanted = projects * perProject * LoginGuard::freeFailures;
    QElapsedTimer timer;
    timer.start();
    while ((timer.elapsed() < 25000 || answeredSoFar() < wanted) && timer.elapsed() < 25000 + TestWaits::answerMs)
        QTest::qWait(50);
    // While they still guess, each project answers the right password at once.
    qint64 slowest = 0;
    for (int p = 0; p < projects; ++p) {
        QTcpSocket honest;
        QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
        honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort(p));
        QVERIFY(honest.waitForConnected(5000));
        QElapsedTimer answer;
        answer.start();
        honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
        QByteArray buffer;
        QList<Wire::Frame> frames;
        while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
            takeFrames(honest, buffer, &frames, 20);
        QVERIFY2(!frames.isEmpty(), "the right password got no answer");
        QCOMPARE(int(frames.first().header.code), 2);
        slowest = qMax(slowest, answer.elapsed());
    }
    const int answered = answeredSoFar();
    const qint64 grown = demo.host->peakKb() - peakBefore;
    for (const auto &g : guessers)
        QObject::disconnect(&g->socket, &QTcpSocket::disconnected, nullptr, nullptr);
    guessers.clear();
    const qint64 bound = 200 * 1024;
    printMemory("fresh login names to three projects", *demo.host, grown, bound);
    qInfo("%d wrong logins with new 60 000-character names answered from %d addresses in %lld s; the right password "
          "answered after %lld ms at most",
          answered, projects * perProject, timer.elapsed() / 1000, slowest);
    QVERIFY2(answered >= wanted, "the wrong logins were not answered");
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// Wrong relayed logins go through the login guard as LAN logins do, keyed
// by the relayed client's number and name: of a burst of 40, the free ones
// and the first delayed one are answered, the rest dropped while that answer
// waits (the client sends again); the right password under another number
// is answered at once.
void tst_Hostile::relayedGuesserBraked()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const auto answersTo = [&relay](int client, int from) {
        int n = 0;
        for (int i = from; i < relay.size(); ++i) {
            const QJsonObject e = relay.events().at(i);
            n += e.value("event") == "toClient" && e.value("client") == client ? 1 : 0;
        }
        return n;
    };
    const int from = relay.size();
    relay.command(QStringLiteral("burst 40 9 2 1 ")
                  + QString::fromUtf8(ClientSession::loginJson("admin", "guess", "6.1")));
    // Once the right password under number 10 is answered, the burst before it has been handled.
    relay.command(QStringLiteral("client 10 2 1 ") + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
    const QJsonObject reply = relay.waitFor(
        [](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == 10; }, 30000, from);
    QVERIFY2(!reply.isEmpty(), "the right password got no answer");
    QCOMPARE(reply.value("code").toInt(), 2);
    // The first delayed answer comes after its wait; nothing more comes after it.
    QVERIFY(QTest::qWaitFor([&] { return answersTo(9, from) >= LoginGuard::freeFailures + 1; }, 30000));
    QTest::qWait(LoginGuard::firstDelayMs * 2);
    const int answered = answersTo(9, from);
    qInfo("%d of 40 wrong relayed logins in one burst answered", answered);
    QVERIFY2(answered <= LoginGuard::freeFailures + 1, qPrintable(QString::number(answered)));
    QVERIFY(demo.host->stop());
    relay.stop();
}

// A relayed packet is judged by its sender and code before it is inflated:
// one of a client that never logged in is dropped unread, one of a client
// logged in meets the LAN request bound, so one packet of about 250 KB that
// inflates to 250 MB costs the host next to nothing either way.
void tst_Hostile::relayedPacketsJudgedFirst()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const qint64 peakBefore = demo.host->peakKb();
    const auto loginOf = [&relay](int client) {
        const int from = relay.size();
        relay.command(QStringLiteral("client %1 2 1 ").arg(client)
                      + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
        return relay.waitFor([client](const QJsonObject &e) {
            return e.value("event") == "toClient" && e.value("client") == client;
        }, 60000, from).value("code").toInt();
    };
    constexpr int bombBytes = 250 * 1000 * 1000;
    // A client the host does not know; a login answered after it shows it was handled.
    relay.command(QStringLiteral("zeros 77 19 1 %1").arg(bombBytes));
    QCOMPARE(loginOf(10), 2);
    const qint64 grownUnknown = demo.host->peakKb() - peakBefore;
    // The same from the client logged in just now.
    relay.command(QStringLiteral("zeros 10 19 2 %1").arg(bombBytes));
    QCOMPARE(loginOf(11), 2);
    const qint64 grown = demo.host->peakKb() - peakBefore;
    printMemory("one relayed packet that inflates to 250 MB, unknown client", *demo.host, grownUnknown, 32 * 1024);
    const qint64 bound = LanExchange::maxRequestPayloadSize / 1024 + 32 * 1024;
    printMemory("the same from a client logged in", *demo.host, grown, bound);
    QVERIFY2(grownUnknown < 32 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grownUnknown)));
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    const QString log = textLog(demo.appDir(), QStringLiteral("Demo"));
    QVERIFY(log.contains(QStringLiteral("the client is not logged in")));
    QVERIFY(log.contains(QStringLiteral("does not inflate within %1 bytes").arg(LanExchange::maxRequestPayloadSize)));
    QVERIFY(demo.host->alive());
    QVERIFY(demo.host->stop());
    relay.stop();
}

// Peers that finish the handshake and never log in, from many addresses:
// the host keeps a bounded number of them, each for its login time, serves
// logins meanwhile, and a client that reuses its source port gets a new
// association instead of meeting its old one.
void tst_Hostile::dtlsAssociationsWithoutLogin()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    QString error;
    ClientSession::Packet reply;

    // A source port reused after a client left without a goodbye.
    quint16 reused = 0;
    {
        ClientSession first(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        first.bindAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        QVERIFY2(first.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        reused = first.localPort();
        first.abandon();
    }
    {
        ClientSession again(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        again.bindAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        again.bindPort = reused;
        QVERIFY2(again.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(again.login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }

    // Three times the ceiling, from 12 addresses, each within its share.
    constexpr int addresses = 12;
    const int perAddress = 3 * DtlsServer::maxAssociations / addresses;
    QVERIFY(perAddress <= DtlsServer::maxAssociationsPerAddress);
    int opened = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < addresses * perAddress && timer.elapsed() < 240000; ++i) {
        ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(30 + i % addresses));
        if (peer.open(TestWaits::sessionOpenMs, &error))
            ++opened;
        peer.abandon();
    }
    qInfo("%d of %d associations opened without a login in %lld ms", opened, addresses * perAddress,
          timer.elapsed());
    QCOMPARE(opened, addresses * perAddress);
    // Another address logs in at once.
    {
        ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.21"));
        QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 120 * 1024;
    printMemory("associations without a login", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    // Those left go at their login time.
    const QString dropped = QStringLiteral("DTLS associations not logged in within");
    QTRY_VERIFY_WITH_TIMEOUT(textLog(app.path(), QStringLiteral("Open")).contains(dropped),
                             3 * DtlsServer::loginTimeLimitMs);
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Before its login a DTLS peer may send only a login: anything else is
// dropped before it is inflated and charged to its address, so a flood of
// datagrams that inflate to 1 MB each costs the host what a flood of tiny
// ones does, and a fresh login and a logged-in client are answered meanwhile.
void tst_Hostile::dtlsStrangersJudgedFirst()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    QString error;
    ClientSession::Packet reply;
    ClientSession resident(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    resident.bindAddress = QHostAddress(QStringLiteral("127.0.0.40"));
    QVERIFY2(resident.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(resident.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    quint8 residentNumber = 2;
    int freshAddress = 45;

    // 8 associations on 4 addresses, each sending one-datagram packets of
    // code 19 under client 0, 1 000 a second in all; the host's processor
    // time from the flood's start until a fresh login after it is answered.
    constexpr int associations = 8;
    constexpr int perAssociation = 1000;
    const auto flood = [&](int payloadBytes, QList<qint64> *honestMs) {
        const qint64 before = cpuMs(host);
        std::atomic<int> opened{0}, sent{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < associations; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
                peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(41 + i % 4));
                QString why;
                if (!peer.open(TestWaits::sessionOpenMs, &why))
                    return;
                ++opened;
                Wire::Header header;
                header.code = 19;
                header.number = 1;
                const QByteArray datagram = Wire::datagrams(header, QByteArray(payloadBytes, '\0'), 1000, 16, 100).first();
                for (int n = 0; n < perAssociation; ++n) {
                    peer.sendRaw(datagram);
                    sent += 1;
                    QThread::usleep(8000);
                }
                peer.abandon();
            }));
            threads.back()->start();
        }
        // Meanwhile: a fresh login from another address and the resident's small request.
        QTest::qWait(1000);
        QElapsedTimer timer;
        {
            ClientSession fresh(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            fresh.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(freshAddress++));
            timer.start();
            if (fresh.open(TestWaits::sessionOpenMs, &error) && fresh.login(openLogin, 1, &reply, TestWaits::answerMs)
                && reply.header.code == 2)
                honestMs->append(timer.elapsed());
            fresh.close();
        }
        Wire::Header ping;
        ping.code = 112;
        ping.number = ++residentNumber;
        ping.clientId = resident.clientId();
        timer.start();
        if (resident.send(ping, QByteArrayLiteral("ping"))
            && resident.next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &p) { return p.header.code == 112; }))
            honestMs->append(timer.elapsed());
        for (auto &thread : threads)
            thread->wait();
        // A login after the flood: once answered, the host has read what came before it.
        ClientSession after(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        after.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(freshAddress++));
        timer.start();
        if (after.open(TestWaits::sessionOpenMs, &error) && after.login(openLogin, 1, &reply, TestWaits::answerMs))
            honestMs->append(timer.elapsed());
        after.close();
        qInfo("%d associations opened, %d datagrams of %d bytes inflated sent", int(opened), int(sent), payloadBytes);
        return cpuMs(host) - before;
    };
    QList<qint64> smallHonest, bombHonest;
    const qint64 small = flood(10, &smallHonest);
    const qint64 bombs = flood(1000 * 1000, &bombHonest);
    qInfo("host processor time: %lld ms for tiny datagrams, %lld ms for datagrams that inflate to 1 MB", small, bombs);
    const auto times = [](const QList<qint64> &ms) {
        QStringList parts;
        for (const qint64 m : ms)
            parts << QString::number(m);
        return parts.join(QLatin1Char(' '));
    };
    qInfo("honest fresh login, request and login after, in ms: %s beside tiny ones, %s beside 1 MB ones",
          qPrintable(times(smallHonest)), qPrintable(times(bombHonest)));
    QCOMPARE(smallHonest.size(), 3);
    QCOMPARE(bombHonest.size(), 3);
    QVERIFY2(bombs <= 3 * small + 1500, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(bombs).arg(small)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("DTLS peers not logged in dropped unread")));
}

// Associations without a login are bounded for the whole host as well as
// per project: two projects flooded past their own ceilings hold no more
// than the host's together, and each still takes a newcomer and its login.
void tst_Hostile::associationsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    constexpr int hostCeiling = 256;
    HostProcess host(app.path(), true, {QStringLiteral("--host-associations"), QString::number(hostCeiling)});
    const quint16 openPort = host.dtlsPort(QStringLiteral("Open"));
    const quint16 demoPort = host.dtlsPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    QString error;
    // Past each project's own ceiling, from 12 addresses within their shares.
    constexpr int addresses = 12;
    const int perProject = DtlsServer::maxAssociations + 176;
    int opened = 0;
    QElapsedTimer timer;
    timer.start();
    for (const quint16 port : {openPort, demoPort}) {
        for (int i = 0; i < perProject && timer.elapsed() < 240000; ++i) {
            ClientSession peer(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            peer.bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(30 + i % addresses));
            if (peer.open(TestWaits::sessionOpenMs, &error))
                ++opened;
            peer.abandon();
        }
    }
    qInfo("%d of %d associations opened without a login in %lld ms", opened, 2 * perProject, timer.elapsed());
    QCOMPARE(opened, 2 * perProject);
    // A newcomer of either project still gets its association; the open project's logs in.
    for (const quint16 port : {openPort, demoPort}) {
        ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.21"));
        QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        if (port == openPort) {
            ClientSession::Packet reply;
            QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
            QCOMPARE(int(reply.header.code), 2);
        }
    }
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 60 * 1024;
    printMemory("associations of two projects under the host's ceiling", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Projects without users give a session to anyone who asks: the sessions of
// all projects together are bounded, a project beyond its fair part of the
// host's ceiling is refused as when it has no free number, and one at or
// below its part never is.
void tst_Hostile::sessionsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    {
        // "Demo" without its users object: two projects that ask no password.
        QSettings ini(QDir(app.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Properties/UsersObj"), -1);
        ini.remove(QStringLiteral("Properties/UsersObjName"));
        QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    }
    constexpr int hostCeiling = 64;
    constexpr int fairPart = hostCeiling / 2;
    HostProcess host(app.path(), true, {QStringLiteral("--host-sessions"), QString::number(hostCeiling)});
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    std::vector<std::unique_ptr<ClientSession>> open, demo;
    // One login from the address; the session is kept on success.
    const auto logIn = [](quint16 port, const char *from, std::vector<std::unique_ptr<ClientSession>> *into,
                          ClientSession::Packet *reply) {
        auto session = std::make_unique<ClientSession>(ClientSession::Tcp, QHostAddress::LocalHost, port);
        session->bindAddress = QHostAddress(QString::fromLatin1(from));
        QString error;
        if (!session->open(TestWaits::sessionOpenMs, &error)
            || !session->login(openLogin, 1, reply, TestWaits::answerMs))
            return false;
        if (reply->header.code == 2)
            into->push_back(std::move(session));
        return true;
    };
    ClientSession::Packet reply;
    // "Open" beyond its fair part while the host has room.
    constexpr int openHeld = hostCeiling - 4;
    for (int i = 0; i < openHeld; ++i) {
        QVERIFY2(logIn(openPort, "127.0.0.2", &open, &reply), host.output.constData());
        QCOMPARE(int(reply.header.code), 2);
    }
    // "Demo" up to its fair part, past the host's ceiling.
    for (int i = 0; i < fairPart; ++i) {
        QVERIFY(logIn(demoPort, "127.0.0.3", &demo, &reply));
        QCOMPARE(int(reply.header.code), 2);
    }
    // Beyond their parts, both are refused as with no free number.
    for (const quint16 port : {openPort, demoPort}) {
        QVERIFY(logIn(port, "127.0.0.4", port == openPort ? &open : &demo, &reply));
        QCOMPARE(int(reply.header.code), int(Enums::RC_AuthFailed));
        QCOMPARE(reply.payload, QByteArray("No free session: every client number is in use, try again later"));
    }
    QCOMPARE(int(open.size()), openHeld);
    QCOMPARE(int(demo.size()), fairPart);
    const qint64 grown = host.peakKb() - peakBefore;
    qInfo("%d sessions of two projects: host peak +%lld KiB", openHeld + fairPart, grown);
    // Once "Open" gives back, "Demo" gets more again.
    for (int i = 0; i < openHeld / 2; ++i)
        open.pop_back();
    // The host learns of the closed connections as it reads them.
    QElapsedTimer timer;
    timer.start();
    bool again = false;
    while (!again && timer.elapsed() < TestWaits::answerMs) {
        QVERIFY(logIn(demoPort, "127.0.0.4", &demo, &reply));
        again = reply.header.code == 2;
        if (!again)
            QTest::qWait(100);
    }
    QVERIFY2(again, reply.payload.constData());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("sessions of all projects")));
    open.clear();
    demo.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// The rooms of connections waiting for their login are bounded for the
// whole host as well: two projects each filled to their own ceiling hold
// no more than the host's together, and each still serves a login.
void tst_Hostile::loginRoomsSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();
    // Each room to its ceiling from 4 addresses, within their shares and
    // accept bursts, each connection with the start of a login frame.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const quint16 port : {openPort, demoPort}) {
        for (int i = 0; i < TcpServer::maxPendingLogins; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4)), 0))
                continue;
            socket->connectToHost(QHostAddress::LocalHost, port);
            sockets.push_back(std::move(socket));
        }
    }
    QCOMPARE(int(sockets.size()), 2 * TcpServer::maxPendingLogins);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(), [](const auto &s) {
                                 return s->state() != QAbstractSocket::ConnectingState;
                             }),
                             TcpServer::defaultLoginTimeoutMs);
    for (const auto &socket : sockets) {
        socket->write(frameHeader(1000) + "KIV");
        socket->flush();
    }
    const auto held = [&] { return connectionsOn(openPort) + connectionsOn(demoPort); };
    QTRY_VERIFY_WITH_TIMEOUT(held() <= TcpServer::defaultHostPendingLogins, TcpServer::defaultLoginTimeoutMs);
    const int holding = held();
    qInfo("%d connections waiting for their login in the two rooms", holding);
    // Not emptied by their login time: pushed out for the host's ceiling.
    const QString pushedOut = QStringLiteral("the waiting rooms of all projects are full");
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(pushedOut)
            || textLog(app.path(), QStringLiteral("Demo")).contains(pushedOut));
    QVERIFY2(holding > TcpServer::defaultHostPendingLogins / 2, qPrintable(QString::number(holding)));
    QVERIFY(servesLogin(openPort));
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("two projects' login rooms", host, grown, 64 * 1024);
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    QVERIFY(host.stop());
}

// Logins that wait for another answer to their name hold what was read of
// them; the room's byte budget counts it, so that connections guessing one
// long name each cost the host what the budget allows, not a login apiece.
void tst_Hostile::parkedLoginsInRoomBudget()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const qint64 peakBefore = demo.host->peakKb();
    constexpr int addresses = 4;
    constexpr int perAddress = TcpServer::maxPendingLogins / addresses;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int a = 0; a < addresses; ++a) {
        const QString from = QStringLiteral("127.0.0.%1").arg(2 + a);
        const QByteArray login = Wire::tcpFrame(
            wireHeader(2, 1, 0), ClientSession::loginJson(from + QString(60000, QLatin1Char('a')), "guess", "6.1"));
        for (int i = 0; i < perAddress; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(from), 0))
                continue;
            socket->connectToHost(QHostAddress::LocalHost, demo.tcpPort());
            socket->write(login);
            sockets.push_back(std::move(socket));
        }
    }
    QCOMPARE(int(sockets.size()), addresses * perAddress);
    // Once the first answers that waited have come, the logins behind them are read.
    const auto answered = [&] {
        int n = 0;
        for (const auto &socket : sockets)
            n += socket->bytesAvailable() > 0 ? 1 : 0;
        return n;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(answered() >= addresses * (LoginGuard::freeFailures + 1) || !demo.host->alive(),
                              demo.host->output.constData(), TestWaits::answerMs);
    QVERIFY2(demo.host->alive(), demo.host->output.constData());
    QTest::qWait(LoginGuard::firstDelayMs * 4);
    const qint64 grown = demo.host->peakKb() - peakBefore;
    // Another address logs in meanwhile.
    QTcpSocket honest;
    QVERIFY(honest.bind(QHostAddress(QStringLiteral("127.0.0.250")), 0));
    honest.connectToHost(QHostAddress::LocalHost, demo.tcpPort());
    QVERIFY(honest.waitForConnected(5000));
    honest.write(Wire::tcpFrame(wireHeader(2, 1, 0), ClientSession::loginJson("admin", "admin", "6.1")));
    QByteArray buffer;
    QList<Wire::Frame> frames;
    QElapsedTimer answer;
    answer.start();
    while (frames.isEmpty() && answer.elapsed() < TestWaits::answerMs)
        takeFrames(honest, buffer, &frames, 20);
    QVERIFY2(!frames.isEmpty(), "the right password got no answer");
    QCOMPARE(int(frames.first().header.code), 2);
    qInfo("the right password from another address answered in %lld ms", answer.elapsed());
    const qint64 bound = 72 * 1024;
    printMemory("logins of one long name each parked from 4 addresses", *demo.host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    sockets.clear();
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// Every slot of the file server held by a different address, one each, the
// holders dripping and reconnecting when pushed out: a newcomer still gets in,
// pushing out the connection idle longest, and its uploads are stored.
void tst_Hostile::fileServerTiedHolders()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());

    std::vector<std::unique_ptr<QTcpSocket>> held;
    std::vector<QString> from;
    for (int i = 0; i < FileThread::maxConnections; ++i) {
        from.push_back(QStringLiteral("127.0.0.%1").arg(40 + i));
        held.push_back(connectFrom(from.back(), port));
        QVERIFY(held.back());
        held.back()->write(QByteArray(1, '\0'));
        QVERIFY(held.back()->waitForBytesWritten(5000));
    }
    // A connection the host pushed out or refused is read for a while before
    // it goes; a loaded host takes its time over that.
    QVERIFY2(connectionsDownTo(port, FileThread::maxConnections, 60000),
             qPrintable(QStringLiteral("%1 connections on the file server").arg(connectionsOn(port))));
    // The holders drip a byte now and then and come back when closed.
    int reconnects = 0;
    const auto tend = [&] {
        QTest::qWait(100);   // the sockets learn of what came
        for (size_t i = 0; i < held.size(); ++i) {
            QTcpSocket &socket = *held[i];
            socket.readAll();
            if (socket.state() == QAbstractSocket::ConnectedState) {
                socket.write(QByteArray(1, '\0'));
                socket.flush();
            } else if (auto again = connectFrom(from[i], port)) {
                again->write(QByteArray(1, '\0'));
                again->flush();
                held[i] = std::move(again);
                ++reconnects;
            }
        }
    };
    constexpr int rounds = 3;
    int stored = 0;
    for (int round = 0; round < rounds; ++round) {
        tend();
        auto client = connectFrom(QStringLiteral("127.0.0.21"), port);
        QVERIFY(client);
        QByteArray reply;
        if (uploads(*client, "honest" + QByteArray::number(round) + ".bin", QByteArray(1024 * 1024, char('a' + round)),
                    30000, &reply))
            ++stored;
        else
            qInfo("round %d: %s", round, reply.left(200).constData());
    }
    tend();
    qInfo("%d of %d honest uploads stored; the holders reconnected %d times", stored, rounds, reconnects);
    QCOMPARE(stored, rounds);
    QVERIFY(connectionsOn(port) <= FileThread::maxConnections + 2);
    held.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Every slot held by a different address that drips a byte twice a second and
// comes back at once when pushed out, while a client on a link that stalls
// for a second now and then uploads 1 MiB and downloads 16 MiB: a transfer
// that moves is never the one pushed out, so both are served.
void tst_Hostile::fileServerChurnSparesTransfers()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    const QByteArray big(16 * 1024 * 1024 - 1024, 'd');
    {
        auto setup = connectFrom(QStringLiteral("127.0.0.1"), port);
        QVERIFY(setup);
        QByteArray reply;
        QVERIFY2(uploads(*setup, "big.bin", big, 120000, &reply), reply.left(200).constData());
    }

    SlotHolders holders(port, FileThread::maxConnections);
    QTRY_VERIFY_WITH_TIMEOUT(holders.holding == FileThread::maxConnections, 60000);
    QVERIFY2(connectionsDownTo(port, FileThread::maxConnections, 60000),
             qPrintable(QStringLiteral("%1 connections on the file server").arg(connectionsOn(port))));

    // The honest link stalls for longer than the holders wait between drips.
    constexpr int stallMs = 1000;
    auto honest = connectFrom(QStringLiteral("127.0.0.200"), port);
    QVERIFY(honest);
    QElapsedTimer timer;
    timer.start();
    const QByteArray frame =
        Wire::fileFrame(fileJson("3", "paced.bin", ",\"cont64\":\"" + QByteArray(1024 * 1024, 'p').toBase64() + "\"",
                                 "1", "2"));
    for (int at = 0; at < frame.size() && honest->state() == QAbstractSocket::ConnectedState; at += 256 * 1024) {
        honest->write(frame.mid(at, 256 * 1024));
        honest->waitForBytesWritten(5000);
        QThread::msleep(stallMs);
    }
    const QByteArray stored = Wire::readFileFrame(*honest, 30000);
    const qint64 uploadMs = timer.restart();
    QVERIFY2(stored.contains("\"code\":\"1\"") && !stored.contains("error"),
             qPrintable(QStringLiteral("upload answered \"%1\" after %2 ms, the holders reconnected %3 times")
                            .arg(QString::fromUtf8(stored.left(200))).arg(uploadMs).arg(holders.reconnects.load())));
    honest->write(Wire::fileFrame(fileJson("1", "big.bin", ",\"th\":\"0\"", "1", "2")));
    honest->flush();
    QByteArray buffer, json;
    bool bad = false;
    while (!Wire::takeFileFrame(buffer, &json, &bad) && !bad && timer.elapsed() < 120000
           && (honest->state() == QAbstractSocket::ConnectedState || honest->bytesAvailable() > 0)) {
        QThread::msleep(stallMs);
        honest->waitForReadyRead(50);
        buffer += honest->readAll();
    }
    const qint64 downloadMs = timer.elapsed();
    QVERIFY2(json.contains(big.left(3000).toBase64()) && json.size() > big.size(),
             qPrintable(QStringLiteral("download answered \"%1\" after %2 ms, the holders reconnected %3 times")
                            .arg(QString::fromUtf8(json.left(200))).arg(downloadMs).arg(holders.reconnects.load())));
    qInfo("paced upload stored after %lld ms, download whole after %lld ms; the holders reconnected %d times",
          uploadMs, downloadMs, holders.reconnects.load());
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Many connections of one address, each with a few slow requests pipelined:
// they take one turn between them, so another address's request waits for
// about one of theirs, and every one of them is still answered.
void tst_Hostile::turnsPerHolder()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("delay"), 100);
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    constexpr int connections = 20;
    constexpr int each = 5;
    constexpr qint8 ack = 110;
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    std::vector<QByteArray> buffers(connections);
    std::vector<QList<Wire::Frame>> frames(connections);
    for (int i = 0; i < connections; ++i) {
        attackers.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(loginTcp(*attackers.back(), port, "127.0.0.2"));
    }
    QTcpSocket honest;
    QVERIFY(loginTcp(honest, port, "127.0.0.3"));
    for (int i = 0; i < connections; ++i) {
        QByteArray requests;
        for (int n = 0; n < each; ++n) {
            Wire::Header header;
            header.number = quint8(n + 10);
            header.code = 22;   // an unlock of nothing: no reply but the acknowledgement
            requests += Wire::tcpFrame(header, QByteArrayLiteral("1||;1"));
        }
        attackers[i]->write(requests);
        attackers[i]->flush();
    }
    const auto served = [&] {
        int n = 0;
        for (int i = 0; i < connections; ++i) {
            takeFrames(*attackers[i], buffers[i], &frames[i]);
            n += countCode(frames[i], ack);
        }
        return n;
    };
    QElapsedTimer timer;
    timer.start();
    while (served() == 0 && timer.elapsed() < 60000)
        QTest::qWait(20);
    const int before = served();
    QVERIFY2(before > 0, "the attack was not served");
    Wire::Header request;
    request.number = 2;
    request.code = 22;
    honest.write(Wire::tcpFrame(request, QByteArrayLiteral("1||;1")));
    QByteArray honestBuffer;
    QList<Wire::Frame> honestFrames;
    while (countCode(honestFrames, ack) == 0 && timer.elapsed() < 120000
           && honest.state() == QAbstractSocket::ConnectedState) {
        takeFrames(honest, honestBuffer, &honestFrames, 20);
    }
    QVERIFY2(countCode(honestFrames, ack) > 0, "the other address was not answered");
    const int between = served() - before;
    qInfo("requests of the %d connections served while another address's one waited: %d", connections, between);
    QVERIFY2(between <= 3, qPrintable(QStringLiteral("%1 of their requests went first").arg(between)));
    // Nothing is lost: every connection has all of its answers.
    while (served() < connections * each && timer.elapsed() < 120000)
        QTest::qWait(20);
    for (int i = 0; i < connections; ++i)
        QCOMPARE(countCode(frames[i], ack), each);
    QVERIFY(host.stop());
}

// Three addresses each begin a frame that, together, fill the budget of
// unfinished frames, and then send nothing more: once another client's
// upload waits for the budget, the stalled frames lose their share and the
// upload is answered.
void tst_Hostile::stalledFramesLoseTheirShare()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    const quint32 length = quint32(ProjectServing::maxBufferedBytes / 3) - 64 * 1024;
    QVERIFY(length <= LanExchange::maxRequestFrameLength);
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        attackers.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(loginTcp(*attackers.back(), port, from));
        attackers.back()->write(frameHeader(length) + QByteArray("KIV") + QByteArray(512 * 1024, 'x'));
        QVERIFY(attackers.back()->waitForBytesWritten(10000));
    }
    QTcpSocket honest;
    QVERIFY(loginTcp(honest, port, "127.0.0.5"));
    const qint64 uploadMs = megabyteUploadMs(honest, 120000);
    qInfo("the upload beside three stalled frames was answered after %lld ms", uploadMs);
    QVERIFY2(uploadMs >= 0, "the upload waited for the stalled frames");
    int closed = 0;
    for (auto &socket : attackers)
        closed += closedByHost(*socket, 100) ? 1 : 0;
    QVERIFY(closed > 0);
    QVERIFY(host.stop());
    QVERIFY(textLog(app.path(), QStringLiteral("Open")).contains(QStringLiteral("stopped moving")));
}

// DTLS clients whose replies wait unread have their further requests wait for
// their turn. Three of them each leave 16 requests waiting that inflate to
// 8 MB each from a few kilobytes, 400 MB in all: the waiting bytes stay in
// the project's budget, every request is answered or refused with a notice,
// and another address is served meanwhile.
void tst_Hostile::waitingDtlsRequestsInBudget()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    constexpr int clients = 3;
    constexpr int each = ProjectServing::maxWaitingRequests;
    constexpr quint8 firstNumber = 3;
    // Built before the attack: one request's datagrams, stamped with each
    // client's number and packet number as they go. Its payload is not a
    // request, so that each is answered at once when its turn comes.
    const QByteArray inflated(8 * 1024 * 1024, '0');
    const QList<QByteArray> request = Wire::datagrams(wireHeader(4, 0, 0), inflated, 1000, 16, 100);
    qInfo("a request of %d datagrams that inflates to %d bytes", int(request.size()), int(inflated.size()));
    QByteArray echo(6 * 1024 * 1024, '\0');
    for (int i = 0; i < echo.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), echo.data() + i);
    const QList<QByteArray> echoDatagrams = Wire::datagrams(wireHeader(112, 2, 0), echo, 1000, 16, 100);
    QVERIFY2(host.waitServing(), host.output.constData());

    // Sending all this takes over a minute on a loaded machine, and the host
    // counts only whole packets as signs of life: like a client program's
    // keep-alive timer, each session sends one every few seconds, or it
    // would end as silent before its requests had their turn.
    std::vector<std::unique_ptr<ClientSession>> attackers;
    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    QElapsedTimer alive;
    alive.start();
    const auto keepAlive = [&] {
        if (alive.elapsed() < 5000)
            return;
        alive.restart();
        for (auto &attacker : attackers)
            attacker->send(wireHeader(112, 0, attacker->clientId()), QByteArrayLiteral("k"));
        if (honest.clientId() != 0)
            honest.send(wireHeader(112, 0, honest.clientId()), QByteArrayLiteral("k"));
    };
    QString error;
    ClientSession::Packet reply;
    for (int i = 0; i < clients; ++i) {
        auto attacker = std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
        attacker->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i));
        QVERIFY2(attacker->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(attacker->login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
        attackers.push_back(std::move(attacker));
        keepAlive();
    }
    // Another address, served while their requests wait.
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    const qint64 peakBefore = host.peakKb();

    // Every request of theirs is answered, or refused with a notice. Answers
    // are taken as they come: a socket full of the echo drops the rest.
    const auto ownAnswer = [](const ClientSession::Packet &p) {
        return p.header.number >= firstNumber && p.header.number < firstNumber + each
            && (p.header.code == 4 || p.header.code == 3);
    };
    std::vector<QSet<int>> answered(clients);
    int refused = 0;
    QElapsedTimer progress;   // since the last new answer
    progress.start();
    const auto collect = [&] {
        keepAlive();
        for (int i = 0; i < clients; ++i) {
            while (attackers[i]->next(&reply, 1, ownAnswer)) {
                if (answered[i].contains(reply.header.number))
                    continue;
                if (reply.header.code == 3)
                    ++refused;
                answered[i].insert(reply.header.number);
                progress.restart();
            }
        }
    };
    const auto all = [&] {
        for (const QSet<int> &numbers : answered) {
            if (numbers.size() < each)
                return false;
        }
        return true;
    };
    int sent = 0;
    const auto send = [&](ClientSession &attacker, QByteArray datagram, quint8 number) {
        if (++sent % 128 == 0)
            collect();
        else
            keepAlive();
        datagram[3] = char(number);
        datagram[7] = char(attacker.clientId());
        const bool ok = attacker.sendRaw(datagram);
        QThread::usleep(200);
        return ok;
    };
    // Each asks for an echo of seconds of datagrams, which waits in the
    // host's queue, then sends its requests: they wait behind the echo.
    for (auto &attacker : attackers) {
        for (const QByteArray &datagram : echoDatagrams)
            QVERIFY(send(*attacker, datagram, 2));
    }
    for (auto &attacker : attackers) {
        for (int n = 0; n < each; ++n) {
            for (const QByteArray &datagram : request)
                QVERIFY(send(*attacker, datagram, quint8(firstNumber + n)));
        }
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(honest.send(wireHeader(4, 2, honest.clientId()), QByteArrayLiteral("000")));
    bool honestAnswered = false;
    while (!honestAnswered && timer.elapsed() < TestWaits::answerMs) {
        collect();
        honestAnswered = honest.next(&reply, 20, [](const ClientSession::Packet &p) {
            return p.header.number == 2 && p.header.code == 4;
        });
    }
    QVERIFY2(honestAnswered, "the other address was not answered");
    const qint64 honestMs = timer.elapsed();

    // One turn after another: the wait is for the next answer.
    progress.restart();
    while (!all() && progress.elapsed() < TestWaits::answerMs)
        collect();
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    qInfo("another address answered after %lld ms; of %d waiting requests %d refused", honestMs, clients * each,
          refused);
    printMemory("inflated requests waiting (DTLS)", host, grown, bound);
    for (int i = 0; i < clients; ++i)
        QCOMPARE(answered[i].size(), each);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY(host.stop());
}

// Logins that arrive while the project's thread is held by a long request,
// on connections it accepted before, are read when it comes back, before
// their login time is judged: none is closed unread.
void tst_Hostile::loginsWhileThreadBusy()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // A request holds the thread past the login time of 5 s.
    QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("delay"), TcpServer::defaultLoginTimeoutMs + 500);
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    constexpr int peers = 100;
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < peers; ++i) {
        waiting.push_back(connectFrom(QStringLiteral("127.0.0.%1").arg(10 + i % 100), port));
        QVERIFY(waiting.back());
    }
    // The host has accepted them once a login beside them is answered.
    QTcpSocket busy;
    QVERIFY(loginTcp(busy, port, "127.0.0.2"));
    busy.write(Wire::tcpFrame(wireHeader(22, 2, 0), QByteArrayLiteral("1||;1")));
    QVERIFY(busy.waitForBytesWritten(5000));
    QTest::qWait(200);
    for (auto &socket : waiting) {
        socket->write(Wire::tcpFrame(wireHeader(2, 1, 0), openLogin));
        QVERIFY(socket->waitForBytesWritten(5000));
    }
    int answered = 0, closed = 0;
    QElapsedTimer timer;
    timer.start();
    std::vector<QByteArray> buffers(peers);
    std::vector<bool> done(peers, false);
    while (answered + closed < peers && timer.elapsed() < TestWaits::answerMs) {
        for (int i = 0; i < peers; ++i) {
            if (done[i])
                continue;
            QList<Wire::Frame> frames;
            takeFrames(*waiting[i], buffers[i], &frames);
            if (countCode(frames, 2) > 0) {
                done[i] = true;
                ++answered;
            } else if (waiting[i]->state() != QAbstractSocket::ConnectedState) {
                done[i] = true;
                ++closed;
            }
        }
        QTest::qWait(20);
    }
    qInfo("logins sent while the thread was held: %d answered, %d closed", answered, closed);
    QCOMPARE(answered, peers);
    QVERIFY(host.stop());
}

// The replies of one session that reads nothing: many sessions that each ask
// once for a large attachment and read none of it keep the host within its
// budget of queued replies, while another client logs in, asks, uploads and
// downloads the same attachment whole.
void tst_Hostile::unreadAttachmentReplies()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    const QString folder = app.filePath(QStringLiteral("Project/Open/_files/1/1"));
    QVERIFY(QDir().mkpath(folder));
    constexpr int fileSize = 16 * 1024 * 1024;
    QByteArray content(fileSize, '\0');
    for (int i = 0; i < content.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
    {
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(content), qint64(fileSize));
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    Wire::Header download;
    download.number = 7;
    download.code = 46;
    const QByteArray downloadFrame = Wire::tcpFrame(download, fileJson("1", "big.bin", ",\"th\":\"0\""));
    // Sessions of four addresses, each asking once and reading nothing after
    // its login: together several times the budget, each address past its share.
    constexpr int sessions = 24;
    const char *const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    for (int i = 0; i < sessions; ++i) {
        attackers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &socket = *attackers.back();
        QVERIFY(loginTcp(socket, port, addresses[i % 4]));
        socket.setReadBufferSize(4096);
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.readAll();
    }
    for (auto &socket : attackers) {
        socket->write(downloadFrame);
        socket->flush();
    }
    // Each has its reply begun (its read buffer full) or was closed by the host.
    QElapsedTimer timer;
    timer.start();
    int begun = 0;
    while (timer.elapsed() < 600000) {
        begun = 0;
        for (auto &socket : attackers) {
            socket->waitForReadyRead(0);
            if (socket->bytesAvailable() >= 4096 || socket->state() != QAbstractSocket::ConnectedState)
                ++begun;
        }
        if (begun == sessions)
            break;
        QTest::qWait(50);
    }
    qInfo("%d of %d unread downloads begun or closed after %lld ms", begun, sessions, timer.elapsed());
    QCOMPARE(begun, sessions);

    // Another client is served in full meanwhile.
    const auto servesHonest = [&](const char *when) {
        QElapsedTimer clock;
        clock.start();
        QTcpSocket honest;
        if (!loginTcp(honest, port, "127.0.0.9"))
            return false;
        const qint64 loginMs = clock.restart();
        QByteArray buffer;
        QList<Wire::Frame> frames;
        const auto reply = [&](qint8 code, int timeoutMs) -> QByteArray {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < timeoutMs && honest.state() == QAbstractSocket::ConnectedState) {
                takeFrames(honest, buffer, &frames, 20);
                for (int i = 0; i < frames.size(); ++i) {
                    if (frames.at(i).header.code == code)
                        return frames.takeAt(i).payload;
                }
            }
            return QByteArray("none");
        };
        Wire::Header request;
        request.number = 2;
        request.code = 22;   // an unlock of nothing: answered by its acknowledgement
        honest.write(Wire::tcpFrame(request, QByteArrayLiteral("1||;1")));
        const bool small = reply(110, 60000) != "none";
        const qint64 smallMs = clock.restart();
        request.number = 3;
        request.code = 46;
        const QByteArray upload(1024 * 1024, 'u');
        honest.write(Wire::tcpFrame(request, fileJson("3", "honest.bin", ",\"cont64\":\"" + upload.toBase64() + "\"")));
        const QByteArray uploaded = reply(46, 60000);
        const qint64 uploadMs = clock.restart();
        request.number = 4;
        honest.write(Wire::tcpFrame(request, fileJson("1", "big.bin", ",\"th\":\"0\"")));
        const QJsonObject got = QJsonDocument::fromJson(reply(46, 60000)).object();
        const qint64 downloadMs = clock.elapsed();
        qInfo("%s: login %lld ms, small request %lld ms, 1 MiB upload %lld ms, 16 MiB download %lld ms", when,
              loginMs, smallMs, uploadMs, downloadMs);
        return small && uploaded.contains("\"code\":\"3\"") && !uploaded.contains("error")
            && QByteArray::fromBase64(got.value(QStringLiteral("cont64")).toString().toLatin1()) == content;
    };
    QVERIFY2(servesHonest("during the unread downloads"), "the other client was not served in full");
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    printMemory("unread downloads of 16 MiB (TCP)", host, grown, bound);
    const int closedLines = textLog(app.path(), QStringLiteral("Open")).count(QStringLiteral("waited unread"));
    qInfo("%d of the %d sessions that read nothing were closed to make room", closedLines, sessions);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    attackers.clear();
    QVERIFY2(servesHonest("after them"), "the other client was not served in full after the attack");
    QVERIFY(host.stop());
}

// Both demo projects serve with the host's ceiling of queued replies lowered
// to 48 MiB (24 MiB each project's fair part): sessions of one project that
// ask for attachments and read nothing keep the host within that ceiling, and
// give way for a download of the other project, which holds no more than its
// fair part and is never refused for the host's sake.
void tst_Hostile::hostCeilingSharedByProjects()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    // "Demo" without its users object takes logins of no name, as "Open" does.
    QSettings(app.filePath(QStringLiteral("Project/Demo/Kivo6_1.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("Properties/UsersObj"), -1);
    const auto randomFile = [&](const QString &project, const QString &name, int size) {
        QByteArray content(size, '\0');
        for (int i = 0; i + 4 <= size; i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
        const QString folder = app.filePath(QStringLiteral("Project/%1/_files/1/1").arg(project));
        QFile file(folder + QLatin1Char('/') + name);
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(content) == size
            ? content
            : QByteArray();
    };
    // Replies of 12 MB for the attackers, one of 22 MB for the other project.
    const QByteArray small = randomFile(QStringLiteral("Open"), QStringLiteral("nine.bin"), 9000000);
    const QByteArray big = randomFile(QStringLiteral("Demo"), QStringLiteral("big.bin"), 16 * 1024 * 1024);
    QVERIFY(!small.isEmpty() && !big.isEmpty());
    constexpr qint64 ceiling = 48 * 1024 * 1024;
    HostProcess host(app.path(), true, {QStringLiteral("--host-ceiling"), QString::number(ceiling)});
    const quint16 openPort = host.tcpPort(QStringLiteral("Open"));
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    QVERIFY2(openPort != 0 && demoPort != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    const auto download = [](const QByteArray &db, const QByteArray &fn, quint8 number) {
        Wire::Header header;
        header.number = number;
        header.code = 46;
        return Wire::tcpFrame(header, fileJson("1", fn, ",\"th\":\"0\"", "1", "1", db));
    };
    // A login whose socket reads little: its receive window is small from
    // the start, so that nearly all of a reply waits in the host.
    const auto loginReadingLittle = [](QTcpSocket &socket, quint16 port, const char *from) {
        if (!socket.bind(QHostAddress(QString::fromLatin1(from)), 0))
            return false;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        if (!loginTcp(socket, port))
            return false;
        socket.setReadBufferSize(4096);
        socket.readAll();
        return true;
    };
    const auto begun = [](QTcpSocket &socket) {
        return QTest::qWaitFor([&] {
            socket.waitForReadyRead(0);
            return socket.bytesAvailable() >= 4096;
        }, TestWaits::answerMs);
    };
    // A client of "Open" that reads all: its answer shows the thread has
    // done what came before it.
    QTcpSocket probe;
    QVERIFY(loginTcp(probe, openPort, "127.0.0.8"));
    quint8 probeNumber = 1;
    const auto openCaughtUp = [&] {
        Wire::Header header;
        header.number = ++probeNumber;
        header.code = 22;   // an unlock of nothing: answered by its acknowledgement
        probe.write(Wire::tcpFrame(header, QByteArrayLiteral("1||;1")));
        QByteArray buffer;
        QList<Wire::Frame> frames;
        return QTest::qWaitFor([&] {
            takeFrames(probe, buffer, &frames, 20);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code == 110)   // an acknowledgement carries no number on TCP
                    return true;
            }
            return false;
        }, TestWaits::answerMs);
    };
    // Sessions of "Open" from four addresses, each asking once for the
    // attachment and reading nothing. What the host holds of their replies
    // is each reply less what the kernel holds of it and what was read, for
    // those whose replies the host has not dropped (the text log names them).
    const char *const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    const auto dropped = [&](const QTcpSocket &socket) {
        return textLog(app.path(), QStringLiteral("Open"))
            .contains(QStringLiteral("|%1 waited unread").arg(socket.localPort()));
    };
    // The stream's bytes up to the end of the attachment's reply, as the
    // frames' length fields tell (small frames, an acknowledgement, may come
    // first); 0 when the bytes read do not show it.
    const auto frameBytes = [](QTcpSocket &socket) -> qint64 {
        const QByteArray head = socket.peek(socket.bytesAvailable());
        qint64 at = 0;
        while (at + 9 <= head.size() && head.mid(int(at) + 4, 3) == "KIV") {
            const qint64 end = at + 4 + qFromBigEndian<quint32>(head.constData() + at);
            if (head.at(int(at) + 8) == 46)
                return end;
            at = end;
        }
        return 0;
    };
    const auto held = [&](QTcpSocket &socket, quint16 hostPort) {
        return qMax<qint64>(0, frameBytes(socket) - kernelQueued(hostPort, socket.localPort())
                                   - socket.bytesAvailable());
    };
    const auto openHolds = [&](int *kept) {
        qint64 bytes = 0;
        *kept = 0;
        for (const auto &socket : attackers) {
            if (!dropped(*socket)) {
                bytes += held(*socket, openPort);
                ++*kept;
            }
        }
        return bytes;
    };
    const auto attack = [&] {
        attackers.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &socket = *attackers.back();
        if (!loginReadingLittle(socket, openPort, addresses[attackers.size() % 4]))
            return false;
        socket.write(download("Open", "nine.bin", 7));
        return socket.flush() && begun(socket) && frameBytes(socket) > 0 && openCaughtUp();
    };
    // The other project idle: past the ceiling "Open" gives way.
    constexpr int first = 8;
    qint64 peakHeld = 0;
    int kept = 0;
    for (int i = 0; i < first; ++i) {
        QVERIFY(attack());
        peakHeld = qMax(peakHeld, openHolds(&kept));
    }
    const qint64 reply = frameBytes(*attackers.front());
    qInfo("the other project idle: %d of %d unread replies of %lld bytes kept, the host holding %lld bytes of them "
          "at most (ceiling %lld)", kept, first, reply, peakHeld, ceiling);
    QVERIFY2(peakHeld <= ceiling + reply, "the host holds more than its ceiling and a reply");

    // The other project's download, begun and left unread for a moment, then
    // one more attacker: "Open" is past its fair part and gives way again.
    QTcpSocket honest;
    QVERIFY(loginReadingLittle(honest, demoPort, "127.0.0.9"));
    honest.write(download("Demo", "big.bin", 2));
    QVERIFY(honest.flush() && begun(honest));
    const qint64 honestReply = frameBytes(honest);
    QVERIFY(honestReply > 0);
    const int keptBefore = kept;
    QVERIFY(attack());
    const qint64 besideHeld = openHolds(&kept) + held(honest, demoPort);
    qInfo("beside the other project's download of %lld bytes: %d unread replies kept (%d before it), the host "
          "holding %lld bytes of replies", honestReply, kept, keptBefore, besideHeld);
    QVERIFY2(besideHeld <= ceiling + honestReply, "the host holds more than its ceiling and a reply");

    // The other project's client is served in full: its download, then a small request.
    honest.setReadBufferSize(0);
    honest.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1024 * 1024);
    QByteArray buffer;
    QList<Wire::Frame> frames;
    const auto answer = [&](qint8 code) -> QByteArray {
        QByteArray payload("none");
        QTest::qWaitFor([&] {
            takeFrames(honest, buffer, &frames, 20);
            for (int i = 0; i < frames.size(); ++i) {
                if (frames.at(i).header.code == code) {
                    payload = frames.takeAt(i).payload;
                    return true;
                }
            }
            return honest.state() != QAbstractSocket::ConnectedState;
        }, TestWaits::answerMs);
        return payload;
    };
    const QJsonObject got = QJsonDocument::fromJson(answer(46)).object();
    QVERIFY2(QByteArray::fromBase64(got.value(QStringLiteral("cont64")).toString().toLatin1()) == big,
             "the other project's download did not come whole");
    Wire::Header request;
    request.number = 3;
    request.code = 22;
    honest.write(Wire::tcpFrame(request, QByteArrayLiteral("1||;1")));
    QVERIFY2(answer(110) != "none", "the other project's small request was not answered");
    QCOMPARE(textLog(app.path(), QStringLiteral("Demo")).count(QStringLiteral("waited unread")), 0);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    printMemory("unread replies of one project beside the other's download", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    attackers.clear();
    QVERIFY(host.stop());
}

// DTLS sessions of four addresses each ask once for a 16 MiB attachment and
// then send only keep-alives: what each keeps for re-sends and has queued
// counts for it, and past the share or the ceiling the holder of most gives
// way, so the host's memory stays within the budget and others are served.
void tst_Hostile::unreadAttachmentRepliesDtls()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(
        QSettings(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
            .value(QStringLiteral("psk")).toString().toLatin1());
    const QString folder = app.filePath(QStringLiteral("Project/Open/_files/1/1"));
    QVERIFY(QDir().mkpath(folder));
    {
        QByteArray content(16 * 1024 * 1024, '\0');
        for (int i = 0; i < content.size(); i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(content), qint64(content.size()));
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    constexpr int sessions = 8;
    QString error;
    ClientSession::Packet reply;
    std::vector<std::unique_ptr<ClientSession>> attackers;
    for (int i = 0; i < sessions; ++i) {
        attackers.push_back(std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk));
        attackers.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4));
        QVERIFY2(attackers.back()->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        QVERIFY(attackers.back()->login(openLogin, 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
    }
    const QByteArray request = fileJson("1", "big.bin", ",\"th\":\"0\"");
    for (auto &session : attackers) {
        Wire::Header download;
        download.number = 7;
        download.code = 46;
        download.clientId = session->clientId();
        QVERIFY(session->send(download, request));
    }
    // Together the kept replies are several times the budget: at most three
    // fit once all are served, the others give way.
    QElapsedTimer timer;
    timer.start();
    int closed = 0;
    while (timer.elapsed() < 180000) {
        closed = textLog(app.path(), QStringLiteral("Open")).count(QStringLiteral("waited unread"));
        if (closed >= sessions - 3)
            break;
        for (auto &session : attackers) {
            Wire::Header keepAlive;
            keepAlive.code = 112;
            keepAlive.clientId = session->clientId();
            session->send(keepAlive, QByteArrayLiteral("1"));
        }
        QTest::qWait(500);
    }
    qInfo("%d of %d sessions that read nothing gave way after %lld ms", closed, sessions, timer.elapsed());
    QVERIFY2(closed >= sessions - 3, "the unread replies did not give way");
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 256 * 1024;
    printMemory("unread downloads of 16 MiB (DTLS)", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    attackers.clear();
    QVERIFY(host.stop());
}

// One address that opens file-server connections one after another as fast
// as it can: past its burst only its rate is served, the rest hear that the
// server is busy at once, one log line a second counts them, and another
// address is served meanwhile.
void tst_Hostile::fileServerAcceptsPerAddress()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int burst = 16;
    constexpr int perSecond = 2;
    HostProcess host(app.path(), true,
                     {QStringLiteral("--file-accepts"), QStringLiteral("%1,%2").arg(burst).arg(perSecond)});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    const auto exists = [&](const QString &from) -> QByteArray {
        auto socket = connectFrom(from, port);
        if (!socket)
            return QByteArray("no connection");
        socket->write(Wire::fileFrame(fileJson("2", "1")));
        return Wire::readFileFrame(*socket, 30000);
    };
    constexpr int churn = 120;
    int answered = 0, busy = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < churn; ++i) {
        const QByteArray reply = exists(QStringLiteral("127.0.0.2"));
        answered += reply.contains("\"code\":\"2\"") ? 1 : 0;
        busy += reply.contains("the file server is busy") ? 1 : 0;
    }
    const qint64 elapsedMs = timer.elapsed();
    qInfo("%d of %d connections answered in %lld ms, %d refused as busy", answered, churn, elapsedMs, busy);
    QVERIFY(answered >= burst);
    QVERIFY2(answered <= burst + perSecond * (elapsedMs / 1000 + 1), "the address was served past its rate");
    QCOMPARE(answered + busy, churn);

    auto honest = connectFrom(QStringLiteral("127.0.0.3"), port);
    QVERIFY(honest);
    QByteArray reply;
    QVERIFY2(uploads(*honest, "honest.bin", QByteArray(1024 * 1024, 'h'), 30000, &reply), reply.left(300).constData());
    QVERIFY(QTest::qWaitFor(
        [&] { return textLog(app.path(), FileThread::logName()).contains("connections refused at their accept"); },
        TestWaits::answerMs));
    QVERIFY(host.stop());
}

// An upload at 1 Mbit/s while slot holders take every slot and come back at
// once when pushed out: a connection that moves keeps its slot, and the
// upload is stored whole.
void tst_Hostile::fileServerPacedUploadBesideHolders()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    SlotHolders holders(port, FileThread::maxConnections);
    QTRY_VERIFY_WITH_TIMEOUT(holders.holding == FileThread::maxConnections, 60000);
    QVERIFY2(connectionsDownTo(port, FileThread::maxConnections, 60000),
             qPrintable(QStringLiteral("%1 connections on the file server").arg(connectionsOn(port))));

    // 2 MiB is 22 s at this rate: four of the server's progress windows.
    QByteArray content(2 * 1024 * 1024, '\0');
    for (int i = 0; i < content.size(); i += 4)
        qToBigEndian<quint32>(QRandomGenerator::global()->generate(), content.data() + i);
    const QByteArray frame =
        Wire::fileFrame(fileJson("3", "paced.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2"));
    constexpr int bytesPerSecond = 125000;
    constexpr int tickMs = 100;
    auto honest = connectFrom(QStringLiteral("127.0.0.250"), port);
    QVERIFY(honest);
    QByteArray buffer, json;
    bool bad = false;
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pace;
    // Each tick tops the bytes sent up to what the rate allows by now.
    connect(&pace, &QTimer::timeout, this, [&] {
        const int due = int(qMin<qint64>(frame.size(), clock.elapsed() * bytesPerSecond / 1000));
        if (due > sent && honest->state() == QAbstractSocket::ConnectedState) {
            honest->write(frame.mid(sent, due - sent));
            sent = due;
        }
        if (sent == frame.size())
            pace.stop();
    });
    connect(honest.get(), &QTcpSocket::readyRead, this, [&] { buffer += honest->readAll(); });
    pace.start(tickMs);
    const bool answered = QTest::qWaitFor(
        [&] {
            return Wire::takeFileFrame(buffer, &json, &bad) || bad
                || honest->state() != QAbstractSocket::ConnectedState;
        },
        int(frame.size() * 1000LL / bytesPerSecond) + TestWaits::answerMs);
    const qint64 uploadMs = clock.elapsed();
    qInfo("%d of %d bytes sent at 1 Mbit/s, answered after %lld ms: \"%s\"; the holders came back %d times", sent,
          int(frame.size()), uploadMs, json.left(120).constData(), holders.reconnects.load());
    QVERIFY(answered);
    QVERIFY2(json.contains("\"code\":\"1\"") && !json.contains("error"), json.left(300).constData());
    QCOMPARE(sent, frame.size());
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/paced.bin")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == content);
    QVERIFY(host.stop());
}

void tst_Hostile::honestLoginsAtOnce_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("lostLogins");
    QTest::newRow("tcp, one address") << true << 1 << 0;
    QTest::newRow("tcp, 200 addresses") << true << 200 << 0;
    QTest::newRow("dtls, one address") << false << 1 << 0;
    QTest::newRow("dtls, 200 addresses") << false << 200 << 0;
    // The first logins never reach the host: each client sends its own again.
    QTest::newRow("dtls, one address, two logins lost") << false << 1 << 2;
}

// 200 clients log in at once, from one address or from 200: none of the
// bounds on peers before login turns an honest one away.
void tst_Hostile::honestLoginsAtOnce()
{
    QFETCH(bool, tcp);
    QFETCH(int, addresses);
    QFETCH(int, lostLogins);
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), tcp));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = tcp ? host.tcpPort(QStringLiteral("Open")) : host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    // A lost datagram is the client's to recover, as the client program
    // does, in rounds well within the silence limit that would end its
    // session: it asks for the missing chunks of a reply begun, or sends its
    // login again when none of the reply came. A login again may meet the
    // login's share of sessions (the one that lost its reply holds one): it
    // is refused until that session gives way. Each client keeps its own
    // clock, as 200 client programs would: one waiting for its reply never
    // holds up another's recovery past that one's time to log in.
    constexpr int clients = 200;
    const int round = ProjectServing::silenceLimitSecs * 1000 / 3;
    const auto answer = [](const ClientSession::Packet &p) { return p.header.code == 2 || p.header.code < 0; };
    std::vector<std::unique_ptr<ClientSession>> sessions;
    std::vector<QElapsedTimer> asked(clients);
    std::vector<bool> answered(clients, false);
    std::vector<bool> refused(clients, false);
    QSet<QString> numbers;
    QString refusal;
    const auto take = [&](int i, const ClientSession::Packet &reply) {
        if (reply.header.code == 2) {
            answered[i] = true;
            numbers.insert(QJsonDocument::fromJson(reply.payload).object().value(QStringLiteral("CID")).toString());
        } else if (tcp) {
            refusal = QString::fromUtf8(reply.payload.left(300));
        } else {
            refused[i] = true;
        }
    };
    const auto takeAnswers = [&] {
        bool any = false;
        for (int i = 0; i < int(sessions.size()); ++i) {
            if (answered[i])
                continue;
            ClientSession &session = *sessions[i];
            session.takeIn();
            ClientSession::Packet reply;
            if (session.next(&reply, 0, answer)) {
                take(i, reply);
                any = any || answered[i];
            }
            const bool again = refused[i];
            refused[i] = false;
            if (!tcp && !answered[i] && (again || asked[i].hasExpired(round))) {
                if (!session.requestMissing())
                    session.send(wireHeader(2, 1, 0), openLogin);
                asked[i].start();
            }
        }
        return any;
    };
    for (int i = 0; i < clients; ++i) {
        sessions.push_back(std::make_unique<ClientSession>(tcp ? ClientSession::Tcp : ClientSession::Dtls,
                                                           QHostAddress::LocalHost, port, psk));
        sessions.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % addresses));
        QString error;
        QVERIFY2(sessions.back()->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        // Sent at once: a connection without its login is closed after 5 s.
        QVERIFY(sessions.back()->send(wireHeader(2, 1, 0), openLogin, i < lostLogins ? QList<int>{0, 1} : QList<int>{}));
        asked[i].start();
        takeAnswers();
    }
    // Bounded by progress: every answer within the answer wait of the last.
    QDeadlineTimer deadline(TestWaits::answerMs);
    while (numbers.size() < clients && refusal.isEmpty() && !deadline.hasExpired()) {
        if (takeAnswers()) {
            deadline.setRemainingTime(TestWaits::answerMs);
            continue;
        }
        // Nothing came: wait a little on the first still waiting.
        const int first = int(std::find(answered.begin(), answered.end(), false) - answered.begin());
        ClientSession::Packet reply;
        if (first < clients && sessions[first]->next(&reply, 20, answer)) {
            take(first, reply);
            if (answered[first])
                deadline.setRemainingTime(TestWaits::answerMs);
        }
    }
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QCOMPARE(int(std::count(answered.begin(), answered.end(), true)), clients);
    QCOMPARE(numbers.size(), clients);
    sessions.clear();
    QVERIFY(host.stop());
}

// Logged-in DTLS sessions from several addresses each send all but the last
// chunk of the largest packet a request can take and never finish it: what
// they hold stays within the reassembly budget, and an honest 16 MiB upload
// from another address beside them is stored.
void tst_Hostile::unfinishedDtlsPackets()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    // Built before the attack: incompressible, so that its chunks are as
    // many as a request may have.
    const auto randomBytes = [](int n) {
        QByteArray bytes(n, '\0');
        for (int i = 0; i + 4 <= n; i += 4)
            qToBigEndian<quint32>(QRandomGenerator::global()->generate(), bytes.data() + i);
        return bytes;
    };
    const QList<QByteArray> big =
        Wire::datagrams(wireHeader(4, 0, 0), randomBytes((LanExchange::maxRequestChunks - 100) * 1000), 1000, 16, 100);
    QVERIFY(big.size() <= LanExchange::maxRequestChunks);
    Wire::Header upload = wireHeader(46, 2, 0);
    const QByteArray content = randomBytes(16 * 1024 * 1024);
    const QByteArray uploadJson = fileJson("3", "honest.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2");

    QString error;
    ClientSession::Packet reply;
    QVERIFY2(host.waitServing(), host.output.constData());
    const qint64 peakBefore = host.peakKb();

    // The attackers run on a thread of their own, their sessions with them,
    // in two waves: the first alone, the second beside the honest upload.
    constexpr int sessions = 16;
    std::atomic<bool> failed{false};
    std::atomic<int> sent{0};
    QSemaphore firstSent, secondWave, stopAttack;
    std::unique_ptr<QThread> attack(QThread::create([&] {
        std::vector<std::unique_ptr<ClientSession>> attackers;
        for (int i = 0; i < sessions; ++i) {
            attackers.push_back(std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk));
            attackers.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 4));
            ClientSession::Packet answer;
            QString why;
            if (!attackers.back()->open(TestWaits::sessionOpenMs, &why)
                || !attackers.back()->login(openLogin, 1, &answer, TestWaits::answerMs) || answer.header.code != 2)
                failed = true;
        }
        const auto sendChunk = [&](int index, int wave) {
            for (auto &attacker : attackers) {
                QByteArray datagram = big.at(index);
                datagram[3] = char(2 + wave);
                datagram[7] = char(attacker->clientId());
                attacker->sendRaw(datagram);
            }
            sent = index + 1;
        };
        // The first wave at full speed; the second fills the budget, then
        // keeps its packets alive with a chunk now and then while the
        // honest client uploads.
        constexpr int kept = 400;
        for (int index = 0; index + 1 < big.size() && !failed; ++index)
            sendChunk(index, 0);
        firstSent.release();
        if (failed || !secondWave.tryAcquire(1, TestWaits::answerMs))
            return;
        for (int index = 0; index + kept < big.size(); ++index)
            sendChunk(index, 1);
        for (int index = big.size() - kept; index + 1 < big.size(); ++index) {
            if (stopAttack.tryAcquire(1, 250))
                break;
            sendChunk(index, 1);
        }
    }));
    attack->start();
    const auto attackEnds = qScopeGuard([&] {
        secondWave.release();
        stopAttack.release();
        attack->wait();
    });
    QVERIFY2(firstSent.tryAcquire(1, TestWaits::answerMs), "the first wave was not sent");
    QVERIFY(!failed);
    const qint64 grown = host.peakKb() - peakBefore;
    const qint64 bound = 200 * 1024;
    printMemory("unfinished DTLS packets", host, grown, bound);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    sent = 0;
    secondWave.release();
    QElapsedTimer timer;
    timer.start();
    while (sent < big.size() - 400 && timer.elapsed() < TestWaits::answerMs)
        QTest::qWait(50);
    // Logged in now: a session silent through the first wave would be gone.
    ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
    honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.9"));
    QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(honest.login(openLogin, 1, &reply, TestWaits::answerMs));
    QCOMPARE(int(reply.header.code), 2);
    upload.clientId = honest.clientId();
    const QList<QByteArray> uploadDatagrams = Wire::datagrams(upload, uploadJson, 1000, 16, 100);
    timer.restart();
    const bool uploaded = sendAnsweringResends(honest, uploadDatagrams, upload, &reply, TestWaits::answerMs);
    const qint64 uploadMs = timer.elapsed();
    stopAttack.release();
    QVERIFY2(attack->wait(TestWaits::answerMs), "the attack did not end");
    qInfo("%d sessions held %d of %d chunks each; the honest 16 MiB upload answered after %lld ms (%s)", sessions,
          int(big.size()) - 1, int(big.size()), uploadMs, Wire::printable(reply.payload.left(200), false).toUtf8().constData());
    printMemory("beside the honest upload", host, host.peakKb() - peakBefore, bound);
    if (!uploaded) {
        const QStringList lines = textLog(app.path(), QStringLiteral("Open")).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("given up")))
                qInfo("%s", qPrintable(line.left(300)));
        }
    }
    QVERIFY2(uploaded, "the honest upload was not answered");
    QCOMPARE(int(reply.header.code), 46);
    QVERIFY(!reply.payload.contains("error"));
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.bin")));
    QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(stored.fileName()));
    QVERIFY(stored.readAll() == content);
    QVERIFY(host.stop());
}

// Many addresses log in and out over TCP as fast as they are answered: the
// action log's login rows stay within the host's login bucket for all
// addresses together.
void tst_Hostile::loginRowsInAll()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    const int rowsBefore = readActionLog(app.path(), QStringLiteral("Open")).size();

    Wire::Header login;
    login.number = 1;
    login.code = 2;
    const QByteArray loginFrame = Wire::tcpFrame(login, openLogin);
    constexpr int addresses = 48, perAddress = 2, attackMs = 5000;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<QByteArray> buffers(addresses * perAddress);
    int answered = 0;
    bool attacking = true;
    // A socket that is closed, or could not connect, connects again.
    const auto connectAgain = [&](int i) {
        QTcpSocket *socket = sockets[i].get();
        if (!attacking || socket->state() != QAbstractSocket::UnconnectedState)
            return;
        buffers[i].clear();
        if (socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i % addresses)), 0))
            socket->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < addresses * perAddress; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *socket = sockets.back().get();
        connect(socket, &QTcpSocket::connected, socket, [socket, &loginFrame] { socket->write(loginFrame); });
        connect(socket, &QTcpSocket::readyRead, socket, [&, i, socket] {
            buffers[i] += socket->readAll();
            QList<Wire::Frame> frames;
            Wire::takeTcpFrames(buffers[i], &frames);
            for (const Wire::Frame &frame : qAsConst(frames)) {
                if (frame.header.code == 2) {
                    ++answered;
                    // Gone at once: the host writes the session's exit row.
                    socket->abort();
                    return;
                }
            }
        });
        const auto again = [&, i] { QMetaObject::invokeMethod(sockets[i].get(), [&, i] { connectAgain(i); }, Qt::QueuedConnection); };
        connect(socket, &QTcpSocket::disconnected, socket, again);
        connect(socket, &QAbstractSocket::errorOccurred, socket, again);
    }
    for (int i = 0; i < addresses * perAddress; ++i)
        connectAgain(i);
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(attackMs);
    attacking = false;
    const double seconds = timer.elapsed() / 1000.0;
    for (auto &socket : sockets)
        socket->abort();
    const int loggedIn = answered;
    QVERIFY(servesLogin(port));
    QVERIFY(host.stop());

    int enters = 0;
    const QVector<actionRow> rows = readActionLog(app.path(), QStringLiteral("Open"));
    for (int i = rowsBefore; i < rows.size(); ++i)
        enters += rows.at(i).action == 2 ? 1 : 0;
    const int rowCount = rows.size() - rowsBefore;
    qInfo("%d addresses logging in and out for %.1f s: %d logins answered, %d action-log rows (%d logins), "
          "%.0f rows a second", addresses, seconds, loggedIn, rowCount, enters, rowCount / seconds);
    // The bucket of all addresses: its burst, then its rate; each login an
    // "enter" and an "exit" row. One more login is the check above.
    const double bound = LoginGuard::totalLoginBurst + LoginGuard::totalLoginsPerSecond * (seconds + 1.0) + 1;
    QVERIFY2(enters > LoginGuard::totalLoginsPerSecond, "the attack did not reach the bucket");
    QVERIFY2(enters <= bound, qPrintable(QStringLiteral("%1 logins in %2 s").arg(enters).arg(seconds)));
    QVERIFY(rowCount <= 2 * bound);
}

// One name guessed from many addresses, each waiting for its answer before
// its next guess: the name's wrong answers leave one at a time however many
// addresses share them, while its right password from another address is
// answered at once.
void tst_Hostile::oneNameGuessedFromManyAddresses()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    constexpr int addresses = 100;
    PasswordGuessers guessers(demo.tcpPort(), loopbackRange(0, addresses), QStringLiteral("admin"));
    QCOMPARE(guessers.size(), addresses);
    // Past the name's free failures before the count begins.
    QVERIFY(QTest::qWaitFor([&] { return guessers.answered > LoginGuard::freeFailures; }, TestWaits::answerMs));
    const QByteArray right = ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("6.1"));
    const int before = guessers.answered;
    QElapsedTimer window;
    window.start();
    qint64 slowestMs = 0;
    for (int round = 0; round < 4; ++round) {
        QTest::qWait(1500);
        int code = 0;
        const qint64 ms = tcpLoginMs(demo.tcpPort(), QStringLiteral("127.0.0.250"), right, 10000, &code);
        QVERIFY2(ms >= 0, "the right password got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
    }
    const int wrong = guessers.answered - before;
    const qint64 windowMs = window.elapsed();
    qInfo("%d wrong answers for one name to %d addresses in %lld ms; the right password answered in %lld ms at most",
          wrong, addresses, windowMs, slowestMs);
    QVERIFY2(wrong <= windowMs / LoginGuard::nameAnswerSpacingMs + 4, qPrintable(QString::number(wrong)));
    QVERIFY2(slowestMs < 2000, qPrintable(QString::number(slowestMs)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// A relayed guesser that comes back under a new number each time: the
// name's brake follows it over the relay as over the LAN.
void tst_Hostile::relayedGuesserUnderNewNumbers()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    RelayDoubleProcess &relay = *demo.relay;
    const auto wrongAnswers = [&relay](int from) {
        int n = 0;
        for (int i = from; i < relay.size(); ++i) {
            const QJsonObject e = relay.events().at(i);
            const int client = e.value("client").toInt();
            n += e.value("event") == "toClient" && client >= 1 && client <= 250 ? 1 : 0;
        }
        return n;
    };
    const int from = relay.size();
    QElapsedTimer timer;
    timer.start();
    int sent = 0;
    int counted = -1;
    qint64 countFromMs = 0;
    while (timer.elapsed() < 10000) {
        for (int i = 0; i < 4; ++i, ++sent) {
            relay.command(QStringLiteral("client %1 2 1 ").arg(1 + sent % 250)
                          + QString::fromUtf8(ClientSession::loginJson(QStringLiteral("admin"),
                                                                       QStringLiteral("guess%1").arg(sent), "6.1")));
        }
        QTest::qWait(10);
        // The count begins once the name's free failures are spent.
        if (counted < 0 && wrongAnswers(from) > LoginGuard::freeFailures) {
            counted = wrongAnswers(from);
            countFromMs = timer.elapsed();
        }
    }
    QVERIFY2(counted >= 0, "no wrong answer came");
    const int beforeHonest = relay.size();
    relay.command(QStringLiteral("client 252 2 1 ") + QString::fromUtf8(ClientSession::loginJson("admin", "admin", "6.1")));
    const QJsonObject reply = relay.waitFor(
        [](const QJsonObject &e) { return e.value("event") == "toClient" && e.value("client") == 252; }, 30000,
        beforeHonest);
    const qint64 windowMs = timer.elapsed() - countFromMs;
    const int wrong = wrongAnswers(from) - counted;
    qInfo("%d relayed logins under numbers 1-250, %d wrong answers in %lld ms", sent, wrong, windowMs);
    QVERIFY2(!reply.isEmpty(), "the right password got no answer");
    QCOMPARE(reply.value("code").toInt(), 2);
    QVERIFY2(wrong <= windowMs / LoginGuard::nameAnswerSpacingMs + 4, qPrintable(QString::number(wrong)));
    QVERIFY(demo.host->stop());
    relay.stop();
}

void tst_Hostile::loginBucketSharedPerAddress_data()
{
    QTest::addColumn<bool>("tcp");
    // DTLS: logins that are all accepted (a project without users).
    QTest::newRow("dtls, logins") << false;
    // TCP: logins of a version the project refuses.
    QTest::newRow("tcp, refused versions") << true;
}

// Eight addresses logging in as fast as they are answered: each takes only
// its share of the logins checked in all, and a fresh login from another
// address is answered within 2 s.
void tst_Hostile::loginBucketSharedPerAddress()
{
    QFETCH(bool, tcp);
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), tcp));
    {
        QSettings ini(QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("KivoVer"), QStringLiteral("6.1.3"));
        // The peers' logins take a few numbers, not all: what they drain is the logins' bucket.
        ini.setValue(QStringLiteral("SessionsPerAddress"), 4);
    }
    const QByteArray psk = QByteArray::fromHex(pskText(app.path()));
    HostProcess host(app.path(), true);
    const quint16 port = tcp ? host.tcpPort(QStringLiteral("Open")) : host.dtlsPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());

    constexpr int addresses = 8;
    const QStringList from = loopbackRange(0, addresses) + loopbackRange(0, addresses);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, sent{0};
    std::vector<std::unique_ptr<QThread>> floods;
    std::unique_ptr<PasswordGuessers> refusedVersions;
    if (tcp) {
        refusedVersions = std::make_unique<PasswordGuessers>(port, from, QString(), QStringLiteral("5.0"), 16);
        QCOMPARE(refusedVersions->size(), 2 * addresses);
        QVERIFY(QTest::qWaitFor([&] { return refusedVersions->answered > 64; }, TestWaits::answerMs));
    } else {
        // Two threads of eight sessions each.
        for (int t = 0; t < 2; ++t) {
            floods.emplace_back(QThread::create([&, t] {
                std::vector<std::unique_ptr<ClientSession>> sessions;
                for (const QString &address : from.mid(8 * t, 8)) {
                    auto s = std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
                    s->bindAddress = QHostAddress(address);
                    QString error;
                    if (s->open(TestWaits::sessionOpenMs, &error)) {
                        sessions.push_back(std::move(s));
                        ++opened;
                    }
                }
                // A few thousand logins a second in all, many times what the
                // host checks in all.
                quint8 number = 0;
                while (!stop) {
                    for (const auto &s : sessions) {
                        s->send(wireHeader(2, ++number, 0), openLogin);
                        ++sent;
                    }
                    if (number % 64 == 0) {
                        for (const auto &s : sessions)
                            s->takeIn();
                    }
                    QThread::usleep(2000);
                }
            }));
            floods.back()->start();
        }
        QVERIFY(QTest::qWaitFor([&] { return opened == int(from.size()); }, TestWaits::answerMs));
        QTest::qWait(2000);
    }
    const auto cleanup = qScopeGuard([&] {
        stop = true;
        for (auto &flood : floods)
            flood->wait();
    });

    qint64 slowestMs = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        qint64 ms = -1;
        int code = 0;
        if (tcp) {
            ms = tcpLoginMs(port, QStringLiteral("127.0.0.250"), openLogin, 10000, &code);
        } else {
            ClientSession honest(ClientSession::Dtls, QHostAddress::LocalHost, port, psk);
            honest.bindAddress = QHostAddress(QStringLiteral("127.0.0.250"));
            QString error;
            QVERIFY2(honest.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
            // As the client program does, it sends its login again while no
            // answer comes (a datagram the host had no room for is lost).
            ClientSession::Packet reply;
            clock.start();
            while (ms < 0 && clock.elapsed() < 10000) {
                QVERIFY(honest.send(wireHeader(2, 1, 0), openLogin));
                if (honest.next(&reply, 500, [](const ClientSession::Packet &p) {
                        return p.header.code == 2 || p.header.code < 0;
                    })) {
                    ms = clock.elapsed();
                    code = reply.header.code;
                    if (code != 2)
                        qInfo("refused: %s", reply.payload.left(200).constData());
                }
            }
            honest.close();
        }
        QVERIFY2(ms >= 0, "the fresh login got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
        QTest::qWait(500);
    }
    qInfo("a fresh login beside %d peers on %d addresses answered in %lld ms at most (%d logins sent by the peers)",
          int(from.size()), addresses, slowestMs, tcp ? refusedVersions->answered : sent.load());
    QVERIFY2(slowestMs < 2000, qPrintable(QString::number(slowestMs)));
    stop = true;
    for (auto &flood : floods)
        flood->wait();
    refusedVersions.reset();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Guessers on the honest user's own address, guessing the same name: the
// right password from that address is answered within one pending delay.
void tst_Hostile::guesserOnTheHonestAddress()
{
    DockedDemo demo;
    QByteArray why;
    QVERIFY2(demo.start(&why), why.constData());
    const QString shared = QStringLiteral("127.0.0.60");
    PasswordGuessers guessers(demo.tcpPort(), {shared, shared, shared, shared}, QStringLiteral("admin"));
    QCOMPARE(guessers.size(), 4);
    // On until the address's answers wait the longest delay.
    const LoginGuard guard;
    int failures = 0;
    while (guard.delayFor(failures + 1) < LoginGuard::maxDelayMs)
        ++failures;
    QVERIFY(QTest::qWaitFor([&] { return guessers.answered >= failures; }, TestWaits::answerMs));
    const QByteArray right = ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("6.1"));
    qint64 slowestMs = 0;
    for (int round = 0; round < 3; ++round) {
        int code = 0;
        const qint64 ms = tcpLoginMs(demo.tcpPort(), shared, right, 3 * LoginGuard::maxDelayMs, &code);
        qInfo("round %d: the right password on the guessers' address answered in %lld ms (%d wrong answers so far)",
              round, ms, guessers.answered);
        QVERIFY2(ms >= 0, "the right password got no answer");
        QCOMPARE(code, 2);
        slowestMs = qMax(slowestMs, ms);
    }
    QVERIFY2(slowestMs <= LoginGuard::maxDelayMs + 1000, qPrintable(QString::number(slowestMs)));
    QVERIFY(demo.host->stop());
    demo.relay->stop();
}

// More refused connections than the file server holds to say no to, each
// staying open after its refusal: the one refused longest goes, and every
// newcomer is still told that the server is busy, none closed without a word.
void tst_Hostile::fileServerRefusalsHeldOpen()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true, {QStringLiteral("--file-accepts"), QStringLiteral("1,1")});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    QVERIFY2(host.waitServing(), host.output.constData());
    std::vector<std::unique_ptr<QTcpSocket>> refused;
    int told = 0;
    const int count = FileThread::maxConnections + 16;
    for (int i = 0; i <= count; ++i) {
        auto socket = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(socket);
        socket->write(Wire::fileFrame(fileJson("2", "1")));
        const QByteArray reply = Wire::readFileFrame(*socket, 30000);
        if (i > 0) {
            if (reply.contains("the file server is busy"))
                ++told;
            else
                qInfo("refused connection %d: %s", i, reply.isEmpty() ? "closed without a word" : reply.left(200).constData());
        }
        refused.push_back(std::move(socket));
    }
    qInfo("%d of %d refused connections held open were told the server is busy", told, count);
    QCOMPARE(told, count);
    refused.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

QTEST_GUILESS_MAIN(tst_Hostile)
#include "tst_hostile.moc"
