// "dtls": a pre-shared-key DTLS association, one packet as datagrams (some
// may be withheld), then prints every datagram and whole packet that comes back.
#include "ChunkAssembler.h"
#include "ClientCommands.h"
#include "ClientSession.h"

#include <QCoreApplication>
#include <QDtls>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>
#include <QThread>
#include <QUdpSocket>
#include <QVector>

namespace {

// Takes what is already queued and does not wait, so callers wait on the socket first. One wait
// may cover several arrivals, hence a list. Each entry stays one datagram, because the handshake
// and the decryption below work on whole datagrams.
QList<QByteArray> readAll(QUdpSocket &socket)
{
    QList<QByteArray> list;
    QByteArray dg;
    while (ClientSession::readPendingDatagram(socket, &dg))
        list.append(dg);
    return list;
}

// Options are checked before the socket exists; after that come the handshake, the sending and the
// receiving. A bad option or failed handshake gives ExitFailed; fewer whole packets than --expect
// gives ExitShort.
int dtlsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    addPacketOptions(parser);
    parser.addOptions({
        {"psk", "Pre-shared key, 12 hex digits.", "hex"},
        {"identity", "PSK identity (default kivo-client).", "name", "kivo-client"},
        {"chunk-size", "Bytes of compressed payload per datagram.", "bytes", "1000"},
        {"withhold", "Chunk indices not sent the first time, e.g. 1,3.", "list"},
        {"pause", "First control byte (pause value).", "value", "16"},
        {"ping", "Second control byte (round-trip estimate).", "value", "100"},
        {"answer-resend", "Answer code-99 requests with the chunks they list."},
    });
    int parseRc = ExitFailed;
    if (!parseArgs(parser, QStringLiteral("dtls"), args, out, err, &parseRc))
        return parseRc;
    PacketOptions o;
    QString error;
    if (!readPacketOptions(parser, &o, &error)) {
        err << "kivo-client dtls: " << error << "\n";
        return ExitFailed;
    }
    const QByteArray key = QByteArray::fromHex(parser.value("psk").toLatin1());
    // The test is on decoded bytes: 12 digits make 6 bytes, while 10 make 5 and are refused.
    if (key.size() != 6) {
        err << "kivo-client dtls: --psk must be 12 hex digits\n";
        return ExitFailed;
    }
    bool listOk = false;
    const QList<int> withheld = parseIndexList(parser.value("withhold"), &listOk);
    if (!listOk) {
        err << "kivo-client dtls: --withhold must list chunk indices\n";
        return ExitFailed;
    }
    int chunkSize = 0, pauseValue = 0, pingValue = 0;
    if (!readInts(parser, QStringLiteral("dtls"),
                  {{"chunk-size", 1, 32767, &chunkSize}, {"pause", 0, 255, &pauseValue}, {"ping", 0, 255, &pingValue}},
                  err))
        return ExitFailed;
    // The 0 to 255 limits above keep these casts lossless; 256 would wrap to 0.
    const quint8 pause = quint8(pauseValue);
    const quint8 ping = quint8(pingValue);
    const QByteArray identity = parser.value("identity").toLatin1();

    // QHostAddress parses literal addresses and looks up no names, so a host name ends up null and
    // is refused here.
    const QHostAddress address(o.host);
    if (address.isNull()) {
        err << "kivo-client dtls: --host must be an address\n";
        return ExitFailed;
    }
    QUdpSocket socket;
    // Connecting a UDP socket sends nothing to the peer, so success here does not show that a
    // server exists. An absent one shows up only when the handshake loop runs out of time.
    socket.connectToHost(address, o.port);
    if (!socket.waitForConnected(5000)) {
        err << "kivo-client dtls: cannot open the socket: " << socket.errorString() << "\n";
        return ExitFailed;
    }
    QDtls dtls(QSslSocket::SslClientMode);
    dtls.setDtlsConfiguration(ClientSession::dtlsConfiguration());
    dtls.setPeer(address, o.port);
    // The signal fires from inside doHandshake, so it has to be connected before the first call.
    // The lambda holds references to identity and key, which must outlive dtls.
    QObject::connect(&dtls, &QDtls::pskRequired, [&](QSslPreSharedKeyAuthenticator *auth) {
        auth->setIdentity(identity);
        auth->setPreSharedKey(key);
    });
    // Sends the lost handshake messages again. The time-out comes from a timer, so it fires only
    // while events are processed, which the loop below does after each wait of at most 100 ms.
    QObject::connect(&dtls, &QDtls::handshakeTimeout, [&]() { dtls.handleTimeout(&socket); });

    QElapsedTimer timer;
    timer.start();
    if (!dtls.doHandshake(&socket)) {
        err << "kivo-client dtls: handshake failed: " << dtls.dtlsErrorString() << "\n";
        return ExitFailed;
    }
    while (!dtls.isConnectionEncrypted() && timer.elapsed() < 10000) {
        socket.waitForReadyRead(100);
        const QList<QByteArray> datagrams = readAll(socket);
        for (const QByteArray &dg : datagrams) {
            if (!dtls.doHandshake(&socket, dg)) {
                err << "kivo-client dtls: handshake failed: " << dtls.dtlsErrorString() << "\n";
                return ExitFailed;
            }
            // Once encrypted there is no handshake left to continue, and another doHandshake call
            // would return false and be reported as a failure.
            if (dtls.isConnectionEncrypted())
                break;
        }
        QCoreApplication::processEvents();   // handshake time-outs
    }
    if (!dtls.isConnectionEncrypted()) {
        err << "kivo-client dtls: no session (wrong key or no server)\n";
        return ExitFailed;
    }
    out << "encrypted " << dtls.sessionCipher().name() << "\n";
    out.flush();

    // Cuts the packet into datagrams afresh on each call and returns the indices really sent. An
    // empty `only` selects all chunks. With --withhold 1,3 and skipWithheld set, chunks 1 and 3
    // are neither sent nor listed.
    auto sendChunks = [&](const QList<int> &only, bool skipWithheld) {
        const QList<QByteArray> all = Wire::datagrams(o.header, o.payload, chunkSize, pause, ping, only);
        QList<int> sent;
        for (const QByteArray &dg : all) {
            const int index = Wire::readDatagram(dg).index;
            if (skipWithheld && withheld.contains(index))
                continue;
            dtls.writeDatagramEncrypted(&socket, dg);
            sent.append(index);
            QThread::msleep(1);
        }
        return sent;
    };
    // Each round sends the same header and payload, so the packet number stays the same, and the
    // withheld chunks are left out every time.
    for (int r = 0; r < o.repeat; ++r) {
        const QList<int> sent = sendChunks({}, true);
        QStringList indices;
        for (int i : sent)
            indices.append(QString::number(i));
        out << "sent packet " << headerText(o.header) << " chunks=" << indices.join(QLatin1Char(',')) << "\n";
        out.flush();
    }

    int received = 0;
    ChunkAssembler assembler;
    timer.restart();
    // With --expect 0 this listens for the whole wait. The count is tested only between batches,
    // so more packets than expected may be printed.
    while ((o.expect == 0 || received < o.expect) && timer.elapsed() < o.waitMs) {
        // The lower bound matters: a wait of -1 would mean no time limit in Qt. With 50 ms left it
        // waits 50, with 3000 left it waits 100.
        socket.waitForReadyRead(int(qBound<qint64>(1, o.waitMs - timer.elapsed(), 100)));
        const QList<QByteArray> datagrams = readAll(socket);
        for (const QByteArray &encrypted : datagrams) {
            const QByteArray plain = dtls.decryptDatagram(&socket, encrypted);
            // The peer's close is reported as an error of the decryption, so it is tested before
            // the plain text. This return needs no shutdown, but applies the same exit rule as the
            // end of the function.
            if (dtls.dtlsError() == QDtlsError::RemoteClosedConnectionError) {
                out << "closed\n";
                out << "received " << received << "\n";
                return o.expect > 0 && received < o.expect ? ExitShort : ExitOk;
            }
            if (plain.isEmpty())
                continue;
            const Wire::Datagram d = Wire::readDatagram(plain);
            out << "datagram " << headerText(d.header) << " magic=" << QString::fromLatin1(d.magic)
                << " count=" << d.count << " index=" << d.index << " control1=" << d.control1
                << " control2=" << d.control2 << " bytes=" << d.chunk.size()
                << (d.wellFormed ? "" : " malformed") << "\n";
            // Malformed datagrams are printed above for inspection but never reach the assembler.
            if (!d.wellFormed)
                continue;
            QByteArray joined;
            // True only when the packet is whole. A packet of three chunks thus prints three
            // "datagram" lines, then one "packet" line.
            if (!assembler.add(d, &joined))
                continue;
            bool ok = false;
            // Chunks are slices of one compressed payload, so only the joined bytes can be
            // uncompressed. A packet that fails here still counts as received.
            const QByteArray payload = Wire::uncompress(joined, &ok);
            ++received;
            out << "packet " << headerText(d.header) << (ok ? "" : " bad-payload")
                << " payload=" << Wire::printable(payload, o.hex) << "\n";
            if (d.header.code == 99 && parser.isSet("answer-resend")) {
                bool good = false;
                const QList<int> asked = parseIndexList(QString::fromUtf8(payload), &good);
                // An empty list must not reach sendChunks, where it would mean the whole packet.
                // Withheld chunks are sent this time, since skipWithheld is false.
                if (good && !asked.isEmpty()) {
                    sendChunks(asked, false);
                    out << "resent " << QString::fromUtf8(payload) << "\n";
                }
            }
        }
        out.flush();
        QCoreApplication::processEvents();
    }
    out << "received " << received << "\n";
    if (dtls.isConnectionEncrypted())
        dtls.shutdown(&socket);
    return o.expect > 0 && received < o.expect ? ExitShort : ExitOk;
}

} // namespace

KIVO_TOOL_COMMAND("dtls", "send one packet as DTLS datagrams (PSK) and print what comes back", dtlsCommand);
