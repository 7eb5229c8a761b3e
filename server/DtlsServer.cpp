#include "DtlsServer.h"

#include <QNetworkProxy>

#include "Translator.h"

#include "dtlsConfig.h"

#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>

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
    connect(&m_socket, &QUdpSocket::readyRead, this, &DtlsServer::readyRead);
    m_sweep.setInterval(250);
    connect(&m_sweep, &QTimer::timeout, this, &DtlsServer::dropStalledHandshakes);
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
        m_sweep.start();
    }
    return m_listening;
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
    }
    m_peers.clear();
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
    // Qt signals once for a batch of datagrams: read all that are waiting,
    // each with one receive; the receive that finds none ends the batch.
    int budget = 256;
    bool first = true;
    while (budget-- > 0 && m_socket.state() == QAbstractSocket::BoundState && readOneDatagram(first))
        first = false;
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
    if (got == 0)
        return true;   // an empty datagram carries nothing
    if (address.isNull() || port == 0) {
        emit warningMessage(QStringLiteral("Failed to extract peer info (address, port)"));
        return true;
    }
    const QByteArray datagram(m_readBuffer.constData(), int(got));

    const PeerId id = peerId(address, port);
    const auto it = m_peers.constFind(id);
    if (it == m_peers.constEnd()) {
        handleNewConnection(id, address, port, datagram);
        return true;
    }
    const QSharedPointer<QDtls> dtls = it->dtls;
    if (dtls->isConnectionEncrypted()) {
        decryptDatagram(dtls.data(), datagram);
        // The close alert ends the session at once: the peer's next datagram,
        // typically a fresh ClientHello, goes through the cookie check again.
        if (dtls->dtlsError() == QDtlsError::RemoteClosedConnectionError)
            m_peers.remove(id);
        return true;
    }
    doHandshake(id, datagram);
    return true;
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
        Peer peer;
        peer.dtls.reset(new QDtls(QSslSocket::SslServerMode));
        peer.dtls->setDtlsConfiguration(m_config);
        peer.dtls->setPeer(address, port);
        connect(peer.dtls.data(), &QDtls::pskRequired, this, &DtlsServer::pskRequired);
        peer.started.start();
        m_peers.insert(id, peer);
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
        m_peers.remove(id);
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

void DtlsServer::decryptDatagram(QDtls *dtls, const QByteArray &datagram)
{
    const QByteArray plain = dtls->decryptDatagram(&m_socket, datagram);
    if (!plain.isEmpty())
        emit DatagramReceived(plain, dtls->peerAddress().toString(), dtls->peerPort());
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
            it = m_peers.erase(it);
        } else {
            ++it;
        }
    }
}

void DtlsServer::send(const packetUdp &packet, const QHostAddress &address, quint16 port,
                      quint8 pause, const QList<quint16> &indices)
{
    const auto it = m_peers.constFind(peerId(address, port));
    if (it == m_peers.constEnd())
        return;
    const QSharedPointer<QDtls> dtls = it->dtls;
    if (!dtls->isConnectionEncrypted())
        return;
    const QList<QByteArray> datagrams =
        packetUdp::toDatagrams(packet, pause, secondControlValue, indices, m_chunkSize);
    // Paced per peer: the queue keeps this peer's datagrams in order and
    // apart, while other peers are served and the socket keeps being read.
    // A peer removed meanwhile still gets what was queued for it.
    m_pacer.enqueue(peerKey(address, port), datagrams, DatagramPacer::gapForPause(pause),
                    [this, dtls](const QByteArray &datagram) {
                        if (m_socket.state() == QAbstractSocket::BoundState)
                            dtls->writeDatagramEncrypted(&m_socket, datagram);
                    });
}

void DtlsServer::removePeer(const QHostAddress &address, quint16 port)
{
    m_peers.remove(peerId(address, port));
}
