#pragma once

#include "DatagramPacer.h"

#include <QByteArray>
#include <QDtls>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUdpSocket>

class QTcpSocket;

// The raw baseline of the load test: answers the same frames and datagrams
// with answers of the same sizes (the manager's acknowledgement, the echo
// of a keep-alive, a login reply of the same bytes) and does nothing else:
// no sessions, no logs, no decompression. Its datagrams are spaced per peer
// as the project spaces them.
class EchoServer : public QObject
{
    Q_OBJECT
public:
    // loginReply: the payload a login gets (compressed once here).
    EchoServer(bool tcp, const QByteArray &preSharedKey, const QByteArray &loginReply);
    bool listen();
    quint16 port() const;

private:
    void tcpConnection();
    void tcpRead(QTcpSocket *socket);
    void udpRead();
    void answerDatagram(const QString &key, const QSharedPointer<QDtls> &dtls, const QByteArray &plain);

    bool m_tcpMode;
    QByteArray m_key;
    QTcpServer m_tcp;
    QUdpSocket m_udp;
    QSslConfiguration m_config;
    QDtlsClientVerifier m_verifier;
    QHash<QString, QSharedPointer<QDtls>> m_peers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QByteArray m_tcpAck;
    QByteArray m_tcpLogin;
    QByteArray m_udpAck;
    QList<QByteArray> m_udpLogin;
    DatagramPacer m_pacer;
};
