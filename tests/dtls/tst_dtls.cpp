// DTLS with a pre-shared key: our server against openssl s_client, our relay
// association against openssl s_server, and the two of ours together.
#include "DatagramPacer.h"
#include "HostProbes.h"
#include "TestWaits.h"
#include "DtlsAssociation.h"
#include "DtlsServer.h"
#include "PayloadCodec.h"
#include "dtlsConfig.h"
#include "packetUdp.h"
#include "ProcessWait.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

const QString keyHex = QStringLiteral("93e7d05c8a41");
const QString wrongKeyHex = QStringLiteral("0123456789ab");

// An openssl peer that the test always stops.
class OpensslPeer
{
public:
    explicit OpensslPeer(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("openssl"), args);
    }
    ~OpensslPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            ProcessWait::ended(m_process, 5000);
        }
    }
    QProcess &process() { return m_process; }
    // Everything the peer printed so far.
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

QStringList clientArgs(quint16 port, const QString &key, const QString &identity)
{
    return {QStringLiteral("s_client"), QStringLiteral("-dtls1_2"), QStringLiteral("-brief"),
            QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port),
            QStringLiteral("-psk"), key, QStringLiteral("-psk_identity"), identity};
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

bool containsText(const QList<QList<QVariant>> &spy, const QString &text)
{
    for (const QList<QVariant> &args : spy) {
        if (args.first().toString().contains(text))
            return true;
    }
    return false;
}

int indexOfText(const QList<QList<QVariant>> &spy, const QString &text)
{
    for (int i = 0; i < spy.size(); ++i) {
        if (spy.at(i).first().toString().contains(text))
            return i;
    }
    return -1;
}

// Bytes that do not compress, the same for a seed.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

// One of our servers and an association to it, once open() ran their handshake.
struct OwnServerPeer
{
    const QByteArray key = dtlsConfig::keyFromHex(keyHex);
    DtlsServer server{key, 100};
    QSignalSpy serverGot{&server, &DtlsServer::DatagramReceived};
    std::unique_ptr<DtlsAssociation> association;
    std::unique_ptr<QSignalSpy> clientGot;

    bool open()
    {
        if (!server.listen(0))
            return false;
        association = std::make_unique<DtlsAssociation>(QStringLiteral("127.0.0.1"), server.serverPort(),
                                                        QStringLiteral("P"), key, 100);
        QSignalSpy ready(association.get(), &DtlsAssociation::EncryptedConnectionReady);
        clientGot = std::make_unique<QSignalSpy>(association.get(), &DtlsAssociation::DatagramReceived);
        association->startHandshake();
        return QTest::qWaitFor([&] { return !ready.isEmpty(); }, 120000);
    }
};

} // namespace

class tst_Dtls : public QObject
{
    Q_OBJECT
private slots:
    void keyFromHex_data();
    void keyFromHex();
    void peerKey();
    void serverHandshakeWithOpenssl();
    void serverWrongKeyKeepsServing();
    void serverIgnoresGarbage();
    void serverWithoutKeyRefuses();
    void associationWithOpensslServer();
    void associationRetransmits();
    void associationToOwnServer();
    void kivoClientWithheldChunk();
    void closeAlerts();
    void pacingPerPeer();
    void pacerFlushAtClose();
    void pacerCountsBytesPerTag();
    void pacerWakesAtTheDueTime();
    void secondPeerServedDuringLargeReply();
    void burstBeyondOneReadIsReadWhole();
    void loggedInAssociationOutlivesLoginTime_data();
    void loggedInAssociationOutlivesLoginTime();
};

void tst_Dtls::keyFromHex_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("valid") << "93e7d05c8a41" << QByteArray::fromHex("93e7d05c8a41");
    QTest::newRow("upper case, blanks") << " 93E7D05C8A41 " << QByteArray::fromHex("93e7d05c8a41");
    QTest::newRow("too short") << "93e7d05c8a4" << QByteArray();
    QTest::newRow("not hex") << "93e7d05c8a4z" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
}

void tst_Dtls::keyFromHex()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, key);
    QCOMPARE(dtlsConfig::keyFromHex(hex), key);
}

void tst_Dtls::peerKey()
{
    QCOMPARE(DtlsServer::peerKey(QHostAddress(QStringLiteral("::ffff:192.0.2.1")), 5000),
             QStringLiteral("192.0.2.1|5000"));
    QCOMPARE(DtlsServer::peerKey(QHostAddress(QStringLiteral("192.0.2.1")), 5000),
             QStringLiteral("192.0.2.1|5000"));
}

void tst_Dtls::serverHandshakeWithOpenssl()
{
    DtlsServer server(dtlsConfig::keyFromHex(keyHex));
    QSignalSpy infos(&server, &DtlsServer::infoMessage);
    QSignalSpy errors(&server, &DtlsServer::errorMessage);
    QSignalSpy received(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));
    QVERIFY(server.isListening());

    OpensslPeer client(clientArgs(server.serverPort(), keyHex, QStringLiteral("t")));
    QVERIFY(client.process().waitForStarted(TestWaits::answerMs));
    QTRY_VERIFY_WITH_TIMEOUT(containsText(infos, QStringLiteral("encrypted.")), 120000);

    // The first ClientHello had no cookie: it got a HelloVerifyRequest and no
    // peer state; the repeated one started the handshake.
    const int notVerified = indexOfText(infos, QStringLiteral(": not verified yet"));
    const int verified = indexOfText(infos, QStringLiteral(": verified, starting a handshake"));
    QVERIFY(notVerified >= 0);
    QVERIFY(verified > notVerified);
    QVERIFY(containsText(infos, QStringLiteral("received a client's identity: 't'")));
    QVERIFY(containsText(infos, QStringLiteral("session protocol: DTLS 1.2")));
    QCOMPARE(server.peerCount(), 1);

    client.process().write("ping\n");
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 120000);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("ping\n"));
    const QString clientIp = received.first().at(1).toString();
    const quint16 clientPort = quint16(received.first().at(2).toUInt());
    QCOMPARE(clientIp, QStringLiteral("::ffff:127.0.0.1"));

    // Replies reach the peer encrypted, one datagram per chunk.
    server.send(packetUdp(110, 0, 4, 0, QByteArray("110")), QHostAddress(clientIp), clientPort, 1);
    QTRY_VERIFY_WITH_TIMEOUT(client.output().contains("KIV"), 120000);

    client.process().closeWriteChannel();
    QVERIFY(ProcessWait::ended(client.process(), 120000));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().first().toString()));
}

void tst_Dtls::serverWrongKeyKeepsServing()
{
    DtlsServer server(dtlsConfig::keyFromHex(keyHex));
    server.setHandshakeTimeLimit(1500);
    QSignalSpy received(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));

    OpensslPeer bad(clientArgs(server.serverPort(), wrongKeyHex, QStringLiteral("bad")));
    QVERIFY(bad.process().waitForStarted(TestWaits::answerMs));
    QTRY_VERIFY_WITH_TIMEOUT(server.peerCount() == 1, 120000);
    bad.process().write("secret\n");

    OpensslPeer good(clientArgs(server.serverPort(), keyHex, QStringLiteral("good")));
    QVERIFY(good.process().waitForStarted(TestWaits::answerMs));
    good.process().write("hello\n");
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 120000);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("hello\n"));

    // The failed or stalled handshake is dropped; the good peer stays.
    QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 1, 120000);
    QTest::qWait(200);
    QCOMPARE(received.size(), 1);
    QVERIFY(!bad.output().contains("CONNECTION ESTABLISHED"));
}

void tst_Dtls::serverIgnoresGarbage()
{
    DtlsServer server(dtlsConfig::keyFromHex(keyHex));
    QSignalSpy received(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));
    QUdpSocket sender;
    for (const QByteArray &junk : {QByteArray("KIV"), QByteArray(300, '\x16'), QByteArray(1, '\0')})
        sender.writeDatagram(junk, QHostAddress::LocalHost, server.serverPort());
    QTest::qWait(300);
    QCOMPARE(server.peerCount(), 0);
    QVERIFY(received.isEmpty());
}

void tst_Dtls::serverWithoutKeyRefuses()
{
    DtlsServer server{QByteArray()};
    QSignalSpy errors(&server, &DtlsServer::errorMessage);
    QVERIFY(!server.listen(0));
    QVERIFY(!server.isListening());
    QCOMPARE(errors.size(), 1);
}

void tst_Dtls::associationWithOpensslServer()
{
    const quint16 port = freeUdpPort();
    OpensslPeer relay({QStringLiteral("s_server"), QStringLiteral("-dtls1_2"), QStringLiteral("-nocert"),
                       QStringLiteral("-psk"), keyHex, QStringLiteral("-psk_hint"), QStringLiteral("Kivobase"),
                       QStringLiteral("-port"), QString::number(port)});
    QVERIFY(relay.process().waitForStarted(TestWaits::answerMs));
    QTRY_VERIFY_WITH_TIMEOUT(relay.output().contains("ACCEPT"), 120000);

    DtlsAssociation association(QStringLiteral("127.0.0.1"), port, QStringLiteral("Proj1"),
                                dtlsConfig::keyFromHex(keyHex));
    QSignalSpy ready(&association, &DtlsAssociation::EncryptedConnectionReady);
    QSignalSpy received(&association, &DtlsAssociation::DatagramReceived);
    QSignalSpy errors(&association, &DtlsAssociation::errorMessage);
    association.startHandshake();
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 120000);
    QCOMPARE(ready.first().first().toString(), QStringLiteral("Proj1"));
    QVERIFY(association.isEncrypted());
    // s_server names an identity other than the one it was told to expect.
    QTRY_VERIFY2_WITH_TIMEOUT(relay.output().contains("got 'Proj1'"), relay.output().constData(), 120000);

    association.sendPacket(packetUdp(100, 1, QByteArray("{\"N\":\"Proj1\"}")), 1, 100);
    QTRY_VERIFY_WITH_TIMEOUT(relay.output().contains("KIV"), 120000);

    relay.process().write("pong\n");
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 120000);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("pong\n"));
    QVERIFY(errors.isEmpty());
    association.close();
}

void tst_Dtls::associationRetransmits()
{
    // A relay that never answers: the ClientHello is sent again on each
    // handshake time-out of the DTLS layer.
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
    DtlsAssociation association(QStringLiteral("127.0.0.1"), silent.localPort(), QStringLiteral("P"),
                                dtlsConfig::keyFromHex(keyHex));
    // Nothing goes out before the handshake is asked for and the socket is up.
    QTest::qWait(100);
    QVERIFY(!silent.hasPendingDatagrams());
    association.startHandshake();
    int hellos = 0;
    QElapsedTimer timer;
    timer.start();
    while (hellos < 2 && timer.elapsed() < TestWaits::answerMs) {
        QTest::qWait(50);
        while (silent.hasPendingDatagrams()) {
            QByteArray dg(int(silent.pendingDatagramSize()), Qt::Uninitialized);
            silent.readDatagram(dg.data(), dg.size());
            if (dg.size() > 13 && dg.at(0) == 0x16 && dg.at(13) == 0x01)   // handshake, ClientHello
                ++hellos;
        }
    }
    QCOMPARE(hellos, 2);
    QVERIFY(!association.isEncrypted());
}

void tst_Dtls::associationToOwnServer()
{
    OwnServerPeer peer;
    QVERIFY(peer.open());
    DtlsServer &server = peer.server;
    DtlsAssociation &association = *peer.association;
    const QSignalSpy &serverGot = peer.serverGot;
    const QSignalSpy &clientGot = *peer.clientGot;

    // 4 chunks of at most 100 bytes, each carrying the pause value.
    const QByteArray payload = randomBytes(330, 7);
    association.sendPacket(packetUdp(4, 0, 9, 3, payload), 7, 60);
    QVERIFY(association.pauseValue() == 7);
    QTRY_COMPARE_WITH_TIMEOUT(serverGot.size(), 4, 120000);
    for (int i = 0; i < 4; ++i) {
        const datagramRead r = datagram::read(serverGot.at(i).at(0).toByteArray());
        QCOMPARE(r.status, datagramRead::Ok);
        QCOMPARE(int(r.count), 4);
        QCOMPARE(int(r.control1), 7);
        QCOMPARE(int(r.control2), 60);
    }

    // And back: the server writes its own second control value, 50.
    const QString ip = serverGot.first().at(1).toString();
    const quint16 port = quint16(serverGot.first().at(2).toUInt());
    server.send(packetUdp(4, 0, 9, 3, payload.left(250)), QHostAddress(ip), port, 2);
    QTRY_COMPARE_WITH_TIMEOUT(clientGot.size(), 3, 120000);
    for (int i = 0; i < 3; ++i) {
        const datagramRead r = datagram::read(clientGot.at(i).at(0).toByteArray());
        QCOMPARE(r.status, datagramRead::Ok);
        QCOMPARE(int(r.index), i);
        QCOMPARE(int(r.control1), 2);
        QCOMPARE(int(r.control2), 50);
    }

    // A peer the server drops gets nothing more.
    server.removePeer(QHostAddress(ip), port);
    QCOMPARE(server.peerCount(), 0);
    server.send(packetUdp(4, 1, "x"), QHostAddress(ip), port, 1);
    QTest::qWait(100);
    QCOMPARE(clientGot.size(), 3);
}

void tst_Dtls::kivoClientWithheldChunk()
{
    DtlsServer server(dtlsConfig::keyFromHex(keyHex), 50);
    QSignalSpy got(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));

    const QByteArray payload = randomBytes(180, 3);
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(KIVO_BIN_DIR "/kivo-client"),
                 {QStringLiteral("dtls"), QStringLiteral("--port"), QString::number(server.serverPort()),
                  QStringLiteral("--psk"), keyHex, QStringLiteral("--code"), QStringLiteral("4"),
                  QStringLiteral("--number"), QStringLiteral("9"), QStringLiteral("--client"), QStringLiteral("3"),
                  QStringLiteral("--payload-hex"), QString::fromLatin1(payload.toHex()),
                  QStringLiteral("--chunk-size"), QStringLiteral("50"), QStringLiteral("--withhold"),
                  QStringLiteral("1"), QStringLiteral("--answer-resend"), QStringLiteral("--expect"),
                  QStringLiteral("2"), QStringLiteral("--wait"), QStringLiteral("60000")});
    QVERIFY(client.waitForStarted(TestWaits::answerMs));

    // Chunks 0, 2 and 3 arrive; 1 is held back.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 3, 120000);
    QList<int> indices;
    for (const QList<QVariant> &args : qAsConst(got)) {
        const datagramRead r = datagram::read(args.at(0).toByteArray());
        QCOMPARE(r.status, datagramRead::Ok);
        QCOMPARE(int(r.count), 4);
        QCOMPARE(int(r.packet.packetNumber), 9);
        QCOMPARE(int(r.packet.clientId), 3);
        QCOMPARE(int(r.control2), 100);
        indices.append(r.index);
    }
    QCOMPARE(indices, (QList<int>{0, 2, 3}));

    // Asked for it, the client sends exactly the missing chunk.
    const QString ip = got.first().at(1).toString();
    const quint16 port = quint16(got.first().at(2).toUInt());
    server.send(packetUdp(99, 99, QByteArray("1")), QHostAddress(ip), port, 1);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 4, 120000);
    QCOMPARE(int(datagram::read(got.at(3).at(0).toByteArray()).index), 1);

    // Sent within the pacing gap of the code 99, the answer leaves on the
    // server's timer: the loop runs until the client has it and ends.
    server.send(packetUdp(4, 9, QByteArray("done")), QHostAddress(ip), port, 1);
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, TestWaits::answerMs);
    QVERIFY(ProcessWait::ended(client, 90000));
    QCOMPARE(client.exitCode(), 0);
    const QByteArray out = client.readAllStandardOutput();
    QVERIFY2(out.contains("resent 1"), out.constData());
    QVERIFY2(out.contains("packet number=9 code=4 sub=0 reserved=0 client=0 payload=done"), out.constData());
}

void tst_Dtls::closeAlerts()
{
    const QByteArray key = dtlsConfig::keyFromHex(keyHex);
    DtlsServer server(key);
    QSignalSpy serverGot(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));
    const quint16 serverPort = server.serverPort();

    // A client that says goodbye leaves the peer list.
    {
        DtlsAssociation leaving(QStringLiteral("127.0.0.1"), serverPort, QStringLiteral("A"), key);
        QSignalSpy ready(&leaving, &DtlsAssociation::EncryptedConnectionReady);
        leaving.startHandshake();
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 1, 120000);
        leaving.close();
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 0, 120000);
    }

    // The relay's close alert: the association's socket closes at the next datagram.
    DtlsAssociation association(QStringLiteral("127.0.0.1"), serverPort, QStringLiteral("B"), key);
    QSignalSpy ready(&association, &DtlsAssociation::EncryptedConnectionReady);
    QSignalSpy errors(&association, &DtlsAssociation::errorMessage);
    association.startHandshake();
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 120000);
    association.sendPacket(packetUdp(102, 1, "P"), 1, 100);
    QTRY_VERIFY_WITH_TIMEOUT(!serverGot.isEmpty(), 120000);
    const quint16 associationPort = quint16(serverGot.last().at(2).toUInt());
    server.shutdown();
    QTest::qWait(100);
    QUdpSocket relayAgain;
    QVERIFY(relayAgain.bind(QHostAddress(QHostAddress::Any), serverPort));
    relayAgain.writeDatagram("late", QHostAddress(QHostAddress::LocalHost), associationPort);
    QTRY_VERIFY_WITH_TIMEOUT(containsText(errors, QStringLiteral("B: shutdown alert received")), 120000);
}

namespace {

// A test lane, named by its first letter.
DatagramPacer::Lane lane(const char *name)
{
    return DatagramPacer::Lane{0, 0, quint32(name[0])};
}

struct Written {
    QString peer;
    QByteArray datagram;
    qint64 atNs;
};

} // namespace

void tst_Dtls::pacingPerPeer()
{
    DatagramPacer pacer;
    QElapsedTimer clock;
    clock.start();
    QList<Written> written;
    auto writer = [&](const QString &peer) {
        return [&, peer](const QByteArray &dg) { written.append({peer, dg, clock.nsecsElapsed()}); };
    };
    auto numbered = [](const char *prefix, int n) {
        QList<QByteArray> list;
        for (int i = 0; i < n; ++i)
            list << QByteArray(prefix) + QByteArray::number(i);
        return list;
    };

    // The first datagram of an idle peer leaves at once, the rest wait.
    pacer.enqueue(lane("A"), numbered("a", 20), 1, writer(QStringLiteral("A")));
    QCOMPARE(written.size(), 1);
    QCOMPARE(pacer.pending(lane("A")), 19);
    pacer.enqueue(lane("B"), numbered("b", 3), 1, writer(QStringLiteral("B")));
    QCOMPARE(written.size(), 2);
    // A re-send for A queues behind A's reply.
    pacer.enqueue(lane("A"), {QByteArrayLiteral("again")}, 2, writer(QStringLiteral("A")));
    QTRY_COMPARE_WITH_TIMEOUT(pacer.pending(), 0, 120000);

    QList<QByteArray> toA, toB;
    QList<qint64> timesA, timesB;
    for (const Written &w : qAsConst(written)) {
        (w.peer == QLatin1String("A") ? toA : toB) << w.datagram;
        (w.peer == QLatin1String("A") ? timesA : timesB) << w.atNs;
    }
    QCOMPARE(toA, numbered("a", 20) << QByteArrayLiteral("again"));
    QCOMPARE(toB, numbered("b", 3));
    for (const QList<qint64> &times : {timesA, timesB}) {
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 1000000,
                     qPrintable(QStringLiteral("gap %1 ns").arg(times.at(i) - times.at(i - 1))));
    }
    // B was served while A's queue ran: its last datagram left before A's.
    QVERIFY(timesB.last() < timesA.at(10));

    // The spacing also holds across packets: the next one waits out the gap.
    // A loaded machine may stall this thread past the gap between the two
    // calls; then the second may leave at once. Read the clock after the
    // call: while it is still within the gap, the second must have waited.
    written.clear();
    pacer.enqueue(lane("C"), {QByteArrayLiteral("c0")}, 50, writer(QStringLiteral("C")));
    pacer.enqueue(lane("C"), {QByteArrayLiteral("c1")}, 1, writer(QStringLiteral("C")));
    const qint64 afterSecond = clock.nsecsElapsed();
    QVERIFY(!written.isEmpty());
    if (afterSecond - written.at(0).atNs < 50000000)
        QCOMPARE(written.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 2, 120000);
    QVERIFY(written.at(1).atNs - written.at(0).atNs >= 50000000);
}

void tst_Dtls::pacerFlushAtClose()
{
    DatagramPacer pacer;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> times;
    pacer.enqueue(lane("relay"), {"1", "2", "3", "4"}, 1,
                  [&](const QByteArray &) { times << clock.nsecsElapsed(); });
    pacer.flush();
    QCOMPARE(times.size(), 4);
    QCOMPARE(pacer.pending(), 0);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times.at(i) - times.at(i - 1) >= 1000000);
    // Dropped peers get nothing more.
    pacer.enqueue(lane("x"), {"1", "2"}, 1, [&](const QByteArray &) { times << 0; });
    pacer.dropPeer(lane("x"));
    QTest::qWait(20);
    QCOMPARE(times.size(), 5);
}

// One lane carries datagrams for several clients: each tag's bytes are
// known and told as they change, and one tag's datagrams can be dropped
// while the others still leave in their order.
void tst_Dtls::pacerCountsBytesPerTag()
{
    DatagramPacer pacer;
    QHash<quint16, QList<qint64>> told;
    pacer.setTagBytesChanged([&](quint16 tag, qint64 bytes) { told[tag] << bytes; });
    QList<QByteArray> written;
    const auto writer = [&](const QByteArray &dg) { written << dg; };
    const QByteArray big(32 * 1024, 'x');
    const qint64 unit = big.size() + 1;
    QList<QByteArray> forOne;
    for (int i = 0; i < 8; ++i)
        forOne << big + QByteArray::number(i);
    const QList<QByteArray> forTwo{QByteArrayLiteral("two0"), QByteArrayLiteral("two1")};
    // No event loop runs: nothing but the first datagram leaves until the flush.
    pacer.enqueue(lane("relay"), forOne, 1, writer, 1);
    pacer.enqueue(lane("relay"), forTwo, 1, writer, 2);
    pacer.enqueue(lane("relay"), {QByteArrayLiteral("untagged")}, 1, writer);
    QCOMPARE(written.size(), 1);
    QCOMPARE(pacer.pendingBytes(lane("relay"), 1), 7 * unit);
    QCOMPARE(pacer.pendingBytes(lane("relay"), 2), 8);
    QCOMPARE(told.value(1), QList<qint64>{8 * unit});   // at growth, not per datagram
    QCOMPARE(told.value(2), QList<qint64>{8});

    // Dropped from the middle of the lane: the rest keep their order.
    pacer.dropTag(lane("relay"), 2);
    QCOMPARE(told.value(2), (QList<qint64>{8, 0}));
    QCOMPARE(pacer.pendingBytes(lane("relay"), 2), 0);
    QCOMPARE(pacer.pendingBytes(lane("relay")), 7 * unit + 8);
    written.clear();
    pacer.flush();
    QCOMPARE(written, forOne.mid(1) << QByteArrayLiteral("untagged"));
    // Told each time 64 KiB more have gone, and when none are left.
    QCOMPARE(told.value(1), (QList<qint64>{8 * unit, 6 * unit, 4 * unit, 2 * unit, 0}));

    // A lane that goes tells each of its tags that nothing is left.
    pacer.enqueue(lane("relay"), forTwo + forTwo, 1, writer, 3);
    pacer.clear();
    QCOMPARE(told.value(3), (QList<qint64>{16, 0}));
}

void tst_Dtls::pacerWakesAtTheDueTime()
{
    // The timer is set for the moment the next datagram may leave, not for
    // that moment rounded up to a whole millisecond (a 1 ms gap became up
    // to 2 ms).
    DatagramPacer pacer;
    int written = 0;
    const auto count = [&](const QByteArray &) { ++written; };
    pacer.enqueue(lane("A"), {"a0", "a1", "a2"}, 1, count);
    QCOMPARE(written, 1);
    QVERIFY(pacer.dueNs(lane("A")) > 0);
    QCOMPARE(pacer.wakeNs(), pacer.dueNs(lane("A")));
    // A later peer does not move the wake; an earlier one would.
    pacer.enqueue(lane("B"), {"b0", "b1"}, 5, count);
    QCOMPARE(pacer.wakeNs(), pacer.dueNs(lane("A")));
    QTRY_COMPARE_WITH_TIMEOUT(pacer.pending(lane("A")), 0, 5000);
    QCOMPARE(pacer.wakeNs(), pacer.dueNs(lane("B")));
    QTRY_COMPARE_WITH_TIMEOUT(pacer.pending(), 0, 5000);
    QCOMPARE(pacer.wakeNs(), qint64(-1));
    QCOMPARE(written, 5);
}

void tst_Dtls::secondPeerServedDuringLargeReply()
{
    const QByteArray key = dtlsConfig::keyFromHex(keyHex);
    DtlsServer server(key, 100);
    QSignalSpy serverGot(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));

    DtlsAssociation first(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("A"), key, 100);
    DtlsAssociation second(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("B"), key, 100);
    QSignalSpy firstReady(&first, &DtlsAssociation::EncryptedConnectionReady);
    QSignalSpy secondReady(&second, &DtlsAssociation::EncryptedConnectionReady);
    QSignalSpy firstGot(&first, &DtlsAssociation::DatagramReceived);
    QSignalSpy secondGot(&second, &DtlsAssociation::DatagramReceived);
    first.startHandshake();
    second.startHandshake();
    QTRY_VERIFY_WITH_TIMEOUT(!firstReady.isEmpty() && !secondReady.isEmpty(), 120000);

    // Each says hello so that the server learns its port.
    first.sendPacket(packetUdp(112, 1, "A"), 1, 100);
    second.sendPacket(packetUdp(112, 1, "B"), 1, 100);
    QTRY_COMPARE_WITH_TIMEOUT(serverGot.size(), 2, 120000);
    QHash<QString, quint16> ports;
    for (const QList<QVariant> &args : qAsConst(serverGot))
        ports.insert(QString::fromLatin1(PayloadCodec::uncompress(datagram::read(args.at(0).toByteArray()).chunk)),
                     quint16(args.at(2).toUInt()));
    const QHostAddress local(QHostAddress::LocalHost);

    // An incompressible reply of 600 chunks to the first: at least 600 ms paced.
    const QByteArray payload = randomBytes(60000, 11);
    server.send(packetUdp(4, 0, 9, 3, payload), local, ports.value(QStringLiteral("A")), 1);
    const int total = server.queuedDatagrams(local, ports.value(QStringLiteral("A"))) + 1;
    QVERIFY(total > 550);

    // The second asks meanwhile and is answered long before the first's reply ends.
    second.sendPacket(packetUdp(112, 2, "B again"), 1, 100);
    QTRY_COMPARE_WITH_TIMEOUT(serverGot.size(), 3, 120000);
    server.send(packetUdp(112, 2, "for B"), local, ports.value(QStringLiteral("B")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(secondGot.size(), 1, 120000);
    QVERIFY(server.queuedDatagrams(local, ports.value(QStringLiteral("A"))) > 0);
    QVERIFY2(firstGot.size() < total, qPrintable(QString::number(firstGot.size())));

    // The first gets every chunk, in order.
    QTRY_COMPARE_WITH_TIMEOUT(firstGot.size(), total, 120000);
    for (int i = 0; i < total; ++i)
        QCOMPARE(int(datagram::read(firstGot.at(i).at(0).toByteArray()).index), i);
}

// Datagrams that piled up in the socket while the thread was busy, many
// times what one notification reads: every one is read from the
// notifications alone, none waits for a later read from elsewhere.
void tst_Dtls::burstBeyondOneReadIsReadWhole()
{
    OwnServerPeer peer;
    QVERIFY(peer.open());
    DtlsServer &server = peer.server;
    DtlsAssociation &association = *peer.association;
    const QSignalSpy &serverGot = peer.serverGot;

    // Some 1 000 chunks; the close writes them all before it returns, so
    // the server's thread (this one) reads none meanwhile.
    const QByteArray payload = randomBytes(100000, 5);
    const qint64 dropsBefore = udpQueue(server.serverPort()).drops;
    association.sendPacket(packetUdp(4, 0, 9, 3, payload), 0, 100);
    association.close();
    QTRY_VERIFY_WITH_TIMEOUT(!serverGot.isEmpty(), 120000);
    const int total = datagram::read(serverGot.first().at(0).toByteArray()).count;
    QVERIFY(total > 900);
    // A small system cap on the socket's buffer drops the rest of a burst;
    // those are not for the server to read.
    const auto readOrDropped = [&] {
        return serverGot.size() + int(udpQueue(server.serverPort()).drops - dropsBefore);
    };
    QTRY_COMPARE_WITH_TIMEOUT(readOrDropped(), total, 120000);
    int last = -1;
    for (const QList<QVariant> &args : qAsConst(serverGot)) {
        const int index = datagram::read(args.at(0).toByteArray()).index;
        QVERIFY(index > last);
        last = index;
    }
}

QTEST_GUILESS_MAIN(tst_Dtls)
#include "tst_dtls.moc"
#include "TestWaits.h"

void tst_Dtls::loggedInAssociationOutlivesLoginTime_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("login of no name (project without users)") << false;
    QTest::newRow("named login") << true;
}

// A logged-in client that waits longer than the login time (at a barrier,
// reading a form) keeps its association; only the one that never logged in
// goes. Its datagrams would otherwise meet the cookie check and go unanswered.
void tst_Dtls::loggedInAssociationOutlivesLoginTime()
{
    QFETCH(bool, named);
    const QByteArray key = dtlsConfig::keyFromHex(keyHex);
    DtlsServer server(key, 100);
    server.setLoginTimeLimit(1000);
    QSignalSpy serverGot(&server, &DtlsServer::DatagramReceived);
    QVERIFY(server.listen(0));

    // The logged-in peer shakes hands first: its time would run out first.
    DtlsAssociation loggedIn(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("P"), key, 100);
    QSignalSpy loggedInReady(&loggedIn, &DtlsAssociation::EncryptedConnectionReady);
    QSignalSpy loggedInGot(&loggedIn, &DtlsAssociation::DatagramReceived);
    loggedIn.startHandshake();
    QTRY_VERIFY_WITH_TIMEOUT(!loggedInReady.isEmpty(), 120000);
    loggedIn.sendPacket(packetUdp(2, 1, "login"), 1, 50);
    QTRY_COMPARE_WITH_TIMEOUT(serverGot.size(), 1, 120000);
    const QHostAddress address(serverGot.first().at(1).toString());
    const quint16 port = quint16(serverGot.first().at(2).toUInt());
    server.setLoggedIn(address, port,
                       named ? server.ledger().loginHolder(QStringLiteral("ann")) : PeerLedger::addressHolder(address));

    DtlsAssociation silent(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("P"), key, 100);
    QSignalSpy silentReady(&silent, &DtlsAssociation::EncryptedConnectionReady);
    silent.startHandshake();
    QTRY_VERIFY_WITH_TIMEOUT(!silentReady.isEmpty(), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 2, 120000);

    // The silent one's login time runs out: it is dropped, the other stays.
    QTRY_VERIFY_WITH_TIMEOUT(server.peerCount() < 2, 120000);
    QCOMPARE(server.peerCount(), 1);
    server.send(packetUdp(4, 1, "still here"), address, port, 1);
    QTRY_COMPARE_WITH_TIMEOUT(loggedInGot.size(), 1, 120000);
}
