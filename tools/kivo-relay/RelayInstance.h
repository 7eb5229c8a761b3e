#pragma once

#include "RelayWire.h"

#include <QDtls>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <functional>
#include <memory>

class QSslPreSharedKeyAuthenticator;

// How one relay of the double answers.
struct RelayBehaviour {
    QString hello = QStringLiteral("1");     // answer to the hello; "none": no answer
    bool heartbeats = true;                  // answer heartbeats
    bool stop = false;                       // dock response "STP"
    bool secondPort = false;                 // dock response names a second port
    bool promo = false;
    QString yu;
    QString ya;
    QStringList omit;                        // template keys left out
    int dropDockReplies = 0;                 // dock requests left unanswered, the first ones
    QHash<QString, QString> templates;       // plain texts, enciphered on sending
};

// One relay server of the double, on one address: DTLS with the pre-shared key
// or TCP, on the relay port and, when asked, on a second port.
class RelayInstance : public QObject
{
    Q_OBJECT
public:
    using Output = std::function<void(const QJsonObject &)>;
    using Encipher = std::function<QString(const QString &)>;

    RelayInstance(const QString &address, quint16 port, bool tcp, const QByteArray &psk,
                  const RelayBehaviour &behaviour, Encipher encipher, Output output);
    ~RelayInstance() override;

    bool start(QString *error);
    QString address() const { return m_address; }
    RelayBehaviour &behaviour() { return m_behaviour; }

    // Packets to the manager that docked here (on the second port once moved).
    bool inject(const QList<RelayWire::Packet> &packets);
    bool docked() const { return m_dockedPeer >= 0; }
    // TCP: off, the managers' connections are not read (what they send
    // waits in the system's buffers, then in theirs); on, read again.
    void setReading(bool on);

private:
    struct Peer {
        int id = 0;
        bool secondPort = false;
        bool greeted = false;
        // DTLS
        QHostAddress address;
        quint16 port = 0;
        std::unique_ptr<QDtls> dtls;
        QMap<QString, QMap<int, QByteArray>> chunks;   // reassembly by header
        // TCP
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
    };

    void readUdp(QUdpSocket *socket, bool second);
    void newTcpConnection(QTcpServer *server, bool second);
    void readTcp(Peer *peer);
    void onDatagram(Peer *peer, const QByteArray &plain);
    void handle(Peer *peer, const RelayWire::Packet &packet);
    void send(Peer *peer, const RelayWire::Packet &packet);
    QByteArray dockResponse() const;
    void print(const QString &event, Peer *peer, QJsonObject fields);
    Peer *peerById(int id);
    void pskRequired(QSslPreSharedKeyAuthenticator *auth);

    QString m_address;
    quint16 m_port;
    bool m_tcp;
    QByteArray m_psk;
    RelayBehaviour m_behaviour;
    Encipher m_encipher;
    Output m_output;
    QSslConfiguration m_config;

    QUdpSocket m_udp;
    QUdpSocket m_udpSecond;
    QDtlsClientVerifier m_verifier;
    QTcpServer m_tcpServer;
    QTcpServer m_tcpSecond;
    std::vector<std::unique_ptr<Peer>> m_peers;
    int m_nextPeerId = 1;
    int m_dockedPeer = -1;
    bool m_reading = true;
};
