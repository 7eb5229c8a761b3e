#include "EchoServer.h"

#include "Str.h"
#include "dtlsConfig.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QSslPreSharedKeyAuthenticator>
#include <QTcpSocket>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

EchoServer::EchoServer(bool tcp, const QByteArray &preSharedKey, const QByteArray &loginReply)
    : m_tcpMode(tcp)
    , m_key(preSharedKey)
    , m_config(dtlsConfig::configuration(QSslSocket::SslServerMode))
{
    m_tcpAck = packetTcp(110, 0, Str::ackFiller().toUtf8()).toFrame();
    m_tcpLogin = packetTcp(2, 0, loginReply).toFrame();
    m_udpAck = packetUdp::toDatagrams(packetUdp(110, 0, 0, 0, QByteArrayLiteral("110")), 1, 50).value(0);
    m_udpLogin = packetUdp::toDatagrams(packetUdp(2, 0, 0, 2, loginReply), 1, 50);
    connect(&m_tcp, &QTcpServer::newConnection, this, &EchoServer::tcpConnection);
    connect(&m_udp, &QUdpSocket::readyRead, this, &EchoServer::udpRead);
}

bool EchoServer::listen()
{
    if (m_tcpMode) {
        if (!m_tcp.listen(QHostAddress::LocalHost, 0))
            return false;
#ifdef Q_OS_UNIX
        ::listen(int(m_tcp.socketDescriptor()), 1024);   // as the manager does
#endif
        return true;
    }
    if (!m_udp.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    m_udp.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    return true;
}

quint16 EchoServer::port() const
{
    return m_tcpMode ? m_tcp.serverPort() : m_udp.localPort();
}

void EchoServer::tcpConnection()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { tcpRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void EchoServer::tcpRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    int pos = 0;
    while (buffer.size() - pos >= 4) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + pos);
        if (buffer.size() - pos - 4 < qint64(length))
            break;
        // "KIV", number, code: answer a login with the login reply, the rest with the ack.
        const qint8 code = length >= 5 ? qint8(buffer.at(pos + 4 + 4)) : 0;
        socket->write(code == 2 ? m_tcpLogin : m_tcpAck);
        pos += 4 + int(length);
    }
    buffer.remove(0, pos);
}

void EchoServer::udpRead()
{
    // One receive per datagram, as the project's server reads them.
    char buffer[65536];
    for (int budget = 256; budget > 0; --budget) {
        QHostAddress address;
        quint16 port = 0;
        const qint64 got = m_udp.readDatagram(buffer, sizeof buffer, &address, &port);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        const QByteArray dg(buffer, int(got));
        const QString key = address.toString() + QLatin1Char('|') + QString::number(port);
        QSharedPointer<QDtls> dtls = m_peers.value(key);
        if (!dtls) {
            if (!m_verifier.verifyClient(&m_udp, dg, address, port))
                continue;
            dtls.reset(new QDtls(QSslSocket::SslServerMode));
            dtls->setDtlsConfiguration(m_config);
            dtls->setPeer(address, port);
            connect(dtls.data(), &QDtls::pskRequired, this,
                    [this](QSslPreSharedKeyAuthenticator *auth) { auth->setPreSharedKey(m_key); });
            m_peers.insert(key, dtls);
        }
        if (!dtls->isConnectionEncrypted()) {
            if (!dtls->doHandshake(&m_udp, dg))
                m_peers.remove(key);
            continue;
        }
        const QByteArray plain = dtls->decryptDatagram(&m_udp, dg);
        if (dtls->dtlsError() == QDtlsError::RemoteClosedConnectionError) {
            m_peers.remove(key);
            continue;
        }
        if (!plain.isEmpty())
            answerDatagram(key, dtls, plain);
    }
}

void EchoServer::answerDatagram(const QString &key, const QSharedPointer<QDtls> &dtls, const QByteArray &plain)
{
    if (plain.size() < packetUdp::datagramHeaderSize)
        return;
    const char number = plain.at(3);
    const qint8 code = qint8(plain.at(4));
    QList<QByteArray> out;
    if (code == 112) {
        // The keep-alive goes back as it came, under packet number 0.
        QByteArray echo = plain;
        echo[3] = 0;
        out << echo;
    } else {
        QByteArray ack = m_udpAck;
        ack[3] = number;
        out << ack;
        if (code == 2) {
            for (QByteArray dg : qAsConst(m_udpLogin)) {
                dg[3] = number;
                out << dg;
            }
        }
    }
    // Spaced per peer as the project spaces its datagrams (1 ms apart).
    m_pacer.enqueue(key, out, DatagramPacer::gapForPause(1), [this, dtls](const QByteArray &datagram) {
        dtls->writeDatagramEncrypted(&m_udp, datagram);
    });
}
