#include "DtlsAssociation.h"

#include "ServerEnums.h"
#include "dtlsConfig.h"

#include <QSslPreSharedKeyAuthenticator>

DtlsAssociation::DtlsAssociation(const QString &address, quint16 port, const QString &name,
                                 const QByteArray &preSharedKey, quint16 chunkSize)
    : m_address(address)
    , m_port(port)
    , m_name(name)
    , m_key(preSharedKey)
    , m_chunkSize(chunkSize)
{
    setUpCrypto();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 0);
    m_socket.connectToHost(m_address, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    enlargeReceiveBuffer();
    connect(&m_socket, &QUdpSocket::readyRead, this, &DtlsAssociation::readyRead);
    connect(&m_socket, &QUdpSocket::connected, this, &DtlsAssociation::udpSocketConnected);
    m_pacer.setTagBytesChanged([this](quint16 tag, qint64 bytes) {
        emit clientBytesChanged(quint8(tag - 1), bytes);
    });
}

DtlsAssociation::~DtlsAssociation()
{
    // What was queued (the project's goodbye to the relay) still leaves.
    m_pacer.flush();
    if (m_crypto->isConnectionEncrypted())
        m_crypto->shutdown(&m_socket);
}

void DtlsAssociation::setUpCrypto()
{
    m_crypto.reset(new QDtls(QSslSocket::SslClientMode));
    m_crypto->setDtlsConfiguration(dtlsConfig::configuration(QSslSocket::SslClientMode));
    m_crypto->setPeer(QHostAddress(m_address), m_port);
    connect(m_crypto.get(), &QDtls::handshakeTimeout, this, &DtlsAssociation::handshakeTimeout);
    connect(m_crypto.get(), &QDtls::pskRequired, this, &DtlsAssociation::pskRequired);
}

void DtlsAssociation::enlargeReceiveBuffer()
{
    // The relay forwards the packets of all relayed clients on this one
    // socket; the default buffer drops them in bursts.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
}

void DtlsAssociation::startHandshake()
{
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        emit infoMessage(QStringLiteral("%1: connecting UDP socket first ...").arg(m_name));
        return;
    }
    if (!m_crypto->doHandshake(&m_socket))
        emit errorMessage(QStringLiteral("%1: failed to start a handshake - %2")
                              .arg(m_name, m_crypto->dtlsErrorString()));
    else
        emit infoMessage(QStringLiteral("%1: starting a handshake").arg(m_name));
}

void DtlsAssociation::udpSocketConnected()
{
    emit infoMessage(
        QStringLiteral("%1: UDP socket is now in ConnectedState, continue with handshake ...")
            .arg(m_name));
    enlargeReceiveBuffer();
    startHandshake();
}

void DtlsAssociation::readWaiting()
{
    // readyRead takes a batch of 256 at most.
    for (int batch = 0; batch < maxWaitingRead / 256 && m_socket.hasPendingDatagrams(); ++batch)
        readyRead();
}

void DtlsAssociation::readyRead()
{
    // Qt signals once for a batch of datagrams: read all that are waiting.
    int budget = 256;
    while (budget-- > 0 && m_socket.pendingDatagramSize() > 0) {
        QByteArray datagram(int(m_socket.pendingDatagramSize()), Qt::Uninitialized);
        const qint64 got = m_socket.readDatagram(datagram.data(), datagram.size());
        if (got <= 0) {
            emit warningMessage(QStringLiteral("%1: spurious read notification?").arg(m_name));
            return;
        }
        datagram.resize(int(got));

        // A close alert from the relay leaves this error behind (and the
        // connection no longer encrypted); the next datagram closes the socket.
        if (m_crypto->dtlsError() == QDtlsError::RemoteClosedConnectionError) {
            emit errorMessage(QStringLiteral("%1: shutdown alert received").arg(m_name));
            m_socket.close();
            return;
        }
        if (m_crypto->isConnectionEncrypted()) {
            const QByteArray plain = m_crypto->decryptDatagram(&m_socket, datagram);
            if (!plain.isEmpty())
                emit DatagramReceived(plain, m_socket.peerAddress().toString(), m_socket.peerPort());
            else
                emit warningMessage(QStringLiteral("%1: zero-length datagram received?").arg(m_name));
            continue;
        }

        if (!m_crypto->doHandshake(&m_socket, datagram)) {
            emit errorMessage(QStringLiteral("%1: handshake error - %2")
                                  .arg(m_name, m_crypto->dtlsErrorString()));
            continue;
        }
        if (m_crypto->isConnectionEncrypted()) {
            emit infoMessage(QStringLiteral("%1: encrypted connection established!").arg(m_name));
            emit EncryptedConnectionReady(m_name);
        } else {
            emit infoMessage(QStringLiteral("%1: continuing with handshake ...").arg(m_name));
        }
    }
}

void DtlsAssociation::stateChanged(QAbstractSocket::SocketState)
{
}

void DtlsAssociation::handshakeTimeout()
{
    if (!m_crypto->handleTimeout(&m_socket))
        emit errorMessage(QStringLiteral("%1: failed to re-transmit - %2")
                              .arg(m_name, m_crypto->dtlsErrorString()));
}

void DtlsAssociation::pskRequired(QSslPreSharedKeyAuthenticator *auth)
{
    emit infoMessage(QStringLiteral("%1: providing pre-shared key ...").arg(m_name));
    auth->setIdentity(m_name.toLatin1());
    auth->setPreSharedKey(m_key);
}

void DtlsAssociation::sendPacket(const packetUdp &packet, quint8 pause, quint8 control2,
                                 const QList<quint16> &indices)
{
    m_pause = pause;
    const QList<QByteArray> datagrams =
        packetUdp::toDatagrams(packet, pause, control2, indices, m_chunkSize);
    // What goes to a relayed client is known by its number: it is charged to
    // the client while it waits.
    const quint16 tag = packet.code == qint8(Enums::RC_ToClient) ? clientTag(packet.clientId) : 0;
    // Paced from the event loop: the project thread goes on meanwhile.
    m_pacer.enqueue(DatagramPacer::Lane{}, datagrams, DatagramPacer::gapForPause(pause),
                    [this](const QByteArray &datagram) {
                        if (m_socket.state() == QAbstractSocket::ConnectedState)
                            m_crypto->writeDatagramEncrypted(&m_socket, datagram);
                    },
                    tag);
}

void DtlsAssociation::close()
{
    m_pacer.flush();
    // The close alert goes out before the socket is disconnected, or it
    // could not be written at all.
    if (m_crypto->isConnectionEncrypted())
        m_crypto->shutdown(&m_socket);
    m_socket.disconnectFromHost();
}

void DtlsAssociation::restart()
{
    close();
    setUpCrypto();   // a fresh connection state; the old one is discarded
    m_socket.connectToHost(m_address, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void DtlsAssociation::setPort(quint16 port)
{
    m_port = port;
}

void DtlsAssociation::writeEncrypted(const QByteArray &datagram)
{
    m_crypto->writeDatagramEncrypted(&m_socket, datagram);
}
