#pragma once

#include "AcceptBuckets.h"
#include "DatagramPacer.h"
#include "PeerLedger.h"
#include "packetUdp.h"

#include <QDtls>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUdpSocket>
#include <QHash>
#include <QVector>

class QSslPreSharedKeyAuthenticator;
struct sockaddr_storage;

// A project's LAN DTLS endpoint: checks each new client's cookie before any
// handshake work, runs pre-shared-key handshakes, hands decrypted datagrams
// on and sends packets chunk by chunk, paced.
class DtlsServer : public QObject
{
    Q_OBJECT
public:
    // key: the 6-byte pre-shared key. chunkSize: bytes of payload per datagram.
    explicit DtlsServer(const QByteArray &preSharedKey,
                        quint16 chunkSize = packetUdp::defaultChunkSize);
    ~DtlsServer() override;

    bool listen(quint16 port);
    bool isListening() const;
    // Why the last listen() could not bind its socket, as the system said.
    QString bindError() const { return m_bindError; }
    quint16 serverPort() const;
    void close();
    void shutdown();

    void send(const packetUdp &packet, const QHostAddress &address, quint16 port, quint8 pause,
              const QList<quint16> &indices = {});
    void removePeer(const QHostAddress &address, quint16 port);
    // Reads what waits in the socket now, up to maxWaitingRead datagrams,
    // as if the read notification had come; nothing when called from within
    // a read (from a datagram's own handling).
    void readWaiting();
    // The peer logged in: its association counts for the login, never gives
    // way to a newcomer and has no lifetime.
    void setLoggedIn(const QHostAddress &address, quint16 port, const PeerLedger::Holder &holder);
    // A datagram of a peer not logged in that was not its login, charged to
    // its address: past a burst and a rate, the datagrams of that address's
    // peers not logged in are dropped unread, before they are decrypted,
    // until it has room again; a logged-in peer is never charged.
    void strayDatagram(const QString &address, quint16 port);
    static constexpr int strayBurst = 64;
    static constexpr int straysPerSecond = 16;
    // The ledger of the serving thread (by default the server's own).
    void setLedger(PeerLedger *ledger);
    PeerLedger &ledger() { return *m_ledger; }

    static QString peerKey(const QHostAddress &address, quint16 port);

    int peerCount() const { return m_peers.size(); }
    // Datagrams still waiting for their turn (all peers, or one).
    int queuedDatagrams() const { return m_pacer.pending(); }
    int queuedDatagrams(const QHostAddress &address, quint16 port) const
    {
        return m_pacer.pending(laneOf(address, port));
    }
    // Bytes of datagrams still waiting (all peers, or one).
    qint64 queuedBytes() const { return m_pacer.pendingBytes(); }
    qint64 queuedBytes(const QHostAddress &address, quint16 port) const
    {
        return m_pacer.pendingBytes(laneOf(address, port));
    }
    // A peer that is gone: what was queued for it is dropped.
    void dropQueued(const QHostAddress &address, quint16 port) { m_pacer.dropPeer(laneOf(address, port)); }
    // The largest UDP datagram: each is read whole with one receive.
    static constexpr int maxDatagramBytes = 65536;
    // Asked of the kernel for the socket; it may grant less.
    static constexpr int receiveBufferBytes = 4 * 1024 * 1024;
    // Handshakes that have not completed after this long are dropped, so
    // abandoned or failing handshakes cannot pile up.
    void setHandshakeTimeLimit(int ms) { m_handshakeLimitMs = ms; }
    static constexpr int defaultHandshakeTimeLimitMs = 10000;

    static constexpr quint8 secondControlValue = 50;
    // Associations of no login: all of them together, those of one address,
    // and how long one may wait for its login from its first ClientHello (an
    // answer to it, such as a refused login, starts that time again). At the
    // ceiling the address that holds the most gives up the one idle longest.
    static constexpr int maxAssociations = 1024;
    static constexpr int maxAssociationsPerAddress = 256;
    static constexpr int loginTimeLimitMs = 15000;
    // More than the receive buffer can hold: a read of what waits ends.
    static constexpr int maxWaitingRead = 8192;
    void setLoginTimeLimit(int ms);

signals:
    void errorMessage(const QString &message);
    void warningMessage(const QString &message);
    void infoMessage(const QString &message);
    // A line for the project's text log (at most one a minute of each kind).
    void logLine(const QString &text);
    void DatagramReceived(const QByteArray &decryptedData, const QString &clientIP, quint16 port);

public slots:
    void readyRead();
    void pskRequired(QSslPreSharedKeyAuthenticator *auth);

private:
    struct Peer {
        QSharedPointer<QDtls> dtls;
        QElapsedTimer started;
        // Made once per peer, not per datagram: the address handed on with
        // each datagram.
        QString addressText;
        PeerLedger::Item item = 0;
        // Logged in, whatever its holder: a login of no name (a project
        // without users) keeps its address as holder.
        bool loggedIn = false;
    };
    // A peer's address in its IPv6 form (an IPv4 address as its mapped
    // form, so that both forms meet) and its port; also its pacer lane, the
    // same whether the peer is known or gone.
    using PeerId = DatagramPacer::Lane;
    static PeerId peerId(const QHostAddress &address, quint16 port);
    static DatagramPacer::Lane laneOf(const QHostAddress &address, quint16 port) { return peerId(address, port); }

    // false when nothing more is waiting on the socket.
    void readDatagrams(int budget, bool notified);
    bool readOneDatagram(bool first);
    // Datagrams taken by one receive of a batch; how many came (0: none).
    int readBatch(int budget);
    void writeOutgoing();
    static void senderOf(const sockaddr_storage &sender, QHostAddress *address, quint16 *port);
    void handleDatagram(const char *data, int size, const QHostAddress &address, quint16 port);
    void quietAncillaryData();
    void handleNewConnection(const PeerId &id, const QHostAddress &address, quint16 port,
                             const QByteArray &datagram);
    void doHandshake(const PeerId &id, const QByteArray &datagram);
    void decryptDatagram(const Peer &peer, const QByteArray &datagram);
    void dropStalledHandshakes();
    void dropPeer(const PeerId &id);
    bool isLoggedIn(PeerLedger::Item item) const;
    // A datagram that opens a handshake afresh (a ClientHello of epoch 0).
    static bool isClientHello(const QByteArray &datagram);

    bool m_listening = false;
    bool m_reading = false;
    QUdpSocket m_socket;
    QSslConfiguration m_config;
    QDtlsClientVerifier m_verifier;
    QHash<PeerId, Peer> m_peers;
    QHash<PeerLedger::Item, PeerId> m_items;
    PeerLedger::Item m_lastItem = 0;
    PeerLedger m_ownLedger;
    PeerLedger *m_ledger = &m_ownLedger;
    int m_notLoggedIn = 0;            // dropped since the last line about them
    QElapsedTimer m_notLoggedInLog;
    AcceptBuckets m_strays{strayBurst, straysPerSecond};
    QElapsedTimer m_strayClock;
    int m_straysDropped = 0;          // unread since the last line about them
    QElapsedTimer m_straysLog;
    QByteArray m_readBuffer;
    // Room for a batch of datagrams, each as large as any can be.
    static constexpr int batchSize = 16;
    QByteArray m_batch;
    // Lone answers held while a batch is handled, written at its end.
    struct Outgoing {
        QSharedPointer<QDtls> dtls;
        PeerId lane;
        int gapMs;
        QByteArray datagram;
    };
    QVector<Outgoing> m_outgoing;
    bool m_batching = false;
    QByteArray m_key;
    quint16 m_chunkSize;
    int m_handshakeLimitMs = defaultHandshakeTimeLimitMs;
    QTimer m_sweep;
    DatagramPacer m_pacer;
    QString m_bindError;
};
