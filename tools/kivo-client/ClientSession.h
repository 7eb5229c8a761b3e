#pragma once

#include "ChunkAssembler.h"

#include "Wire.h"

#include <QByteArray>
#include <QDtls>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QVector>

#include <functional>
#include <memory>

// One client session with a project over TCP frames or PSK DTLS datagrams,
// blocking and single-threaded: open, log in, send packets (DTLS: with
// chunks withheld on request), and take whole packets back in arrival order.
// Used by the session command, the login benchmark and the serving tests.
class ClientSession
{
public:
    enum Transport { Tcp, Dtls };

    struct Packet {
        Wire::Header header;
        QByteArray payload;
        bool payloadOk = false;
        int count = 1;          // datagrams it came in (DTLS)
        qint64 receivedMs = 0;  // since the session opened
    };

    ClientSession(Transport transport, const QHostAddress &address, quint16 port,
                  const QByteArray &preSharedKey = QByteArray(),
                  const QByteArray &identity = QByteArrayLiteral("kivo-client"));
    ~ClientSession();
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    // Binds the socket where bindAddress and bindPort say; open does it
    // when it was not done before. A port the system picks is this socket's
    // alone; a port named may be shared, so that a client that left can be
    // followed on its port.
    bool bind(QString *error);
    bool open(int timeoutMs, QString *error);
    void close();
    // Leaves without a goodbye: the socket closes, the host keeps whatever
    // it holds for the session.
    void abandon();
    // DTLS: the local port in use.
    quint16 localPort() const { return m_udp.localPort(); }
    bool isOpen() const;
    Transport transport() const { return m_transport; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    // Sends one packet. DTLS: `withhold` lists chunk indices left out,
    // `only` (when not empty) the only ones sent.
    bool send(const Wire::Header &header, const QByteArray &payload, const QList<int> &withhold = {},
              const QList<int> &only = {});
    // One datagram (DTLS) or raw bytes (TCP) exactly as given.
    bool sendRaw(const QByteArray &bytes);
    // Waits for the next whole packet that `match` accepts (any with none);
    // packets passed over stay queued for later calls.
    bool next(Packet *packet, int timeoutMs, const std::function<bool(const Packet &)> &match = {});
    // Packets queued and not yet taken.
    int pending() const { return m_queue.size(); }
    // Takes in what has arrived, without waiting.
    void takeIn() { pump(0); }
    // DTLS: asks for the missing chunks of each packet begun (code 99, as
    // the client program does when a datagram was lost); false when no
    // packet is begun.
    bool requestMissing();

    static QByteArray loginJson(const QString &login, const QString &password, const QString &version,
                                const QString &comp = QString(), int os = 2, int authEmpty = 0);
    // Sends the login under packet number `number` and waits for its answer
    // (code 2 or an error code); on success clientId() holds "CID".
    bool login(const QByteArray &json, quint8 number, Packet *reply, int timeoutMs);
    quint8 clientId() const { return m_clientId; }
    // The TCP socket, for a load client that writes and reads frames itself
    // once nothing is queued here; -1 on DTLS.
    qintptr tcpDescriptor() const { return m_transport == Tcp ? m_tcp.socketDescriptor() : -1; }
    void setClientId(quint8 id) { m_clientId = id; }

    // The client's DTLS set-up: 1.2 or later, pre-shared-key suites only, no
    // certificate check. Also used by the datagram-level "dtls" command.
    static QSslConfiguration dtlsConfiguration();
    // Reads the next pending datagram of socket into *datagram; false when
    // none is pending or the read fails.
    static bool readPendingDatagram(QUdpSocket &socket, QByteArray *datagram);

    // Where the socket binds before it opens (none: the system picks).
    QHostAddress bindAddress;
    quint16 bindPort = 0;
    // DTLS: the socket's receive buffer (0: the system's; it caps the size).
    int receiveBufferBytes = 0;

    // DTLS: chunk indices of the datagrams received next that are dropped
    // as if lost, each once.
    QList<int> loseOnce;

    int chunkSize = 1000;
    quint8 pause = 16;
    quint8 ping = 100;

private:
    void pump(int waitMs);
    void takeDatagram(const QByteArray &plain);
    bool writeDatagram(const QByteArray &datagram);

    Transport m_transport;
    QHostAddress m_address;
    quint16 m_port;
    QByteArray m_key;
    QByteArray m_identity;
    QTcpSocket m_tcp;
    QUdpSocket m_udp;
    std::unique_ptr<QDtls> m_dtls;
    QByteArray m_buffer;
    ChunkAssembler m_assembler;
    QList<Packet> m_queue;
    QElapsedTimer m_clock;
    quint8 m_clientId = 0;
    bool m_broken = false;
};
