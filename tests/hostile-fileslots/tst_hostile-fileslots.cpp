// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: the file server's slots: idle and parallel peers, holders, accepts
// per address and unread replies.

#include "FileThread.h"
#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "fileServerFrame.h"

#include "../../tools/kivo-client/Wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <vector>

namespace {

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
                    auto socket = connectFrom(from, port, 5000);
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

} // namespace

class tst_HostileFileSlots : public QObject
{
    Q_OBJECT

private slots:
    void fileServerIdleAndParallelPeers();
    void fileServerUnreadReplies();
    void fileServerSlotsPerAddress();
    void fileServerTiedHolders();
    void fileServerChurnSparesTransfers();
    void fileServerAcceptsPerAddress();
    void fileServerPacedUploadBesideHolders();
};

// Idle peers hold no part of the file server's budget and are timed out;
// parallel uploads wait for it and each gets an answer.
void tst_HostileFileSlots::fileServerIdleAndParallelPeers()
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

// A peer that asks for a large file a hundred times and reads nothing back
// holds no more than a small queue: its requests are not read while its
// replies wait, the download goes out as the socket drains, and the others
// are served meanwhile.
void tst_HostileFileSlots::fileServerUnreadReplies()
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
void tst_HostileFileSlots::fileServerSlotsPerAddress()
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

// Every slot of the file server held by a different address, one each, the
// holders dripping and reconnecting when pushed out: a newcomer still gets in,
// pushing out the connection idle longest, and its uploads are stored.
void tst_HostileFileSlots::fileServerTiedHolders()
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
void tst_HostileFileSlots::fileServerChurnSparesTransfers()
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

// One address that opens file-server connections one after another as fast
// as it can: past its burst only its rate is served, the rest hear that the
// server is busy at once, one log line a second counts them, and another
// address is served meanwhile.
void tst_HostileFileSlots::fileServerAcceptsPerAddress()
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
void tst_HostileFileSlots::fileServerPacedUploadBesideHolders()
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

QTEST_GUILESS_MAIN(tst_HostileFileSlots)
#include "tst_hostile-fileslots.moc"
