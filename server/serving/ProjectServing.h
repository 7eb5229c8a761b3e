#pragma once

#include "HeldDatagrams.h"

#include "ClientTable.h"
#include "DtlsAssociation.h"
#include "DtlsServer.h"
#include "LoginGuard.h"
#include "PeerLedger.h"
#include "RequestTurns.h"
#include "ServerEnums.h"
#include "ServingHost.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QDateTime>
#include <QHostAddress>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include <functional>
#include <memory>

class DtlsIntake;
class QTimer;
class ServingLogins;
class ServingOutbox;
class ServingSessions;
class TcpClient;
class TcpIntake;

// The serving side of a project: its two LAN servers and two timers (idle
// clean-up, re-send; the relay link keeps its own), living in the project's
// thread as a child of its manager. It owns what its parts share (the
// client table, the ledger, the servers, the turns) and wires the parts:
// the DTLS intake and the TCP intake read what clients send, the logins
// open sessions and the sessions close them, the outbox is every way a
// packet leaves the manager. The manager and the relay link use this
// class only; the parts reach each other through it.
class ProjectServing : public QObject
{
    Q_OBJECT
public:
    // The parent is the manager that is the host, so that it lives in the project's thread.
    ProjectServing(ServingHost *host, const QByteArray &preSharedKey, quint16 chunkSize, QObject *parent);
    ~ProjectServing() override;

    // Creates the servers and timers, binds both servers to ports that the
    // system chooses. Once per manager.
    void work();
    // A server that should listen could not bind its port: clients cannot
    // reach the project, and it must not say it is connected.
    bool bindFailed() const { return m_bindFailed; }
    // Binds again what work() could not bind (a launch after a failure);
    // true when every port is bound now.
    bool rebind();
    // The serving steps of the manager's stop, in their order around the
    // closing of the databases.
    void detach();
    void shutDown();

    bool isWorking() const { return m_working; }
    quint16 dtlsPort() const { return m_dtlsPort; }
    quint16 tcpPort() const { return m_tcpPort; }
    // The datagram chunk size ("ups") of every packet this manager sends.
    quint16 chunkSize() const { return m_chunkSize; }
    ClientTable &clients() { return m_clients; }
    const ClientTable &clients() const { return m_clients; }
    DtlsServer *dtlsServer() const { return m_dtls; }
    TcpServer *tcpServer() const { return m_tcp; }

    QTimer *idleTimer() const;
    QTimer *resendTimer() const;

    // The time every session rule reads; tests replace it to reach the
    // 30-second and inactivity boundaries without waiting.
    QDateTime now() const { return m_clock ? m_clock() : localNow(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Relay seam: the relay link hands over its association (DTLS link) or
    // socket (TCP link) and its round-trip estimate.
    void setRelayAssociation(DtlsAssociation *association);
    DtlsAssociation *relayAssociation() const;
    void setRelaySocket(QTcpSocket *socket);
    QTcpSocket *relaySocket() const;
    void setRelayRoundTrip(quint8 ms);
    quint8 relayRoundTrip() const;

    // compressed: the payload's compressed form when already made.
    void send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &data,
              const QByteArray &compressed = QByteArray());

    // Sessions.
    void cleanLANClient(quint8 clientId, bool informMiddler, bool removed);
    void cleanMidClient(quint8 clientId, bool informMiddler, bool removed);
    void cleanLANClients(const QList<quint8> &clientIds, bool informMiddler);
    void cleanMidClients(const QList<quint8> &clientIds, bool informMiddler);
    // After a pause of the readers: read what the TCP buffers hold and
    // serve the datagrams held meanwhile.
    void resumeReading();

    LoginGuard &loginGuard();
    // What every peer of the project holds, charged to its address before
    // login and to its login after it.
    PeerLedger &ledger() { return *m_ledger; }
    const std::shared_ptr<PeerLedger> &sharedLedger() const { return m_ledger; }

    // The login of a relayed client: the record comes from the relay reader
    // with the relay's client number and address; it enters the relayed
    // table or is deleted.
    void relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber);
    // A relayed client's unfinished packet holds this much (0: none):
    // charged with the LAN clients' packets, and given up the same way.
    void chargeRelayedChunks(quint8 clientId, qint64 bytes);

    void handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port);

    static constexpr int silenceLimitSecs = 30;
    // Change notices to relayed clients give way when the relay lane lags:
    // past this many datagrams (DTLS link) or bytes (TCP link) waiting for
    // the relay they are left out, since a client can refetch its list while
    // replies, heartbeats and logins cannot wait.
    static constexpr int relayLagDatagrams = 256;
    static constexpr qint64 relayLagBytes = 256 * 1024;
    bool relayLaneLags() const;
    // After login: the bytes of unfinished frames that all TCP connections
    // of the project hold together, and what each socket reads ahead of the
    // frame it is on (the rest waits in the system's buffers).
    static constexpr qint64 maxBufferedBytes = 64 * 1024 * 1024;
    static constexpr qint64 readBufferSize = 256 * 1024;
    qint64 bufferedBytes() const { return m_ledger->total(PeerLedger::FrameBytes); }
    // While a frame waits for the budget, frames that have stopped moving
    // (TcpClient::frameStallMs) lose their share: their connections close.
    // Checked at most this often.
    static constexpr int stallCheckMs = 250;
    // Replies waiting to leave: a client with more than its share queued is
    // not read until they have gone, and past the project's budget only
    // clients with nothing queued are read.
    static constexpr qint64 clientReplyQueueBytes = 1024 * 1024;
    static constexpr qint64 projectReplyQueueBytes = 64 * 1024 * 1024;
    // What all TCP connections of the project may hold queued (the ceiling
    // of PeerLedger::ReplyBytes) and one holder of it; past either, a
    // session of the holder of most that waits longest for its reader is
    // closed. A reply on its own always goes. The share lets one login have
    // two of the largest attachments on their way at once.
    static constexpr qint64 maxQueuedReplyBytes = projectReplyQueueBytes;
    static constexpr qint64 queuedReplyShare = maxQueuedReplyBytes / 4 * 3;
    qint64 queuedReplyBytes() const;
    // When every client number is taken, a LAN session of the login that
    // holds the most, silent past the silence limit, gives way to a new login
    // once it has done nothing for this long; so does a login's own session
    // when the login holds its share.
    static constexpr int giveWayIdleSecs = 60;
    // Requests of a DTLS client waiting for their turn; more are dropped.
    static constexpr int maxWaitingRequests = 16;
    // They wait compressed, and their bytes count for their holder: past its
    // share a request is refused with a notice, and past the project's
    // ceiling the holder of most gives up its newest.
    static constexpr qint64 maxWaitingBytes = 64 * 1024 * 1024;
    static constexpr qint64 waitingBytesShare = 32 * 1024 * 1024;
    // Chunks of unfinished multi-datagram packets after login: past the
    // share the holder's own packet idle longest is given up, past the
    // ceiling one of the holder of most (the client may send it again).
    // The share holds the largest upload's packet with room to spare.
    static constexpr qint64 maxChunkBytes = 96 * 1024 * 1024;
    static constexpr qint64 chunkBytesShare = 24 * 1024 * 1024;

    // For the parts.
    ServingHost *host() const { return m_host; }
    RequestTurns *turns() const { return m_turns; }
    DtlsIntake &dtlsIntake() { return *m_dtlsIntake; }
    TcpIntake &tcpIntake() { return *m_tcpIntake; }
    ServingLogins &logins() { return *m_logins; }
    ServingSessions &sessions() { return *m_sessions; }
    ServingOutbox &outbox() { return *m_outbox; }
    const ServingOutbox &outbox() const { return *m_outbox; }
    void debug(const QString &text) const;
    // Verbose lines are formatted only when they are written.
    bool verbose() const;
    // The turn key of a DTLS client; a TCP connection's key is its address.
    static quintptr udpTurnKey(quint8 clientId) { return quintptr(clientId) + 1; }
    PeerLedger::Holder turnHolder(quintptr key) const;
    // A relayed client's holder: its login, or its number without one.
    PeerLedger::Holder relayedHolder(quint8 clientId, const VirtClient *client) const;
    // A LAN session in the ledger's Sessions.
    static PeerLedger::Item sessionItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }

public slots:
    void readLanDatagram(const QByteArray &datagram, const QString &address, quint16 port);
    void newTcpClient(TcpClient *connection);
    void tcpClientReadyRead();
    void clientDisconnected();
    void resendTimeout();
    void cleanIdleClients();
    void errorMessageReceived(const QString &message);
    void infoMessageReceived(const QString &message);
    void warningMessageReceived(const QString &message);

signals:
    void ClientEnter(QString name);
    void ClientExit(QString name);
    void ClientParamsChanged(QString name, uchar clientId, bool inetClient, uchar sendInterval, uchar pingTime);
    // Each idle clean-up starts here: the relay link refreshes its LAN address lists.
    void idleCleanupStarting();

private:
    RequestTurns::Result serveTurn(quintptr key);
    void chargeRelayedReplies(quint8 clientId, qint64 bytes);
    void disconnectWork();
    // The local time without a time-zone lookup per call: the offset from
    // UTC is looked up again at most once a second.
    QDateTime localNow() const;
    bool bind();

    ServingHost *m_host;
    QByteArray m_psk;
    quint16 m_chunkSize;
    ClientTable m_clients;
    std::function<QDateTime()> m_clock;

    bool m_working = false;
    bool m_bindFailed = false;
    QPointer<DtlsServer> m_dtls;
    QPointer<TcpServer> m_tcp;
    quint16 m_dtlsPort = 0;
    quint16 m_tcpPort = 0;
    QList<QMetaObject::Connection> m_workConnections;
    // Shared with the TCP connections, which may end after the project.
    std::shared_ptr<PeerLedger> m_ledger;
    RequestTurns *m_turns = nullptr;
    // After what they use: they go first.
    std::unique_ptr<ServingOutbox> m_outbox;
    std::unique_ptr<ServingSessions> m_sessions;
    std::unique_ptr<ServingLogins> m_logins;
    std::unique_ptr<DtlsIntake> m_dtlsIntake;
    std::unique_ptr<TcpIntake> m_tcpIntake;
};
