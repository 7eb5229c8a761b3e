#pragma once

#include "HeldDatagrams.h"

#include "ClientTable.h"
#include "DtlsAssociation.h"
#include "DtlsServer.h"
#include "LoginGuard.h"
#include "LoginReplyCache.h"
#include "PeerLedger.h"
#include "RequestTurns.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "ServerEnums.h"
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

class DBManager;
class QTimer;
class TcpClient;
struct loginRequest;

// The serving side of a project manager: its two LAN servers and two
// timers (idle clean-up, re-send; the relay link keeps its own), the readers of LAN datagrams and TCP frames, every way a packet
// leaves the manager, the logins of LAN clients and the client sessions with
// their idle clean-up. A child of its DBManager, living in the project's
// thread; the manager's slots that the main window reaches by name forward
// here. The relay link reaches its side through the relay seam below.
class ProjectServing : public QObject
{
    Q_OBJECT
public:
    ProjectServing(DBManager *manager, const QByteArray &preSharedKey, quint16 chunkSize);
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

    QTimer *idleTimer() const { return m_idleTimer; }
    QTimer *resendTimer() const { return m_resendTimer; }

    // The time every session rule reads; tests replace it to reach the
    // 30-second and inactivity boundaries without waiting.
    QDateTime now() const { return m_clock ? m_clock() : localNow(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Relay seam: the relay link hands over its association (DTLS link) or
    // socket (TCP link) and its round-trip estimate.
    void setRelayAssociation(DtlsAssociation *association);
    DtlsAssociation *relayAssociation() const { return m_relayAssociation; }
    void setRelaySocket(QTcpSocket *socket);
    QTcpSocket *relaySocket() const { return m_relaySocket; }
    void setRelayRoundTrip(quint8 ms) { m_relayRoundTrip = ms; }
    quint8 relayRoundTrip() const { return m_relayRoundTrip; }

    // Sending.
    // compressed: the payload's compressed form when already made.
    void send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &data,
              const QByteArray &compressed = QByteArray());
    void sendUdpLanClient(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload,
                          quint8 interval, const QByteArray &compressed = QByteArray());
    void sendUdpMidClient(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                          const QByteArray &payload, quint8 interval,
                          const QByteArray &compressed = QByteArray());
    void sendLanDatagrams(const packetUdp &packet, const QString &address, quint16 port, quint8 interval,
                          const QList<quint16> &indices = {});
    void sendLanDatagrams(const packetUdp &packet, const QHostAddress &address, quint16 port, quint8 interval,
                          const QList<quint16> &indices = {});
    void sendRelayDatagrams(const packetUdp &packet, quint8 interval, const QList<quint16> &indices = {});
    void sendToAssociation(DtlsAssociation *association, qint8 code, quint8 packetNumber,
                           const QByteArray &payload, quint8 interval);
    void sendErrorLanUdp(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload,
                         const QString &address, quint16 port);
    void sendErrorLanTcp(TcpClient *connection, qint8 code, bool clean, const QByteArray &payload);
    void sendErrorRelayed(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload);
    void sendRelayTcp(qint8 code, quint8 subCode, quint8 clientId, const QByteArray &payload,
                      const QByteArray &compressed = QByteArray());

    // Sessions.
    void cleanLANClient(quint8 clientId, bool informMiddler, bool removed);
    bool endsLanSession(quint8 clientId, qint8 code);
    void cleanMidClient(quint8 clientId, bool informMiddler, bool removed);
    void cleanLANClients(const QList<quint8> &clientIds, bool informMiddler);
    void cleanMidClients(const QList<quint8> &clientIds, bool informMiddler);
    void connectTcpClient(TcpClient *connection, bool connect);
    // After a pause of the readers: read what the TCP buffers hold and
    // serve the datagrams held meanwhile.
    void resumeReading();
    void sendClientList();

    // The login reply of an accepted client.
    void sendLoginReply(quint8 clientId, bool isInet, quint8 packetNumber, const QString &allowedForms,
                        const QString &userData);
    const LoginReplyCache &loginReplyCache() const { return m_loginReply; }
    LoginGuard &loginGuard() { return m_loginGuard; }
    // What every peer of the project holds, charged to its address before
    // login and to its login after it.
    PeerLedger &ledger() { return *m_ledger; }
    // Whom a logged-in client's holdings count for: its login, or its
    // address when the project has no logins.
    PeerLedger::Holder holderFor(const QString &login, const QString &address);

    // The login of a relayed client: the record comes from the relay reader
    // with the relay's client number and address; it enters the relayed
    // table or is deleted.
    void relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber);
    // A relayed client's unfinished packet holds this much (0: none):
    // charged with the LAN clients' packets, and given up the same way.
    void chargeRelayedChunks(quint8 clientId, qint64 bytes);

    void handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port);
    // The same, with the time the datagram was read (the clock is read once).
    void handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port,
                            const QDateTime &time);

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
    struct loginOutcome {
        qint8 error = 0;         // 0 accepted, else the error code to send
        QString allowedForms;
        QString userData;
        QString unchecked;       // the login could not be checked: why (error is -100)
    };
    // The answer to a login that could not be checked; the reason goes to
    // the text log and the monitor once, until logins can be checked again.
    QByteArray uncheckedRefusal(const QString &reason);
    QString m_uncheckedReason;
    enum LoginPath { LanDtlsLogin, LanTcpLogin, RelayedLogin };
    loginOutcome checkLogin(loginRequest &request, LoginPath path);
    void loginLanDtls(const packetUdp &packet, const QString &address, quint16 port);
    void loginLanTcp(TcpClient *connection, const packetTcp &packet);
    RequestTurns::Result serveTurn(quintptr key);
    RequestTurns::Result serveTcpTurn(TcpClient *connection);
    // A frame past its time closes its connection; true when it did.
    bool closeOverdueFrame(TcpClient *connection);
    // Closes a connection whose frame is refused, logged in or not.
    void dropFrameConnection(TcpClient *connection);
    void freeStalledFrames();
    RequestTurns::Result serveUdpTurn(quint8 clientId);
    // Replies of one client wait past its share, or past the project's budget.
    bool repliesWait(qint64 clientQueued) const;
    static quintptr udpTurnKey(quint8 clientId) { return quintptr(clientId) + 1; }
    PeerLedger::Holder turnHolder(quintptr key) const;
    void forgetUdpTurns(quint8 clientId);
    void tcpClientDisconnected(TcpClient *connection);
    QByteArray resendRequest(VirtClient *client, bool relayed);
    // Every frame to the relay over TCP leaves through the socket's one
    // queue; what waits for a relayed client is charged to it under
    // relayedReplyItem and gives way like any queued reply.
    void writeRelayFrame(quint8 clientId, const QByteArray &frame);
    void chargeRelayedReplies(quint8 clientId, qint64 bytes);
    // The holder within the queued replies' share, and the project within
    // their ceiling.
    bool repliesWithinBounds(const PeerLedger::Holder &holder) const;
    // A relayed client's holder: its login, or its number without one.
    PeerLedger::Holder relayedHolder(quint8 clientId, const VirtClient *client);
    static PeerLedger::Item relayedReplyItem(quint8 clientId) { return PeerLedger::Item(clientId) + 513; }
    static bool isRelayedReplyItem(PeerLedger::Item item) { return item > 512 && item <= 768; }
    void writeFrame(TcpClient *connection, const QByteArray &frame, bool logUnflushed);
    void makeRoomForReplies(TcpClient *connection);
    void makeRoomForReplies(PeerLedger::Item own);
    // A DTLS client's kept reply and its datagrams still queued, charged to
    // it under the client's number + 1 (never a connection's address).
    static PeerLedger::Item dtlsReplyItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }
    static bool isDtlsReplyItem(PeerLedger::Item item) { return item <= 256; }
    void chargeDtlsReplies(quint8 clientId);
    void dropDtlsReplies(quint8 clientId);
    qint64 m_dtlsRepliesCharged = 0;   // of PeerLedger::ReplyBytes
    void disconnectWork();
    // A change notice goes to a relayed client only while it shows signs of
    // life and the relay lane keeps up.
    bool relayedNoticeWanted(quint8 clientId);
    void debug(const QString &text) const;
    // The local time without a time-zone lookup per call: the offset from
    // UTC is looked up again at most once a second.
    QDateTime localNow() const;
    // Verbose lines are formatted only when they are written.
    bool verbose() const;

    DBManager *m_manager;
    QByteArray m_psk;
    quint16 m_chunkSize;
    ClientTable m_clients;
    std::function<QDateTime()> m_clock;

    bool m_working = false;
    bool m_bindFailed = false;
    bool bind();
    QPointer<DtlsServer> m_dtls;
    QPointer<TcpServer> m_tcp;
    quint16 m_dtlsPort = 0;
    quint16 m_tcpPort = 0;
    QTimer *m_idleTimer = nullptr;
    QTimer *m_resendTimer = nullptr;
    HeldDatagrams m_heldDatagrams;   // LAN DTLS, while the readers are paused
    QList<QMetaObject::Connection> m_workConnections;
    // Shared with the TCP connections, which may end after the project.
    std::shared_ptr<PeerLedger> m_ledger;
    QElapsedTimer m_stallCheck;

    QPointer<DtlsAssociation> m_relayAssociation;
    bool m_relayRoomPosted = false;
    QPointer<QTcpSocket> m_relaySocket;
    quint8 m_relayRoundTrip = 50;
    LoginReplyCache m_loginReply;

    struct waitingRequest {
        quint8 code = 0;
        quint8 packetNumber = 0;
        QByteArray compressed;
        PeerLedger::Item item = 0;
    };
    bool admitWaiting(quint8 clientId, const waitingRequest &entry);
    void releaseWaiting(PeerLedger::Item item);
    void refuseWaiting(quint8 clientId, const waitingRequest &entry);
    PeerLedger::Item m_lastWaitingItem = 0;
    QHash<PeerLedger::Item, quint8> m_waitingOwner;
    QElapsedTimer m_waitingRefusalLogged;
    // A wrong password's answer, sent after its delay; true when it is delayed.
    // The number for a LAN login that passed its check, or -1 with the reason.
    int numberForLogin(const QString &address, const PeerLedger::Holder &holder, QString *reason);
    static PeerLedger::Item sessionItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }
    // The chunks a LAN DTLS client's unfinished packet holds, in the ledger.
    static PeerLedger::Item chunkItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }
    static PeerLedger::Item relayedChunkItem(quint8 clientId) { return PeerLedger::Item(clientId) + 257; }
    void chargeChunks(PeerLedger::Item item, const PeerLedger::Holder &holder, qint64 bytes);
    void giveUpChunks(PeerLedger::Item item);
    int m_chunksGivenUp = 0;   // since the last line about them
    QElapsedTimer m_chunksLoggedAt;
    // Counts a refused login in the guard and, when it earns a delay, sends
    // its answer by a timer; the delay (0: the caller answers now).
    int delayRefusal(const QString &address, const QString &channel, const QString &login,
                     std::function<void()> answer);

    RequestTurns *m_turns = nullptr;
    LoginGuard m_loginGuard;
    QElapsedTimer m_guardClock;
    QHash<quint8, QList<waitingRequest>> m_udpWaiting;
    qint64 m_noticesLeftOut = 0;
    QElapsedTimer m_noticesLoggedAt;
    QSet<quint8> m_udpDropLogged;
};
