// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: TCP peers of a project before and after their login: frames, turns
// and unread replies.

#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "LanExchange.h"
#include "ProjectServing.h"
#include "ServingHarness.h"
#include "TcpServer.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

namespace {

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

} // namespace

class tst_HostileTcp : public QObject
{
    Q_OBJECT

private slots:
    void tcpPeersBeforeLogin();
    void tcpFramesAfterLogin();
    void unreadableProjectSettings();
    void pipelinedRequestsTakeTurns();
    void unreadRepliesStopReading();
    void inflatedPayloadAfterLogin();
    void turnsPerHolder();
    void stalledFramesLoseTheirShare();
    void loginsWhileThreadBusy();
    void unreadAttachmentReplies();
};

void tst_HostileTcp::tcpPeersBeforeLogin()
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

// After login a frame is bounded by what a request can be, and the project's
// connections together hold a bounded number of bytes of unfinished frames.
void tst_HostileTcp::tcpFramesAfterLogin()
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

// A project whose settings cannot be read is listed with its load error.
void tst_HostileTcp::unreadableProjectSettings()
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
void tst_HostileTcp::pipelinedRequestsTakeTurns()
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
void tst_HostileTcp::unreadRepliesStopReading()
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

// After login a payload inflates no further than a request can need: a
// small frame of zeros that would inflate far past the largest upload is
// dropped with a text-log line, and the connection goes on.
void tst_HostileTcp::inflatedPayloadAfterLogin()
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

// Many connections of one address, each with a few slow requests pipelined:
// they take one turn between them, so another address's request waits for
// about one of theirs, and every one of them is still answered.
void tst_HostileTcp::turnsPerHolder()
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
void tst_HostileTcp::stalledFramesLoseTheirShare()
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

// Logins that arrive while the project's thread is held by a long request,
// on connections it accepted before, are read when it comes back, before
// their login time is judged: none is closed unread.
void tst_HostileTcp::loginsWhileThreadBusy()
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
void tst_HostileTcp::unreadAttachmentReplies()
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

QTEST_GUILESS_MAIN(tst_HostileTcp)
#include "tst_hostile-tcp.moc"
