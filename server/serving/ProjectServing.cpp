/*
 * Ties the parts of the serving side together: it builds the ledger and the parts that charge it,
 * starts and stops the DTLS and TCP servers, and forwards calls and signals to the part in charge.
 * work() creates servers and timers, connects their signals and binds the ports. Datagrams go
 * straight to the DTLS intake, while readable TCP connections are queued in m_turns, which calls
 * back into serveTurn() and asks turnHolder() whom a turn belongs to. What leaves passes through
 * the outbox. shutDown() takes clients and servers down in a fixed order.
 */
#include "ProjectServing.h"

#include "DtlsAssociation.h"
#include "DtlsIntake.h"
#include "DtlsServer.h"
#include "LocalClock.h"
#include "RelayFrameQueue.h"
#include "ServingLogins.h"
#include "ServingOutbox.h"
#include "ServingSessions.h"
#include "TcpClient.h"
#include "TcpIntake.h"
#include "TcpServer.h"
#include "Translator.h"
#include "VirtClient.h"

#include <QTimer>

namespace {

// How often cleanIdleClients() runs, by the host's mode; work() picks one of the two when it
// creates the timer.
constexpr int idlePeriodTcpMs = 60000;
constexpr int idlePeriodDtlsMs = 10000;

} // namespace

// The host must not be null: it is asked for its mode while the members are being set up. A chunk
// size of 0 stands for the default one.
ProjectServing::ProjectServing(ServingHost *host, const QByteArray &preSharedKey, quint16 chunkSize,
                               QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_psk(preSharedKey)
    , m_chunkSize(chunkSize == 0 ? packetUdp::defaultChunkSize : chunkSize)
    , m_clients(host->isTcpMode())
    , m_ledger(std::make_shared<PeerLedger>())
{
    m_ledger->setBound(PeerLedger::FrameBytes, {maxBufferedBytes, maxBufferedBytes / 2, 0});
    m_ledger->setBound(PeerLedger::WaitingBytes, {maxWaitingBytes, waitingBytesShare, 0});
    m_ledger->setBound(PeerLedger::ReplyBytes, {maxQueuedReplyBytes, queuedReplyShare, 0});
    m_ledger->setBound(PeerLedger::ChunkBytes, {maxChunkBytes, chunkBytesShare, 0});
    // The byte kinds are bounded for the whole host as well.
    m_ledger->setHostAccount(&PeerLedger::hostAccount());
    // The parts come after the ledger and its bounds, since each is handed this object and may
    // reach them through it.
    m_outbox = std::make_unique<ServingOutbox>(*this);
    m_sessions = std::make_unique<ServingSessions>(*this);
    m_logins = std::make_unique<ServingLogins>(*this);
    m_dtlsIntake = std::make_unique<DtlsIntake>(*this);
    m_tcpIntake = std::make_unique<TcpIntake>(*this);
    m_turns = new RequestTurns(this);
    // Both callbacks get the bare key, so serveTurn() and turnHolder() have to split the key range
    // at the same point.
    m_turns->setServe([this](quintptr key) { return serveTurn(key); });
    m_turns->setGroupOf([this](quintptr key) { return turnHolder(key); });
}

PeerLedger::Holder ProjectServing::turnHolder(quintptr key) const
{
    // Turns are the login's, so that its many sessions count as one; a
    // connection not logged in takes its address's.
    if (key <= udpTurnKey(255)) {
        const quint8 clientId = quint8(key - 1);
        if (m_ledger->holds(PeerLedger::Sessions, sessionItem(clientId)))
            return m_ledger->holderOf(PeerLedger::Sessions, sessionItem(clientId));
        // No session yet, so the turn goes to the peer's address; a number whose client is gone
        // gets an empty holder.
        const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
        return client ? PeerLedger::addressHolder(client->hostAddress) : PeerLedger::Holder();
    }
    const auto *connection = reinterpret_cast<const TcpClient *>(key);
    // The number must still lead to this very connection. Otherwise a connection whose number has
    // passed to another would take its turns on that one's login.
    if (connection->loggedIn && m_clients.lanTcpClientByNumber(connection->clientId) == connection
        && m_ledger->holds(PeerLedger::Sessions, sessionItem(connection->clientId)))
        return m_ledger->holderOf(PeerLedger::Sessions, sessionItem(connection->clientId));
    return PeerLedger::addressHolder(connection->peerAddress());
}

PeerLedger::Holder ProjectServing::relayedHolder(quint8 clientId, const VirtClient *client) const
{
    // A relayed client without a login name is known by its number.
    return client && !client->login.isEmpty() ? m_ledger->loginHolder(client->login)
                                              : PeerLedger::addressHolder(~0ull, clientId);
}

ProjectServing::~ProjectServing()
{
    // The DTLS server has no parent; a manager deleted without its stop
    // must not leave it behind.
    delete m_dtls.data();
}

void ProjectServing::debug(const QString &text) const
{
    m_host->writeDebug(text);
}

QDateTime ProjectServing::localNow() const
{
    return LocalClock::now();
}

bool ProjectServing::verbose() const
{
    return m_host->isVerbose();
}

QTimer *ProjectServing::idleTimer() const
{
    // Null until work() has created it; shutDown() checks for that.
    return m_sessions->idleTimer();
}

QTimer *ProjectServing::resendTimer() const
{
    return m_dtlsIntake->resendTimer();
}

// ---------------------------------------------------------------- start and stop

void ProjectServing::work()
{
    // A second call would create another pair of servers and connect every signal twice.
    if (m_working)
        return;
    m_working = true;

    m_dtls = new DtlsServer(m_psk, m_chunkSize);
    // The server gets its ledger before bind() lets datagrams in.
    m_dtls->setLedger(m_ledger.get());
    m_tcp = new TcpServer(this);
    // Both timers have to exist before the connects below, which take them from idleTimer() and
    // resendTimer().
    m_sessions->createIdleTimer(m_host->isTcpMode() ? idlePeriodTcpMs : idlePeriodDtlsMs);
    m_dtlsIntake->createResendTimer();

    // The connections are kept so that disconnectWork() can cut exactly these and leave others of
    // this object in place, such as those to the relay's queues.
    m_workConnections
        << connect(m_dtls, &DtlsServer::errorMessage, this, &ProjectServing::errorMessageReceived)
        << connect(m_dtls, &DtlsServer::warningMessage, this, &ProjectServing::warningMessageReceived)
        << connect(m_dtls, &DtlsServer::infoMessage, this, &ProjectServing::infoMessageReceived)
        << connect(m_dtls, &DtlsServer::DatagramReceived, this, &ProjectServing::readLanDatagram)
        << connect(m_dtls, &DtlsServer::logLine, this, [this](const QString &text) { m_host->writeToLog(text); })
        << connect(m_tcp, &TcpServer::newClient, this, &ProjectServing::newTcpClient)
        << connect(m_tcp, &TcpServer::connectionRefused, this,
                   [this](const QString &peer, const QString &reason) {
                       m_host->writeToLog(QStringLiteral("TCP connection from %1 closed: %2").arg(peer, reason));
                   })
        << connect(idleTimer(), &QTimer::timeout, this, &ProjectServing::cleanIdleClients)
        << connect(resendTimer(), &QTimer::timeout, this, &ProjectServing::resendTimeout);

    // Bound after the connects, so that what the servers signal while they start to listen already
    // finds its handler.
    bind();
    // Clients that vanish without a goodbye are dropped whether or not the
    // project ever docks at a relay; a dock restarts the round.
    idleTimer()->start();
}

// Tries just the servers that are not listening yet, so it can be called again after a partial
// failure. Port 0 lets the system choose a free port, which is then read back. A DTLS server that
// fails for want of a key does not count as a bind failure, so the result can be true with TCP
// alone.
bool ProjectServing::bind()
{
    m_bindFailed = false;
    if (!m_dtls->isListening()) {
        if (m_dtls->listen(0)) {
            m_dtlsPort = m_dtls->serverPort();
        } else if (!m_psk.isEmpty()) {   // without a key the server said what is missing
            m_bindFailed = true;
            m_host->addMonitorRecord(
                Translator::translate(QStringLiteral("Bind UDP port failed: %1")).arg(m_dtls->bindError()));
        }
    }
    if (!m_tcp->isListening()) {
        if (m_tcp->listenAny(0)) {
            m_tcpPort = m_tcp->serverPort();
        } else {
            m_bindFailed = true;
            m_host->addMonitorRecord(
                Translator::translate(QStringLiteral("Bind TCP port failed: %1")).arg(m_tcp->errorString()));
        }
    }
    return !m_bindFailed;
}

bool ProjectServing::rebind()
{
    // False before work() and once a server is gone. After a clean bind it returns true without
    // touching a socket; if TCP alone had failed, bind() retries TCP and leaves the DTLS port as
    // it is.
    if (!m_working || !m_dtls || !m_tcp)
        return false;
    return !m_bindFailed || bind();
}

void ProjectServing::disconnectWork()
{
    for (const QMetaObject::Connection &c : qAsConst(m_workConnections))
        disconnect(c);
    m_workConnections.clear();
}

void ProjectServing::detach()
{
    // Cuts the signals and no more: servers, timers and clients stay until shutDown().
    disconnectWork();
}

void ProjectServing::shutDown()
{
    // Stopped first, so that neither the idle round nor a re-send request comes between the steps
    // below. The pointers are null if work() never ran.
    for (QTimer *timer : {idleTimer(), resendTimer()}) {
        if (timer)
            timer->stop();
    }

    // The relay link stops its timers and says goodbye: the stop notice on
    // the DTLS link; on the TCP link it disconnects, after the LAN TCP
    // clients have gone.
    if (m_host->isTcpMode()) {
        // Closed before its clients are cleaned up, so that no new connection joins while the
        // numbers are worked through.
        if (m_tcp)
            m_tcp->closeServer();
        for (quint8 n : m_clients.lanTcpNumbers())
            cleanLANClient(n, false, true);
    }
    m_host->shutdownRelayLink();
    // Reached in both modes, after the relay link is down; informMiddler is false because no
    // client is to be reported to the relay one by one during a stop.
    for (quint8 n : m_clients.lanUdpNumbers())
        cleanLANClient(n, false, true);
    for (quint8 n : m_clients.relayedNumbers())
        cleanMidClient(n, false, true);

    if (m_dtls) {
        m_dtls->shutdown();
        // Deleted from the event loop and not here, so that a stop called from one of the server's
        // own signals can still return into it. The same holds for the TCP server.
        m_dtls->deleteLater();
    }
    if (m_tcp) {
        m_tcp->closeServer();
        m_tcp->deleteLater();
    }
}

void ProjectServing::errorMessageReceived(const QString &message)
{
    m_host->addMonitorRecord(message);
}

void ProjectServing::infoMessageReceived(const QString &)
{
}

void ProjectServing::warningMessageReceived(const QString &)
{
}

// ---------------------------------------------------------------- the parts' entries

RequestTurns::Result ProjectServing::serveTurn(quintptr key)
{
    // What has come is taken in first, so that a request waits only for the
    // holders ahead of it, not behind the others' unread datagrams; the read
    // is bounded, and what it takes in is charged as it comes.
    if (m_dtls && !m_host->isTcpMode())
        m_dtls->readWaiting();
    // The same bound as in turnHolder(), where it is written as udpTurnKey(255). A pointer taken
    // for a number, or the reverse, would serve the wrong client or follow a bad address.
    if (key <= 256)
        return m_dtlsIntake->serveTurn(quint8(key - 1));
    return m_tcpIntake->serveTurn(reinterpret_cast<TcpClient *>(key));
}

void ProjectServing::readLanDatagram(const QByteArray &datagram, const QString &address, quint16 port)
{
    m_dtlsIntake->readLanDatagram(datagram, address, port);
}

void ProjectServing::handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port)
{
    // For callers that have no arrival time at hand: the clock is read here, once for the packet.
    m_dtlsIntake->handleLanUdpPacket(packet, address, port, now());
}

void ProjectServing::resendTimeout()
{
    m_dtlsIntake->resendTimeout();
}

void ProjectServing::chargeRelayedChunks(quint8 clientId, qint64 bytes)
{
    m_dtlsIntake->chargeRelayedChunks(clientId, bytes);
}

void ProjectServing::newTcpClient(TcpClient *connection)
{
    m_tcpIntake->newConnection(connection);
}

void ProjectServing::tcpClientReadyRead()
{
    // Nothing is read yet: the connection's address becomes the turn's key, and the bytes are
    // taken when serveTurn() reaches it. sender() is set only inside a signal's delivery, so a
    // direct call does nothing.
    if (auto *connection = qobject_cast<TcpClient *>(sender()))
        m_turns->post(quintptr(connection), connection);
}

void ProjectServing::clientDisconnected()
{
    // Handled at once and not as a turn, unlike incoming bytes.
    if (auto *connection = qobject_cast<TcpClient *>(sender()))
        m_tcpIntake->disconnected(connection);
}

void ProjectServing::resumeReading()
{
    // Datagrams held during the pause are served before the TCP connections are taken up again.
    m_dtlsIntake->resumeReading();
    m_tcpIntake->resumeReading();
}

LoginGuard &ProjectServing::loginGuard()
{
    return m_logins->guard();
}

void ProjectServing::relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber)
{
    m_logins->relayedLogin(record, payload, packetNumber);
}

void ProjectServing::cleanLANClient(quint8 clientId, bool informMiddler, bool removed)
{
    m_sessions->cleanLANClient(clientId, informMiddler, removed);
}

void ProjectServing::cleanMidClient(quint8 clientId, bool informMiddler, bool removed)
{
    m_sessions->cleanMidClient(clientId, informMiddler, removed);
}

void ProjectServing::cleanLANClients(const QList<quint8> &clientIds, bool informMiddler)
{
    m_sessions->cleanLANClients(clientIds, informMiddler);
}

void ProjectServing::cleanMidClients(const QList<quint8> &clientIds, bool informMiddler)
{
    m_sessions->cleanMidClients(clientIds, informMiddler);
}

void ProjectServing::cleanIdleClients()
{
    m_sessions->cleanIdleClients();
}

// ---------------------------------------------------------------- what leaves

void ProjectServing::send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &data,
                          const QByteArray &compressed)
{
    m_outbox->send(clientId, isInet, clientPN, code, data, compressed);
}

qint64 ProjectServing::queuedReplyBytes() const
{
    return m_outbox->queuedReplyBytes();
}

bool ProjectServing::relayLaneLags() const
{
    return m_outbox->relayLaneLags();
}

void ProjectServing::setRelaySocket(QTcpSocket *socket)
{
    // The outbox learns of the socket even when it has no frame queue; without a queue there is
    // nothing to connect.
    m_outbox->setRelaySocket(socket);
    if (RelayFrameQueue *queue = RelayFrameQueue::of(socket))
        connect(queue, &RelayFrameQueue::clientBytesChanged, this, &ProjectServing::chargeRelayedReplies,
                Qt::UniqueConnection);
}

QTcpSocket *ProjectServing::relaySocket() const
{
    return m_outbox->relaySocket();
}

void ProjectServing::setRelayAssociation(DtlsAssociation *association)
{
    // A null association is passed on as well, which clears the one the outbox had; just the
    // connect is skipped.
    m_outbox->setRelayAssociation(association);
    if (association)
        connect(association, &DtlsAssociation::clientBytesChanged, this, &ProjectServing::chargeRelayedReplies,
                Qt::UniqueConnection);
}

DtlsAssociation *ProjectServing::relayAssociation() const
{
    return m_outbox->relayAssociation();
}

void ProjectServing::setRelayRoundTrip(quint8 ms)
{
    m_outbox->setRelayRoundTrip(ms);
}

quint8 ProjectServing::relayRoundTrip() const
{
    return m_outbox->relayRoundTrip();
}

void ProjectServing::chargeRelayedReplies(quint8 clientId, qint64 bytes)
{
    // Both relay transports report here, the TCP link through its frame queue and the DTLS link
    // through its association, so the outbox need not know which of them holds a client's bytes.
    m_outbox->chargeRelayedReplies(clientId, bytes);
}
