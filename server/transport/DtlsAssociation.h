#pragma once

#include "DatagramPacer.h"
#include "packetUdp.h"

#include <QDtls>
#include <QObject>
#include <QUdpSocket>

#include <memory>

class QSslPreSharedKeyAuthenticator;

// One client-side DTLS link to a relay server: a connected UDP socket and a
// pre-shared-key DTLS connection over it, the connection name being both the
// identity and the prefix of every message.
class DtlsAssociation : public QObject
{
    Q_OBJECT
public:
    DtlsAssociation(const QString &address, quint16 port, const QString &name,
                    const QByteArray &preSharedKey,
                    quint16 chunkSize = packetUdp::defaultChunkSize);
    ~DtlsAssociation() override;

    void startHandshake();
    void sendPacket(const packetUdp &packet, quint8 pause, quint8 control2,
                    const QList<quint16> &indices = {});
    void close();
    // What waits to leave is dropped: the link it was for has gone, and
    // sending it paced would hold the thread.
    void discardQueued() { m_pacer.clear(); }
    void restart();
    void setPort(quint16 port);
    void writeEncrypted(const QByteArray &datagram);

    bool isEncrypted() const { return m_crypto->isConnectionEncrypted(); }
    QString name() const { return m_name; }
    QString address() const { return m_address; }
    quint16 port() const { return m_port; }
    quint16 localPort() const { return m_socket.localPort(); }
    // Reads what waits in the socket now, as if the read notification had
    // come, up to maxWaitingRead datagrams.
    void readWaiting();
    static constexpr int maxWaitingRead = 8192;
    quint8 pauseValue() const { return m_pause; }
    // Datagrams still waiting for their turn.
    int queuedDatagrams() const { return m_pacer.pending(); }
    // Bytes waiting to leave for one relayed client (packets of code 106
    // carry its number), and dropping them.
    qint64 queuedBytes(quint8 clientId) const { return m_pacer.pendingBytes(DatagramPacer::Lane{}, clientTag(clientId)); }
    qint64 queuedBytes() const { return m_pacer.pendingBytes(); }
    void dropClient(quint8 clientId) { m_pacer.dropTag(DatagramPacer::Lane{}, clientTag(clientId)); }
    // Asked of the kernel for the socket; it may grant less.
    static constexpr int receiveBufferBytes = 4 * 1024 * 1024;

signals:
    void errorMessage(const QString &message);
    void warningMessage(const QString &message);
    void infoMessage(const QString &message);
    void EncryptedConnectionReady(const QString &name);
    void DatagramReceived(const QByteArray &decryptedData, const QString &senderIp,
                          quint16 senderPort);
    // What waits for a relayed client grew, or shrank by a step, or is gone.
    void clientBytesChanged(quint8 clientId, qint64 bytes);

private slots:
    void udpSocketConnected();
    void readyRead();
    void stateChanged(QAbstractSocket::SocketState socketState);
    void handshakeTimeout();
    void pskRequired(QSslPreSharedKeyAuthenticator *auth);

private:
    static quint16 clientTag(quint8 clientId) { return quint16(clientId) + 1; }
    void setUpCrypto();
    void enlargeReceiveBuffer();

    QString m_address;
    quint16 m_port;
    QString m_name;
    QByteArray m_key;
    quint16 m_chunkSize;
    QUdpSocket m_socket;
    std::unique_ptr<QDtls> m_crypto;
    quint8 m_pause = 16;
    DatagramPacer m_pacer;
};
