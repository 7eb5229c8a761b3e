/*
 * Plays one relay towards a manager, over DTLS or TCP, and reports what it sees as JSON events
 * through m_output. Each transport has a main port and a second one picked by the system. Incoming
 * bytes pass through readUdp and onDatagram, or through readTcp, until they form a packet; handle
 * then reports it and answers through send as m_behaviour dictates. Peers are owned by m_peers and
 * referred to by id across callbacks, since a disconnect can remove them. m_dockedPeer names the
 * current link, with -1 for none, and inject prefers it.
 */
#include "RelayInstance.h"

#include <QJsonDocument>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>

namespace {

// Command codes of the relay protocol.
enum : int {
    Resend = 99,
    Hello = 100,
    Dock = 101,
    Heartbeat = 102,
    Leave = 103,
    ToClient = 106,
    FromClient = 107,
    Clients = 108,
    NewIps = 109,
    // Arrives either as a packet code of its own or as the subCode of a ToClient packet.
    Ack = 110
};

// These names serve twice: as keys into the templates of m_behaviour and as field names of the
// dock response.
const char *const templateKeys[] = {"S_SC", "S_S1", "S_S2", "S_I", "S_U", "S_D1", "S_D2"};

// A JSON object is nested in the event as it is. Everything else, such as an array, plain text or
// broken JSON, goes in as a string, so an event never loses a payload that failed to parse.
QJsonValue payloadValue(const QByteArray &payload)
{
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (doc.isObject())
        return doc.object();
    return QString::fromUtf8(payload);
}

} // namespace

RelayInstance::RelayInstance(const QString &address, quint16 port, bool tcp, const QByteArray &psk,
                             const RelayBehaviour &behaviour, Encipher encipher, Output output)
    : m_address(address)
    , m_port(port)
    , m_tcp(tcp)
    , m_psk(psk)
    , m_behaviour(behaviour)
    , m_encipher(std::move(encipher))
    , m_output(std::move(output))
{
    // The configuration is built once here and given to each DTLS peer; in TCP mode it stays
    // unused.
    m_config = QSslConfiguration::defaultDtlsConfiguration();
    m_config.setProtocol(QSsl::DtlsV1_2OrLater);
    // The cipher suites admitted below authenticate by the shared key and carry no certificate, so
    // there is nothing for the peer check to verify.
    m_config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_config.setPreSharedKeyIdentityHint("Kivobase");
    QList<QSslCipher> ciphers;
    // Without this filter the handshake could settle on a suite that needs a certificate, and none
    // is configured. PSK-AES128-GCM-SHA256 passes, for example, while suites starting with
    // ECDHE-RSA- or DHE-PSK- do not.
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (cipher.name().startsWith(QLatin1String("PSK-"))
            || cipher.name().startsWith(QLatin1String("ECDHE-PSK-")))
            ciphers << cipher;
    }
    m_config.setCiphers(ciphers);
}

RelayInstance::~RelayInstance() = default;

bool RelayInstance::start(QString *error)
{
    // QHostAddress parses a numeric address and does no name lookup, so m_address can't be a host
    // name.
    const QHostAddress host(m_address);
    if (m_tcp) {
        connect(&m_tcpServer, &QTcpServer::newConnection, this,
                [this] { newTcpConnection(&m_tcpServer, false); });
        connect(&m_tcpSecond, &QTcpServer::newConnection, this,
                [this] { newTcpConnection(&m_tcpSecond, true); });
        // Port 0 lets the system choose the second port, so its number is known only once
        // listening has begun.
        if (!m_tcpServer.listen(host, m_port) || !m_tcpSecond.listen(host, 0)) {
            *error = m_tcpServer.errorString();
            return false;
        }
        // The ports are read back from the servers, which also gives the real number when m_port
        // is 0.
        print(QStringLiteral("listening"), nullptr,
              {{QStringLiteral("port"), int(m_tcpServer.serverPort())},
               {QStringLiteral("secondPort"), int(m_tcpSecond.serverPort())}});
        return true;
    }
    connect(&m_udp, &QUdpSocket::readyRead, this, [this] { readUdp(&m_udp, false); });
    connect(&m_udpSecond, &QUdpSocket::readyRead, this, [this] { readUdp(&m_udpSecond, true); });
    if (!m_udp.bind(host, m_port) || !m_udpSecond.bind(host, 0)) {
        *error = m_udp.errorString();
        return false;
    }
    print(QStringLiteral("listening"), nullptr,
          {{QStringLiteral("port"), int(m_udp.localPort())},
           {QStringLiteral("secondPort"), int(m_udpSecond.localPort())}});
    return true;
}

void RelayInstance::print(const QString &event, Peer *peer, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("relay"), m_address);
    // With a peer, secondPort is a boolean telling which port it came in on. The listening event
    // passes no peer and uses the same field for the port number.
    if (peer)
        fields.insert(QStringLiteral("secondPort"), peer->secondPort);
    m_output(fields);
}

// Gives nullptr once the peer is gone. Ids only count up and are not handed out again, so an old
// id held by a callback can't hit a newer peer.
RelayInstance::Peer *RelayInstance::peerById(int id)
{
    for (auto &peer : m_peers) {
        if (peer->id == id)
            return peer.get();
    }
    return nullptr;
}

// Called from within doHandshake. The same key is set whatever identity the client names; a client
// with another key ends in handshakeFailed.
void RelayInstance::pskRequired(QSslPreSharedKeyAuthenticator *auth)
{
    auth->setPreSharedKey(m_psk);
}

// ---- DTLS ----------------------------------------------------------------

void RelayInstance::readUdp(QUdpSocket *socket, bool second)
{
    // The budget bounds the work of one call, so a busy socket can't keep the event loop from
    // timers and other peers.
    for (int budget = 0; budget < 512 && socket->hasPendingDatagrams(); ++budget) {
        // pendingDatagramSize gives -1 when nothing is readable, and qMax keeps that from becoming
        // a negative array size.
        QByteArray datagram(int(qMax<qint64>(socket->pendingDatagramSize(), 0)), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 got = socket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        if (got < 0)
            continue;
        datagram.resize(int(got));

        // UDP has no connections, so the sender's address and port plus the receiving socket
        // identify the peer. A client that uses both ports therefore has two peers, each with its
        // own DTLS session.
        Peer *peer = nullptr;
        for (auto &p : m_peers) {
            if (p->dtls && p->address.isEqual(from) && p->port == fromPort
                && p->secondPort == second)
                peer = p.get();
        }
        if (!peer) {
            // No peer is created until the client has returned the cookie, which shows that it
            // really receives at the address it sends from.
            if (!m_verifier.verifyClient(socket, datagram, from, fromPort))
                continue;   // a cookie went out; the client comes back with it
            auto created = std::make_unique<Peer>();
            created->id = m_nextPeerId++;
            created->secondPort = second;
            created->address = from;
            created->port = fromPort;
            created->dtls = std::make_unique<QDtls>(QSslSocket::SslServerMode);
            created->dtls->setDtlsConfiguration(m_config);
            created->dtls->setPeer(from, fromPort);
            // This must be connected before the first doHandshake, which asks for the key while it
            // runs.
            connect(created->dtls.get(), &QDtls::pskRequired, this, &RelayInstance::pskRequired);
            // The pointer is taken before the move. It stays valid in m_peers, because only the
            // unique_ptr moves and not the Peer.
            peer = created.get();
            m_peers.push_back(std::move(created));
        }
        // A new peer continues here with the same datagram: the hello that carried the cookie is
        // also the one that starts the handshake.
        QDtls *dtls = peer->dtls.get();
        if (dtls->isConnectionEncrypted()) {
            const QByteArray plain = dtls->decryptDatagram(socket, datagram);
            if (dtls->dtlsError() == QDtlsError::RemoteClosedConnectionError) {
                print(QStringLiteral("closed"), peer, {});
                // The id is copied because peer dangles after the erase, and the predicate still
                // needs it while elements are being moved and destroyed.
                const int id = peer->id;
                if (m_dockedPeer == id)
                    m_dockedPeer = -1;
                m_peers.erase(std::remove_if(m_peers.begin(), m_peers.end(),
                                             [id](const auto &p) { return p->id == id; }),
                              m_peers.end());
                continue;
            }
            // Records without application data decrypt to nothing and are not passed on.
            if (!plain.isEmpty())
                onDatagram(peer, plain);
            continue;
        }
        // doHandshake also returns true while the handshake is still under way; the peer then
        // waits for the next datagram. After a failure the peer is dropped, so the client can
        // start over with a new cookie exchange. The event comes first because it reads the error
        // from the dying session.
        if (!dtls->doHandshake(socket, datagram) || dtls->dtlsError() != QDtlsError::NoError) {
            print(QStringLiteral("handshakeFailed"), peer,
                  {{QStringLiteral("error"), dtls->dtlsErrorString()}});
            const int id = peer->id;
            m_peers.erase(std::remove_if(m_peers.begin(), m_peers.end(),
                                         [id](const auto &p) { return p->id == id; }),
                          m_peers.end());
        }
    }
}

void RelayInstance::onDatagram(Peer *peer, const QByteArray &plain)
{
    const RelayWire::Chunk chunk = RelayWire::readDatagram(plain);
    if (!chunk.ok) {
        print(QStringLiteral("badDatagram"), peer, {});
        return;
    }
    QByteArray compressed;
    if (chunk.count == 1) {
        compressed = chunk.bytes;
    } else {
        // Chunks of one packet share these four fields. Code 106, subcode 5, packet 7 and client 3
        // give "106/5/7/3", so interleaved packets collect separately.
        const QString key = QStringLiteral("%1/%2/%3/%4")
                                .arg(chunk.header.code)
                                .arg(chunk.header.subCode)
                                .arg(chunk.header.packetNumber)
                                .arg(chunk.header.clientId);
        QMap<int, QByteArray> &parts = peer->chunks[key];
        // Index 0 starts the set anew, which clears the remains of an unfinished packet with the
        // same key.
        if (chunk.index == 0)
            parts.clear();
        parts.insert(chunk.index, chunk.bytes);
        // The map counts distinct indexes, so a repeated chunk doesn't complete a packet early.
        // For a count of 3, arrivals 0, 2, 2 leave two parts; chunk 1 then makes three, and the
        // map joins them in the order 0, 1, 2.
        if (parts.size() < chunk.count)
            return;
        for (const QByteArray &part : qAsConst(parts))
            compressed += part;
        // This ends the life of the parts reference, so it has to follow the join.
        peer->chunks.remove(key);
    }
    RelayWire::Packet packet = chunk.header;
    bool ok = false;
    // The payload was compressed before it was split, so a single chunk can't be unpacked and the
    // joined bytes are needed.
    packet.payload = RelayWire::uncompress(compressed, &ok);
    if (!ok) {
        print(QStringLiteral("badPayload"), peer, {});
        return;
    }
    handle(peer, packet);
}

// ---- TCP -------------------------------------------------------------------

void RelayInstance::newTcpConnection(QTcpServer *server, bool second)
{
    // One newConnection signal can stand for several waiting sockets, so the loop drains them all.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        auto peer = std::make_unique<Peer>();
        peer->id = m_nextPeerId++;
        peer->secondPort = second;
        peer->socket = socket;
        // By default the socket belongs to the server; the new parent ties its life to this relay.
        socket->setParent(this);
        // A connection made while reading is paused must start out throttled like the existing
        // ones.
        if (!m_reading)
            socket->setReadBufferSize(4096);
        const int id = peer->id;
        // The callback holds the id and not the pointer, since the peer may be gone when the
        // signal arrives.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] {
            if (Peer *p = peerById(id))
                readTcp(p);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, id, socket] {
            if (m_dockedPeer == id)
                m_dockedPeer = -1;
            m_peers.erase(std::remove_if(m_peers.begin(), m_peers.end(),
                                         [id](const auto &p) { return p->id == id; }),
                          m_peers.end());
            // The socket is still emitting this signal, so it may only be deleted once control is
            // back in the event loop.
            socket->deleteLater();
        });
        m_peers.push_back(std::move(peer));
    }
}

// Pausing lets a manager's TCP traffic back up as with a stalled relay: unread bytes fill the
// system's buffer until the sender can't write any more. DTLS peers have no socket of their own
// and are read as before.
void RelayInstance::setReading(bool on)
{
    m_reading = on;
    for (const auto &peer : m_peers) {
        if (!peer->socket)
            continue;
        // A small read buffer makes Qt leave the rest in the system's.
        peer->socket->setReadBufferSize(on ? 0 : 4096);
    }
    if (!on)
        return;
    // The ids are collected first because reading can remove peers, which would break a loop
    // running over m_peers itself.
    std::vector<int> ids;
    for (const auto &peer : m_peers)
        ids.push_back(peer->id);
    for (int id : ids) {
        // The signal for bytes that arrived during the pause has already passed, so they are read
        // here without waiting for new data.
        if (Peer *p = peerById(id); p && p->socket)
            readTcp(p);
    }
}

void RelayInstance::readTcp(Peer *peer)
{
    if (!m_reading)
        return;
    const int id = peer->id;
    // The buffer belongs to the peer, so a frame cut off at the end of one read is completed by
    // the next.
    peer->buffer += peer->socket->readAll();
    for (int budget = 0; budget < 10000; ++budget) {
        // The peer is looked up on every round because handle may write to the socket, and a
        // disconnect noticed there erases it.
        Peer *p = peerById(id);
        if (!p)
            return;
        RelayWire::Packet packet;
        bool bad = false;
        // False means that no whole frame is left; the rest stays in the buffer.
        if (!RelayWire::takeFrame(p->buffer, &packet, &bad))
            return;
        // A bad frame is reported and the connection stays open, with parsing going on from what
        // the buffer then holds.
        if (bad) {
            print(QStringLiteral("badFrame"), p, {});
            continue;
        }
        handle(p, packet);
    }
}

// ---- Both ------------------------------------------------------------------

void RelayInstance::send(Peer *peer, const RelayWire::Packet &packet)
{
    if (m_tcp) {
        if (peer->socket) {
            peer->socket->write(RelayWire::frame(packet));
            peer->socket->flush();
        }
        return;
    }
    // Before the handshake is complete there are no keys to encrypt with, so the packet is dropped
    // without a message.
    if (!peer->dtls || !peer->dtls->isConnectionEncrypted())
        return;
    // The reply has to leave from the port the client talks to, because its session is tied to
    // that address and port.
    QUdpSocket *socket = peer->secondPort ? &m_udpSecond : &m_udp;
    // A large packet becomes several datagrams, and each is encrypted on its own.
    for (const QByteArray &dg : RelayWire::datagrams(packet))
        peer->dtls->writeDatagramEncrypted(socket, dg);
}

QByteArray RelayInstance::dockResponse() const
{
    QJsonObject response;
    // A stop response carries this one field and leaves out the templates and the second port.
    if (m_behaviour.stop) {
        response.insert(QStringLiteral("STP"), QStringLiteral("1"));
    } else {
        for (const char *key : templateKeys) {
            const QString name = QString::fromLatin1(key);
            // An omitted key is missing from the response altogether. A key that merely has no
            // template still appears, with the enciphered default value.
            if (m_behaviour.omit.contains(name))
                continue;
            response.insert(name, m_encipher(m_behaviour.templates.value(name)));
        }
        if (m_behaviour.promo)
            response.insert(QStringLiteral("P"), QStringLiteral("1"));
        if (!m_behaviour.yu.isEmpty())
            response.insert(QStringLiteral("YU"), m_behaviour.yu);
        if (!m_behaviour.ya.isEmpty())
            response.insert(QStringLiteral("YA"), m_behaviour.ya);
        if (m_behaviour.secondPort) {
            // The number comes from the live socket, as the system chose it. A port of 40123 is
            // sent as the string "40123", under TP or UP by transport.
            const quint16 second = m_tcp ? m_tcpSecond.serverPort() : m_udpSecond.localPort();
            response.insert(m_tcp ? QStringLiteral("TP") : QStringLiteral("UP"),
                            QString::number(second));
        }
    }
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

void RelayInstance::handle(Peer *peer, const RelayWire::Packet &packet)
{
    switch (packet.code) {
    case Hello:
        // A greeting on the second port gets no reply; it only makes this peer the link that
        // inject uses.
        if (peer->secondPort) {
            // The manager moved here: from now on this is its link.
            m_dockedPeer = peer->id;
            print(QStringLiteral("moved"), peer,
                  {{QStringLiteral("text"), QString::fromUtf8(packet.payload)}});
            return;
        }
        // Lets inject reach this peer before it docks.
        peer->greeted = true;
        print(QStringLiteral("hello"), peer, {{QStringLiteral("payload"), payloadValue(packet.payload)}});
        if (m_behaviour.hello != QLatin1String("none"))
            send(peer, {Hello, 0, 0, 0, m_behaviour.hello.toUtf8()});
        return;
    case Dock: {
        // A reply lost on the way: the manager must ask again.
        const bool dropped = m_behaviour.dropDockReplies > 0;
        print(QStringLiteral("dock"), peer,
              {{QStringLiteral("payload"), payloadValue(packet.payload)}, {QStringLiteral("dropped"), dropped}});
        // With dropDockReplies at 2, the first two requests are reported but get no reply, and the
        // third is answered.
        if (dropped) {
            --m_behaviour.dropDockReplies;
            return;
        }
        // If a second port is offered, the link is settled only by the greeting there; after a
        // stop response there is no docked manager to record.
        if (!m_behaviour.secondPort && !m_behaviour.stop)
            m_dockedPeer = peer->id;
        send(peer, {Dock, 0, 0, 0, dockResponse()});
        return;
    }
    case Heartbeat:
        print(QStringLiteral("heartbeat"), peer, {{QStringLiteral("answered"), m_behaviour.heartbeats}});
        // With heartbeats off the event still appears, but the manager is left waiting for its
        // answer.
        if (m_behaviour.heartbeats)
            send(peer, {Heartbeat, 0, 0, 0, QByteArrayLiteral("1")});
        return;
    case Leave:
        print(QStringLiteral("leave"), peer, {{QStringLiteral("payload"), payloadValue(packet.payload)}});
        return;
    case ToClient:
        // The subcode is reported twice: sub as received and code as a signed byte, so 200 also
        // shows as -56.
        print(packet.subCode == Ack && m_tcp ? QStringLiteral("clientAck") : QStringLiteral("toClient"),
              peer,
              {{QStringLiteral("client"), packet.clientId},
               {QStringLiteral("sub"), packet.subCode},
               {QStringLiteral("code"), int(qint8(packet.subCode))},
               {QStringLiteral("pn"), packet.packetNumber},
               {QStringLiteral("text"), QString::fromUtf8(packet.payload)}});
        return;
    case Clients:
        print(QStringLiteral("clients"), peer, {{QStringLiteral("payload"), payloadValue(packet.payload)}});
        return;
    case NewIps:
        print(QStringLiteral("lanChange"), peer, {{QStringLiteral("payload"), payloadValue(packet.payload)}});
        // Only the TCP variant confirms this message; over DTLS it is just reported.
        if (m_tcp)
            send(peer, {NewIps, 0, 0, 0, QByteArrayLiteral("1")});
        return;
    case Ack:
        print(QStringLiteral("ack"), peer, {{QStringLiteral("pn"), packet.packetNumber}});
        return;
    case Resend:
        print(QStringLiteral("resend"), peer, {{QStringLiteral("text"), QString::fromUtf8(packet.payload)}});
        return;
    default:
        // Unknown codes are reported with their number and get no reply.
        print(QStringLiteral("other"), peer, {{QStringLiteral("code"), packet.code}});
        return;
    }
}

// Returns false if no peer qualifies. True means that the packets were handed to the transport,
// not that the manager received them.
bool RelayInstance::inject(const QList<RelayWire::Packet> &packets)
{
    // The docked manager, else the one that greeted last (a relay may pass
    // packets before the dock, which the manager must refuse sensibly).
    Peer *peer = peerById(m_dockedPeer);
    // Runs from the newest connection to the oldest and only if no docked peer was found. With
    // peers 1 and 3 greeted, 3 is chosen.
    for (auto it = m_peers.rbegin(); !peer && it != m_peers.rend(); ++it) {
        if ((*it)->greeted)
            peer = it->get();
    }
    if (!peer)
        return false;
    if (m_tcp && peer->socket) {
        // One write, so that the frames arrive together.
        QByteArray bytes;
        for (const RelayWire::Packet &packet : packets)
            bytes += RelayWire::frame(packet);
        // This goes around send, which would write and flush once for each packet.
        peer->socket->write(bytes);
        peer->socket->flush();
        return true;
    }
    for (const RelayWire::Packet &packet : packets)
        send(peer, packet);
    return true;
}
