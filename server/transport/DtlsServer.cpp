#include "DtlsServer.h"

#include <QNetworkProxy>

#include "Translator.h"

#include "dtlsConfig.h"

#include <QScopedValueRollback>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>

#include <QNetworkInterface>

#include <algorithm>
#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

QString protocolText(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::DtlsV1_0: return QStringLiteral("DTLS 1.0.");
    case QSsl::DtlsV1_2: return QStringLiteral("DTLS 1.2.");
    case QSsl::DtlsV1_2OrLater: return QStringLiteral("DTLS 1.2 or later.");
    default: return QStringLiteral("Unknown protocol.");
    }
}

} // namespace

DtlsServer::DtlsServer(const QByteArray &preSharedKey, quint16 chunkSize)
    : m_config(dtlsConfig::configuration(QSslSocket::SslServerMode))
    , m_key(preSharedKey)
    , m_chunkSize(chunkSize)
{
    m_strayClock.start();
    connect(&m_socket, &QUdpSocket::readyRead, this, &DtlsServer::readyRead);
    m_sweep.setInterval(250);
    connect(&m_sweep, &QTimer::timeout, this, &DtlsServer::dropStalledHandshakes);
    setLedger(&m_ownLedger);
}

void DtlsServer::setLedger(PeerLedger *ledger)
{
    m_ledger = ledger;
    const qint64 lifetime = m_ledger->bound(PeerLedger::Associations).lifetimeMs;
    m_ledger->setBound(PeerLedger::Associations,
                       {maxAssociations, maxAssociationsPerAddress, lifetime > 0 ? lifetime : loginTimeLimitMs});
}

void DtlsServer::setLoginTimeLimit(int ms)
{
    PeerLedger::Bound bound = m_ledger->bound(PeerLedger::Associations);
    bound.lifetimeMs = ms;
    m_ledger->setBound(PeerLedger::Associations, bound);
}

DtlsServer::~DtlsServer()
{
    shutdown();
}

bool DtlsServer::listen(quint16 port)
{
    shutdown();
    if (m_key.isEmpty()) {
        emit errorMessage(Translator::translate(
            QStringLiteral("No pre-shared key set: the DTLS server does not start. Set \"psk\" (12 hexadecimal digits) in the settings file")));
        m_listening = false;
        return false;
    }
    // A listening socket never goes through the application proxy: an HTTP
    // proxy cannot carry UDP and the bind would fail.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_listening = m_socket.bind(QHostAddress::Any, port);
    if (!m_listening) {
        // The owner says it with the system's reason (bindError()).
        m_bindError = m_socket.errorString();
    } else {
        // Many clients logging in at once send faster than one thread
        // decrypts; the default buffer overflows and drops their datagrams.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
        quietAncillaryData();
        m_sweep.start();
    }
    return m_listening;
}

void DtlsServer::quietAncillaryData()
{
    // Qt asks the kernel for each datagram's destination and hop limit; only
    // the sender is read here, and the kernel's writing of the rest is a
    // part of every receive.
    const int fd = int(m_socket.socketDescriptor());
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &off, sizeof off);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &off, sizeof off);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &off, sizeof off);
    ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &off, sizeof off);
}

bool DtlsServer::isListening() const
{
    return m_listening;
}

quint16 DtlsServer::serverPort() const
{
    return m_socket.localPort();
}

void DtlsServer::close()
{
    m_listening = false;
}

void DtlsServer::shutdown()
{
    // Replies still queued go nowhere: every session ends here.
    m_pacer.clear();
    for (const Peer &peer : qAsConst(m_peers)) {
        if (peer.dtls->isConnectionEncrypted())
            peer.dtls->shutdown(&m_socket);
        m_ledger->release(PeerLedger::Associations, peer.item);
    }
    m_peers.clear();
    m_items.clear();
    m_sweep.stop();
    m_socket.close();
}

QString DtlsServer::peerKey(const QHostAddress &address, quint16 port)
{
    QString text = address.toString();
    text.remove(QStringLiteral("local:"));
    text.remove(QStringLiteral("::ffff:"));
    return QStringLiteral("%1|%2").arg(text).arg(port);
}

DtlsServer::PeerId DtlsServer::peerId(const QHostAddress &address, quint16 port)
{
    const Q_IPV6ADDR a = address.toIPv6Address();
    PeerId id;
    for (int i = 0; i < 8; ++i) {
        id.high = (id.high << 8) | a[i];
        id.low = (id.low << 8) | a[i + 8];
    }
    id.port = port;
    return id;
}

void DtlsServer::readyRead()
{
    // Qt signals once for a batch of datagrams: read all that are waiting.
    readDatagrams(256, true);
}

void DtlsServer::readWaiting()
{
    readDatagrams(maxWaitingRead, false);
}

void DtlsServer::readDatagrams(int budget, bool notified)
{
    // Not entered again from a datagram's own handling: the peer it is
    // handled for must stay in the table.
    if (m_reading)
        return;
    const QScopedValueRollback<bool> reading(m_reading, true);
    // Many clients' datagrams wait at once: they are taken a batch to a
    // receive. One read of the budget is kept for the socket's own, which
    // ends every round: a notification that no read of the socket followed
    // would leave its notifier off (after a notification, that read finding
    // nothing at all is a spurious one).
    bool first = notified;
    while (budget > 1 && m_socket.state() == QAbstractSocket::BoundState) {
        const int got = readBatch(budget - 1);
        if (got <= 0)
            break;
        budget -= got;
        first = false;
        if (got < batchSize)
            break;
    }
    while (budget-- > 0 && m_socket.state() == QAbstractSocket::BoundState && readOneDatagram(first))
        first = false;
}

int DtlsServer::readBatch(int budget)
{
    const int fd = int(m_socket.socketDescriptor());
    if (fd < 0)
        return 0;
    if (m_batch.isEmpty())
        m_batch.resize(batchSize * maxDatagramBytes);   // pages are taken only as datagrams fill them
    mmsghdr messages[batchSize];
    iovec vectors[batchSize];
    sockaddr_storage senders[batchSize];
    const int count = std::min(budget, batchSize);
    for (int i = 0; i < count; ++i) {
        vectors[i] = {m_batch.data() + i * maxDatagramBytes, size_t(maxDatagramBytes)};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got;
    do {
        got = ::recvmmsg(fd, messages, unsigned(count), MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return 0;   // the socket's own read tells what went wrong
    {
        const QScopedValueRollback<bool> batching(m_batching, true);
        for (int i = 0; i < got && m_socket.state() == QAbstractSocket::BoundState; ++i) {
            QHostAddress address;
            quint16 port = 0;
            senderOf(senders[i], &address, &port);
            handleDatagram(m_batch.constData() + i * maxDatagramBytes, int(messages[i].msg_len), address, port);
        }
    }
    writeOutgoing();
    return got;
}

void DtlsServer::writeOutgoing()
{
    // Answers to many peers one after another: a peer's reader woken by the
    // first finds the next ones without another wake.
    const QVector<Outgoing> outgoing = std::exchange(m_outgoing, {});
    for (const Outgoing &out : outgoing) {
        if (m_socket.state() != QAbstractSocket::BoundState)
            break;
        out.dtls->writeDatagramEncrypted(&m_socket, out.datagram);
        m_pacer.wrote(out.lane, out.gapMs);
    }
}

void DtlsServer::senderOf(const sockaddr_storage &sender, QHostAddress *address, quint16 *port)
{
    // As the socket's own read gives them: an IPv4 peer of this dual-stack
    // socket in its mapped form, a scope by its interface's name.
    if (sender.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(sender);
        address->setAddress(a6.sin6_addr.s6_addr);
        if (a6.sin6_scope_id) {
            const QString scope = QNetworkInterface::interfaceNameFromIndex(int(a6.sin6_scope_id));
            address->setScopeId(scope.isEmpty() ? QString::number(a6.sin6_scope_id) : scope);
        }
        *port = ntohs(a6.sin6_port);
    } else if (sender.ss_family == AF_INET) {
        const auto &a4 = reinterpret_cast<const sockaddr_in &>(sender);
        address->setAddress(ntohl(a4.sin_addr.s_addr));
        *port = ntohs(a4.sin_port);
    }
}

bool DtlsServer::readOneDatagram(bool first)
{
    // Large enough for any datagram: a datagram is read whole in one call.
    if (m_readBuffer.size() != maxDatagramBytes)
        m_readBuffer.resize(maxDatagramBytes);
    QHostAddress address;
    quint16 port = 0;
    const qint64 got = m_socket.readDatagram(m_readBuffer.data(), m_readBuffer.size(), &address, &port);
    if (got < 0) {
        if (m_socket.error() != QAbstractSocket::TemporaryError)
            emit warningMessage(QStringLiteral("Failed to read a datagram: ") + m_socket.errorString());
        else if (first)
            emit warningMessage(QStringLiteral("A spurious read notification"));
        return false;
    }
    handleDatagram(m_readBuffer.constData(), int(got), address, port);
    return true;
}

void DtlsServer::handleDatagram(const char *data, int size, const QHostAddress &address, quint16 port)
{
    if (size == 0)
        return;   // an empty datagram carries nothing
    if (address.isNull() || port == 0) {
        emit warningMessage(QStringLiteral("Failed to extract peer info (address, port)"));
        return;
    }
    const QByteArray datagram(data, size);

    const PeerId id = peerId(address, port);
    const auto it = m_peers.constFind(id);
    if (it == m_peers.constEnd()) {
        handleNewConnection(id, address, port, datagram);
        return;
    }
    const QSharedPointer<QDtls> dtls = it->dtls;
    if (dtls->isConnectionEncrypted()) {
        if (isClientHello(datagram)) {
            // A new client on the port of an old association (a restart that
            // reuses its source port): once its cookie proves the address,
            // its handshake replaces the old association.
            handleNewConnection(id, address, port, datagram);
            return;
        }
        if (!it->loggedIn && m_strays.exhausted(it->addressText, m_strayClock.elapsed())) {
            ++m_straysDropped;
            return;
        }
        m_ledger->touch(PeerLedger::Associations, it->item);
        decryptDatagram(*it, datagram);
        // The close alert ends the session at once: the peer's next datagram,
        // typically a fresh ClientHello, goes through the cookie check again.
        if (dtls->dtlsError() == QDtlsError::RemoteClosedConnectionError)
            dropPeer(id);
        return;
    }
    doHandshake(id, datagram);
}

void DtlsServer::handleNewConnection(const PeerId &id, const QHostAddress &address, quint16 port,
                                     const QByteArray &datagram)
{
    if (!m_listening)
        return;
    const QString key = peerKey(address, port);
    emit infoMessage(QStringLiteral("handleNewConnection %1").arg(key));

    // Stateless cookie exchange: nothing is kept for a peer until it proves
    // that it receives at its address.
    if (m_verifier.verifyClient(&m_socket, datagram, address, port)) {
        emit infoMessage(key + QStringLiteral(": verified, starting a handshake"));
        if (m_peers.contains(id)) {
            emit infoMessage(key + QStringLiteral(": a new handshake replaces the association"));
            dropPeer(id);
        }
        // Room for it: at its address's share its own association idle
        // longest goes; at the ceiling one of the address that holds most.
        const PeerLedger::Holder holder = PeerLedger::addressHolder(id.high, id.low);
        if (!m_ledger->withinShare(PeerLedger::Associations, holder)) {
            const PeerLedger::Item own = m_ledger->giveWay(PeerLedger::Associations, [&](PeerLedger::Item i) {
                return m_ledger->holderOf(PeerLedger::Associations, i) == holder && !isLoggedIn(i);
            });
            if (!own)
                return;
            emit infoMessage(key + QStringLiteral(": the address holds %1 associations, its idlest goes")
                                       .arg(maxAssociationsPerAddress));
            dropPeer(m_items.value(own));
        }
        const PeerLedger::Item item = ++m_lastItem;
        const PeerLedger::Item victim =
            m_ledger->admit(PeerLedger::Associations, item, holder, 1,
                            [this](PeerLedger::Item i) { return !isLoggedIn(i); });
        if (victim == item) {
            emit infoMessage(key + QStringLiteral(": no room for another association"));
            return;
        }
        if (victim) {
            emit infoMessage(key + QStringLiteral(": %1 associations held, the idlest of the address of most goes")
                                       .arg(maxAssociations));
            dropPeer(m_items.value(victim));
        }
        Peer peer;
        peer.item = item;
        peer.dtls.reset(new QDtls(QSslSocket::SslServerMode));
        peer.dtls->setDtlsConfiguration(m_config);
        peer.dtls->setPeer(address, port);
        connect(peer.dtls.data(), &QDtls::pskRequired, this, &DtlsServer::pskRequired);
        peer.started.start();
        peer.addressText = address.toString();
        m_peers.insert(id, peer);
        m_items.insert(item, id);
        doHandshake(id, datagram);
    } else if (m_verifier.dtlsError() != QDtlsError::NoError) {
        emit errorMessage(QStringLiteral("DTLS error: ") + m_verifier.dtlsErrorString());
    } else {
        emit infoMessage(key + QStringLiteral(": not verified yet"));
    }
}

void DtlsServer::doHandshake(const PeerId &id, const QByteArray &datagram)
{
    const QSharedPointer<QDtls> dtls = m_peers.value(id).dtls;
    const QString key = peerKey(dtls->peerAddress(), dtls->peerPort());
    if (!dtls->doHandshake(&m_socket, datagram)) {
        emit errorMessage(dtls->dtlsErrorString());
        // A connection whose handshake failed cannot be used again; the
        // client starts afresh with a new cookie exchange.
        dropPeer(id);
        return;
    }
    if (dtls->handshakeState() == QDtls::HandshakeInProgress) {
        emit infoMessage(key + QStringLiteral(": handshake is in progress ..."));
        return;
    }
    const QString session = QStringLiteral("Session cipher: %1; session protocol: ")
                                .arg(dtls->sessionCipher().name())
                            + protocolText(dtls->sessionProtocol());
    emit infoMessage(QStringLiteral("Connection with %1 encrypted. %2").arg(key, session));
}

void DtlsServer::decryptDatagram(const Peer &peer, const QByteArray &datagram)
{
    // The peer may be dropped by a receiver of the signal: its parts are held here.
    const QSharedPointer<QDtls> dtls = peer.dtls;
    const QString address = peer.addressText;
    const QByteArray plain = dtls->decryptDatagram(&m_socket, datagram);
    if (!plain.isEmpty())
        emit DatagramReceived(plain, address, dtls->peerPort());
}

void DtlsServer::pskRequired(QSslPreSharedKeyAuthenticator *auth)
{
    emit infoMessage(QStringLiteral("PSK callback, received a client's identity: '%1'")
                         .arg(QString::fromLatin1(auth->identity())));
    auth->setPreSharedKey(m_key);
}

void DtlsServer::dropStalledHandshakes()
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        const Peer &peer = it.value();
        if (!peer.dtls->isConnectionEncrypted() && peer.started.elapsed() > m_handshakeLimitMs) {
            emit warningMessage(peerKey(peer.dtls->peerAddress(), peer.dtls->peerPort())
                                + QStringLiteral(": handshake did not complete, dropped"));
            m_ledger->release(PeerLedger::Associations, it->item);
            m_items.remove(it->item);
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
    // Associations that never logged in within their time.
    const QVector<PeerLedger::Item> expired = m_ledger->expired(PeerLedger::Associations);
    int dropped = 0;
    for (const PeerLedger::Item item : expired) {
        const auto id = m_items.constFind(item);
        if (id == m_items.constEnd() || m_peers.value(*id).loggedIn)
            continue;
        dropPeer(*id);
        ++dropped;
    }
    m_notLoggedIn += dropped;
    if (m_notLoggedIn > 0 && (!m_notLoggedInLog.isValid() || m_notLoggedInLog.hasExpired(60000))) {
        emit logLine(QStringLiteral("%1 DTLS associations not logged in within %2 ms dropped")
                                .arg(m_notLoggedIn).arg(m_ledger->bound(PeerLedger::Associations).lifetimeMs));
        m_notLoggedIn = 0;
        m_notLoggedInLog.start();
    }
    m_strays.report(m_strayClock.elapsed(), [this](const QString &, int refused) { m_straysDropped += refused; });
    if (m_straysDropped > 0 && (!m_straysLog.isValid() || m_straysLog.hasExpired(60000))) {
        emit logLine(QStringLiteral("%1 datagrams of DTLS peers not logged in dropped unread: their addresses sent "
                                    "more than %2 a second that were not a login")
                         .arg(m_straysDropped).arg(straysPerSecond));
        m_straysDropped = 0;
        m_straysLog.start();
    }
}

void DtlsServer::strayDatagram(const QString &address, quint16 port)
{
    const auto it = m_peers.constFind(peerId(QHostAddress(address), port));
    if (it == m_peers.constEnd() || it->loggedIn)
        return;
    m_strays.allow(it->addressText, m_strayClock.elapsed());
}

void DtlsServer::dropPeer(const PeerId &id)
{
    const auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    m_ledger->release(PeerLedger::Associations, it->item);
    m_items.remove(it->item);
    m_peers.erase(it);
}

bool DtlsServer::isClientHello(const QByteArray &datagram)
{
    // Record: type 22 (handshake), version, epoch 0, sequence, length; then
    // the handshake message of type 1.
    return datagram.size() > 13 && quint8(datagram.at(0)) == 22 && datagram.at(3) == 0 && datagram.at(4) == 0
        && quint8(datagram.at(13)) == 1;
}

void DtlsServer::setLoggedIn(const QHostAddress &address, quint16 port, const PeerLedger::Holder &holder)
{
    const auto it = m_peers.find(peerId(address, port));
    if (it == m_peers.end())
        return;
    it->loggedIn = true;
    m_ledger->move(PeerLedger::Associations, it->item, holder);
}

bool DtlsServer::isLoggedIn(PeerLedger::Item item) const
{
    const auto id = m_items.constFind(item);
    return id != m_items.constEnd() && m_peers.value(*id).loggedIn;
}

void DtlsServer::send(const packetUdp &packet, const QHostAddress &address, quint16 port,
                      quint8 pause, const QList<quint16> &indices)
{
    const auto it = m_peers.constFind(peerId(address, port));
    if (it == m_peers.constEnd())
        return;
    const QSharedPointer<QDtls> dtls = it->dtls;
    const DatagramPacer::Lane lane = it.key();
    if (!dtls->isConnectionEncrypted())
        return;
    // An answer to a peer not logged in (a refused login) gives it its
    // login time again.
    if (!it->loggedIn)
        m_ledger->renew(PeerLedger::Associations, it->item);
    const QList<QByteArray> datagrams =
        packetUdp::toDatagrams(packet, pause, secondControlValue, indices, m_chunkSize);
    const int gap = DatagramPacer::gapForPause(pause);
    if (datagrams.size() == 1
        && m_pacer.writeNow(lane, datagrams.constFirst(), gap, [&](const QByteArray &datagram) {
               // Within a batch the answers leave together at its end.
               if (m_batching)
                   m_outgoing.append({dtls, lane, gap, datagram});
               else if (m_socket.state() == QAbstractSocket::BoundState)
                   dtls->writeDatagramEncrypted(&m_socket, datagram);
           }))
        return;
    // Paced per peer: the queue keeps this peer's datagrams in order and
    // apart, while other peers are served and the socket keeps being read.
    // A peer removed meanwhile still gets what was queued for it.
    m_pacer.enqueue(lane, datagrams, gap,
                    [this, dtls](const QByteArray &datagram) {
                        if (m_socket.state() == QAbstractSocket::BoundState)
                            dtls->writeDatagramEncrypted(&m_socket, datagram);
                    });
}

void DtlsServer::removePeer(const QHostAddress &address, quint16 port)
{
    dropPeer(peerId(address, port));
}
