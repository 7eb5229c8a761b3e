/*
 * Serves one project's clients, which come as LAN datagrams, as LAN TCP frames or through a relay.
 * Input is matched to a session; logins and keep-alives are dealt with at once, while LAN requests
 * wait for a turn in m_turns and are then handed to the manager. Sessions, waiting requests,
 * unfinished packets and unread replies are all charged to their holder in m_ledger, which decides
 * who gives way when room runs out. work opens the sockets and must come first; shutDown ends the
 * sessions before it lets the servers go.
 */
#include "ProjectServing.h"

#include "DBManager.h"
#include "DtlsAssociation.h"
#include "DtlsServer.h"
#include "LanExchange.h"
#include "LocalClock.h"
#include "Logger.h"
#include "LoginHandler.h"
#include "PayloadCodec.h"
#include "RelayFrameQueue.h"
#include "RelayLink.h"
#include "Str.h"
#include "TcpClient.h"
#include "TcpServer.h"
#include "Translator.h"
#include "Util.h"
#include "VirtClient.h"

#include <optional>

#include <QDataStream>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

namespace {

// These are the periods of the idle check and not limits: a client that passes its limit just
// after a tick stays until the next one, about 10 s later on DTLS and 60 s later on TCP.
constexpr int idlePeriodTcpMs = 60000;
constexpr int idlePeriodDtlsMs = 10000;

// How the start and end of a session are entered in the action log. ActionExit stands for a client
// that said goodbye or whose connection closed, ActionRemoved for a session ended from this side.
enum ClientAction { ActionEnter = 2, ActionExit = 1000, ActionRemoved = 1003 };

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The acknowledgement of every TCP request is the same frame: made once.
const QByteArray &tcpAckFrame()
{
    // Built on the first call. The language runs the initialization of a local static only once
    // even when several project threads arrive together, and afterwards the frame is only read.
    static const QByteArray frame = packetTcp(Enums::RC_Ack, 0, Str::ackFiller().toUtf8()).toFrame();
    return frame;
}

// The DTLS acknowledgement's payload "110", compressed once.
const QByteArray &udpAckCompressed()
{
    static const QByteArray compressed = PayloadCodec::compress(QByteArrayLiteral("110"));
    return compressed;
}

packetUdp udpAck(quint8 subCode, quint8 packetNumber, quint8 clientId)
{
    // The payload and the compressed form attached below must stand for the same text, since
    // nothing here derives one from the other.
    packetUdp ack(Enums::RC_Ack, subCode, packetNumber, clientId, QByteArrayLiteral("110"));
    ack.compressed = udpAckCompressed();
    return ack;
}

// Who logged in: the identity of the login request, the computer parts read
// from its "Comp".
template <typename Client>
void takeIdentity(Client *client, const loginRequest &request)
{
    client->os = request.os;
    client->login = request.login;
    client->password = request.password;
    client->version = request.version;
    client->setComp(request.comp);
}

// A client without a socket of its own: its receive, work and connection
// times start at the login.
void takeVirtLogin(VirtClient *client, const loginRequest &request, const QDateTime &time)
{
    takeIdentity(client, request);
    // The idle check and numberForLogin measure from the receive and work times. secsTo gives 0
    // for a time that was never set, so without these lines a client would never look idle.
    client->lastReceiveTime = time;
    client->lastWorkTime = time;
    client->connectionTime = time;
}

} // namespace

// The manager is the parent, so this object goes with it. Only the accounts and the turns are set
// up here; sockets and timers exist after work. A chunk size of 0 selects the default one.
ProjectServing::ProjectServing(DBManager *manager, const QByteArray &preSharedKey, quint16 chunkSize)
    : QObject(manager)
    , m_manager(manager)
    , m_psk(preSharedKey)
    , m_chunkSize(chunkSize == 0 ? packetUdp::defaultChunkSize : chunkSize)
    , m_clients(manager->isTcpMode())
    , m_ledger(std::make_shared<PeerLedger>())
{
    // In each bound the first number limits the whole project and the second one holder. With
    // frames, for example, a single holder may have at most half of what all holders may have
    // together.
    m_ledger->setBound(PeerLedger::FrameBytes, {maxBufferedBytes, maxBufferedBytes / 2, 0});
    m_ledger->setBound(PeerLedger::WaitingBytes, {maxWaitingBytes, waitingBytesShare, 0});
    m_ledger->setBound(PeerLedger::ReplyBytes, {maxQueuedReplyBytes, queuedReplyShare, 0});
    m_ledger->setBound(PeerLedger::ChunkBytes, {maxChunkBytes, chunkBytesShare, 0});
    // The byte kinds are bounded for the whole host as well.
    m_ledger->setHostAccount(&PeerLedger::hostAccount());
    // Started here because the login guard is given its times as milliseconds counted from this
    // moment.
    m_guardClock.start();
    // The guard's counts are charged with everything else a peer holds.
    m_loginGuard.setLedger(m_ledger.get());
    m_turns = new RequestTurns(this);
    // The turns know clients only as keys: serveTurn does the work behind a key, and turnHolder
    // tells on whose account the turn is, so that keys of one holder share its turns.
    m_turns->setServe([this](quintptr key) { return serveTurn(key); });
    m_turns->setGroupOf([this](quintptr key) { return turnHolder(key); });
}

// A key up to udpTurnKey(255) is a DTLS client number plus one, so key 8 is client 7; a larger one
// is the address of a TcpClient. That object is read here, so its key has to be forgotten before
// the connection is deleted.
PeerLedger::Holder ProjectServing::turnHolder(quintptr key) const
{
    // Turns are the login's, so that its many sessions count as one; a
    // connection not logged in takes its address's.
    if (key <= udpTurnKey(255)) {
        const quint8 clientId = quint8(key - 1);
        if (m_ledger->holds(PeerLedger::Sessions, sessionItem(clientId)))
            return m_ledger->holderOf(PeerLedger::Sessions, sessionItem(clientId));
        const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
        return client ? PeerLedger::addressHolder(client->hostAddress) : PeerLedger::Holder();
    }
    const auto *connection = reinterpret_cast<const TcpClient *>(key);
    // The number alone is not enough: it may have passed to another connection since, and the turn
    // would then be put on that session's account. Hence the check that the number still leads to
    // this very connection.
    if (connection->loggedIn && m_clients.lanTcpClientByNumber(connection->clientId) == connection
        && m_ledger->holds(PeerLedger::Sessions, sessionItem(connection->clientId)))
        return m_ledger->holderOf(PeerLedger::Sessions, sessionItem(connection->clientId));
    return PeerLedger::addressHolder(connection->peerAddress());
}

ProjectServing::~ProjectServing()
{
    // The DTLS server has no parent; a manager deleted without its stop
    // must not leave it behind.
    delete m_dtls.data();
}

void ProjectServing::debug(const QString &text) const
{
    m_manager->writeDebug(text);
}

QDateTime ProjectServing::localNow() const
{
    return LocalClock::now();
}

bool ProjectServing::verbose() const
{
    return m_manager->isVerbose();
}

// ---------------------------------------------------------------- start and stop

void ProjectServing::work()
{
    // A second call would put new servers in place of the running ones and connect them again, so
    // it does nothing.
    if (m_working)
        return;
    m_working = true;

    m_dtls = new DtlsServer(m_psk, m_chunkSize);
    // Given before the server listens, so that what its first peers hold is already charged.
    m_dtls->setLedger(m_ledger.get());
    m_tcp = new TcpServer(this);
    m_idleTimer = new QTimer(this);
    m_resendTimer = new QTimer(this);
    m_idleTimer->setInterval(m_manager->isTcpMode() ? idlePeriodTcpMs : idlePeriodDtlsMs);
    m_resendTimer->setInterval(LanExchange::resendPeriodMs);

    // The connections are kept in a list so that disconnectWork can cut exactly these and leave
    // others, such as the signals of single TCP clients, alone.
    m_workConnections
        << connect(m_dtls, &DtlsServer::errorMessage, this, &ProjectServing::errorMessageReceived)
        << connect(m_dtls, &DtlsServer::warningMessage, this, &ProjectServing::warningMessageReceived)
        << connect(m_dtls, &DtlsServer::infoMessage, this, &ProjectServing::infoMessageReceived)
        << connect(m_dtls, &DtlsServer::DatagramReceived, this, &ProjectServing::readLanDatagram)
        << connect(m_dtls, &DtlsServer::logLine, this, [this](const QString &text) { m_manager->writeToLog(text); })
        << connect(m_tcp, &TcpServer::newClient, this, &ProjectServing::newTcpClient)
        << connect(m_tcp, &TcpServer::connectionRefused, this,
                   [this](const QString &peer, const QString &reason) {
                       m_manager->writeToLog(QStringLiteral("TCP connection from %1 closed: %2").arg(peer, reason));
                   })
        << connect(m_idleTimer, &QTimer::timeout, this, &ProjectServing::cleanIdleClients)
        << connect(m_resendTimer, &QTimer::timeout, this, &ProjectServing::resendTimeout);

    // Comes after the connects, so that messages the servers give while binding reach the
    // handlers.
    bind();
    // Clients that vanish without a goodbye are dropped whether or not the
    // project ever docks at a relay; a dock restarts the round.
    m_idleTimer->start();
}

// Binds only what is not listening yet, so rebind can use it to retry the half that failed while
// the other half keeps its port.
bool ProjectServing::bind()
{
    m_bindFailed = false;
    if (!m_dtls->isListening()) {
        if (m_dtls->listen(0)) {
            // Port 0 leaves the choice to the system; the number it picked has to be read back,
            // and clients can be told of it only from here on.
            m_dtlsPort = m_dtls->serverPort();
        } else if (!m_psk.isEmpty()) {   // without a key the server said what is missing
            m_bindFailed = true;
            m_manager->addMonitorRecord(
                Translator::translate(QStringLiteral("Bind UDP port failed: %1")).arg(m_dtls->bindError()));
        }
    }
    if (!m_tcp->isListening()) {
        if (m_tcp->listenAny(0)) {
            m_tcpPort = m_tcp->serverPort();
        } else {
            m_bindFailed = true;
            m_manager->addMonitorRecord(
                Translator::translate(QStringLiteral("Bind TCP port failed: %1")).arg(m_tcp->errorString()));
        }
    }
    // An empty key is not counted as a failed bind: the result is then true although no datagrams
    // are served, and rebind will not try again.
    return !m_bindFailed;
}

bool ProjectServing::rebind()
{
    if (!m_working || !m_dtls || !m_tcp)
        return false;
    // False before work. When the last bind had no failure this is true at once and the running
    // servers are left alone.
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
    disconnectWork();
}

void ProjectServing::shutDown()
{
    // The timers stop first, because their handlers walk through the sessions that are taken down
    // below. They are null when work never ran.
    for (QTimer *timer : {m_idleTimer, m_resendTimer}) {
        if (timer)
            timer->stop();
    }

    // The relay link stops its timers and says goodbye: the stop notice on
    // the DTLS link; on the TCP link it disconnects, after the LAN TCP
    // clients have gone.
    RelayLink *link = m_manager->relayLink();
    if (m_manager->isTcpMode()) {
        // The server stops listening before its clients are cleaned, so no new connection can slip
        // in behind the loop.
        if (m_tcp)
            m_tcp->closeServer();
        for (quint8 n : m_clients.lanTcpNumbers())
            cleanLANClient(n, false, true);
    }
    if (link)
        link->shutdown();
    // Cleaned without sending a client list for each: the relay link has already been shut down
    // above.
    for (quint8 n : m_clients.lanUdpNumbers())
        cleanLANClient(n, false, true);
    for (quint8 n : m_clients.relayedNumbers())
        cleanMidClient(n, false, true);

    if (m_dtls) {
        m_dtls->shutdown();
        // Deferred, so the server object stays alive until control is back in the event loop, even
        // if this call came from one of its own signals.
        m_dtls->deleteLater();
    }
    if (m_tcp) {
        m_tcp->closeServer();
        m_tcp->deleteLater();
    }
}

void ProjectServing::errorMessageReceived(const QString &message)
{
    m_manager->addMonitorRecord(message);
}

// Info messages are dropped here, as warnings are below; only errors reach the monitor.
void ProjectServing::infoMessageReceived(const QString &)
{
}

void ProjectServing::warningMessageReceived(const QString &)
{
}

// ---------------------------------------------------------------- LAN datagrams

void ProjectServing::readLanDatagram(const QByteArray &datagram, const QString &address, quint16 port)
{
    // While the project is paused the datagram is put aside undecoded. resumeReading passes it
    // through this method again, where it is matched to a session as it stands then.
    if (m_manager->isStopped()) {
        m_heldDatagrams.hold(datagram, address, port);
        return;
    }
    const datagramRead read = datagram::read(datagram);
    // The number in a packet is whatever its sender wrote, so it is looked up together with the
    // address and port. A datagram that does not read well has no usable number and goes on
    // without a client.
    VirtClient *known = read.status == datagramRead::Ok
        ? m_clients.knownLanUdpClient(read.packet.clientId, address, port)
        : nullptr;
    // A peer not logged in gets a share of the text log; a logged-in client
    // is known by its login and may be disconnected by the operator.
    std::optional<Logger::AddressScope> lines;
    if (!known)
        lines.emplace(address);
    exchangeState *state = known ? &m_clients.exchange(known) : nullptr;
    const QDateTime time = now();
    // intake may clear the kept reply. Noting beforehand whether there was one limits the recount
    // to the datagrams that really changed it.
    const bool hadKept = known && !known->keptReply.compressed.isEmpty();
    const lanIntake in = LanExchange::intake(read, known, state, time);
    // Only for a packet split over several datagrams. The amount is the total held for this
    // client, not the size of the datagram that has just come.
    if (known && read.count > 1)
        chargeChunks(chunkItem(known->clientId), turnHolder(udpTurnKey(known->clientId)), state->heldBytes);
    if (hadKept && known->keptReply.compressed.isEmpty())
        chargeDtlsReplies(known->clientId);
    if (!in.debugLine.isEmpty())
        debug(in.debugLine);
    if (!in.logLine.isEmpty())
        m_manager->writeToLog(in.logLine);
    if (in.stray && m_dtls)
        m_dtls->strayDatagram(address, port);
    // Acknowledged before the packet is handled, so the sender need not wait for its request to be
    // served. The number in it is 0. For a known client the stored address saves parsing the text
    // again.
    if (in.acknowledge) {
        if (known)
            sendLanDatagrams(udpAck(0, read.packet.packetNumber, 0), known->hostAddress, port, 1);
        else
            sendLanDatagrams(udpAck(0, read.packet.packetNumber, 0), address, port, 1);
    }
    // Started with the first packet that needs it. resendTimeout does not stop it; with nothing
    // missing it finds nothing to ask for.
    if (in.startResendTimer && m_resendTimer && !m_resendTimer->isActive())
        m_resendTimer->start(LanExchange::resendPeriodMs);
    if (in.action == lanIntake::Handle)
        handleLanUdpPacket(in.packet, address, port, time);
}

void ProjectServing::handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port)
{
    handleLanUdpPacket(packet, address, port, now());
}

void ProjectServing::handleLanUdpPacket(const packetUdp &received, const QString &address, quint16 port,
                                        const QDateTime &time)
{
    // A packet of several datagrams comes compressed: what is answered at
    // once is inflated here, a request at its turn.
    packetUdp packet = received;
    // The four codes named here are answered without waiting for a turn. Everything else is a
    // request, whose payload stays compressed until it is served.
    const bool request = packet.code != Enums::RC_KeepAlive && packet.code != Enums::RC_Resend
        && packet.code != Enums::RC_Login && packet.code != Enums::RC_ClientGoodbye;
    // Inflated within the limit for requests. On failure the payload stays empty and the packet is
    // handled like one that carried none.
    if (!request && packet.payload.isEmpty() && !packet.compressed.isEmpty())
        packet.payload = PayloadCodec::uncompress(packet.compressed, LanExchange::maxRequestPayloadSize);
    VirtClient *client = m_clients.knownLanUdpClient(packet.clientId, address, port);
    // Without a session only a login is looked at; other packets end here.
    if (!client) {
        if (packet.code == Enums::RC_Login)
            loginLanDtls(packet, address, port);
        return;
    }
    const quint8 n = client->clientId;
    // When this is true the session has ended and client has been deleted, so nothing below may
    // touch it.
    if (endsLanSession(n, packet.code))
        return;

    client->lastReceiveTime = time;
    exchangeState &state = m_clients.exchange(client);
    const bool isRequest = packet.code != Enums::RC_KeepAlive && packet.code != Enums::RC_Resend;
    // Packet numbers have one byte and come round again, so an equal number does not prove a
    // repeat. The digest of the content tells a repeated request from a new one that happens to
    // get the same number.
    QByteArray digest;
    if (isRequest) {
        // The digest is taken from the form at hand, so a compressed request can be compared
        // without inflating it.
        digest = packet.compressed.isEmpty() ? LanExchange::requestDigest(packet) : LanExchange::wireDigest(packet);
        // The same request under the same number again: the client lost our
        // acknowledgement or the reply. It gets the reply again; running it
        // twice would add, change or send things twice.
        if (packet.packetNumber != 0 && packet.packetNumber == client->lastPacketNumber
            && state.hasLastRequest && state.lastRequestDigest == digest) {
            if (verbose())
                debug(QStringLiteral("repeated request %1 #%2 from #%3").arg(packet.code).arg(packet.packetNumber).arg(n));
            // The kept reply counts only if it answers this number. If request 7 comes twice while
            // 7 still waits for its turn, the kept reply is an older one: nothing is sent now, and
            // the answer goes out when 7 is served.
            if (!client->keptReply.compressed.isEmpty() && client->keptReply.packetNumber == packet.packetNumber) {
                sendLanDatagrams(client->keptReply, client->hostAddress, client->port, client->sendInterval);
                chargeDtlsReplies(n);
            }
            return;
        }
    }
    client->lastPacketNumber = packet.packetNumber;

    if (packet.code == Enums::RC_KeepAlive) {
        // DTLS queues drain without a signal, so a keep-alive is used to bring the client's charge
        // down to what is really queued.
        chargeDtlsReplies(n);
        // A client whose replies wait unread gets no echo piled on them.
        if (!m_dtls || !repliesWait(m_dtls->queuedBytes(client->hostAddress, client->port)))
            sendUdpLanClient(n, Enums::RC_KeepAlive, 0, packet.payload, 1);
        if (client->paramsChanged(client->sendInterval, client->pingTime))
            emit ClientParamsChanged(m_manager->projectName(), n, false, client->sendInterval, client->pingTime);
        return;
    }
    // Reached by requests and re-send requests but not by keep-alives. A client that sends only
    // keep-alives is alive but idle, and runs into the inactivity limit.
    client->lastWorkTime = time;
    if (packet.code == Enums::RC_Resend) {
        const QList<quint16> indices = LanExchange::parseChunkList(Util::payloadText(packet.payload));
        // There is nothing to send when the list holds no index or the reply it refers to is no
        // longer kept.
        if (indices.isEmpty() || client->keptReply.compressed.isEmpty())
            return;
        // This comes before the sending, because it may change the send interval that the repeated
        // chunks are sent with.
        if (LanExchange::resendRequested(client) && client->paramsChanged(client->sendInterval, client->pingTime))
            emit ClientParamsChanged(m_manager->projectName(), n, false, client->sendInterval, client->pingTime);
        sendLanDatagrams(client->keptReply, client->hostAddress, client->port, client->sendInterval, indices);
        chargeDtlsReplies(n);
        return;
    }
    LanExchange::countRequest(client);
    state.hasLastRequest = true;
    state.lastRequestDigest = digest;
    // RC_FromClient is only a wrapper: the code to be served is then in subCode, otherwise it is
    // the packet's own code.
    const quint8 code = packet.code == Enums::RC_FromClient ? packet.subCode : quint8(packet.code);
    // Served in turn with the other clients, one request at a time.
    QList<waitingRequest> &waiting = m_udpWaiting[n];
    // This limits the number of a client's waiting requests; their bytes are limited separately in
    // admitWaiting. Both are needed, since many small requests would hardly show in bytes.
    if (waiting.size() >= maxWaitingRequests) {
        // One line for each time the queue fills up. The mark goes when the queue has been served
        // empty or is forgotten, and the next overflow is logged again.
        if (!m_udpDropLogged.contains(n)) {
            m_udpDropLogged.insert(n);
            m_manager->writeToLog(QStringLiteral("LAN client #%1 (%2) has %3 requests waiting; more are dropped")
                                      .arg(n).arg(DtlsServer::peerKey(QHostAddress(address), port))
                                      .arg(maxWaitingRequests));
        }
        return;
    }
    // It waits in its compressed bytes, charged to its holder.
    waitingRequest entry{code, packet.packetNumber,
                         packet.compressed.isEmpty() ? PayloadCodec::compress(packet.payload) : packet.compressed,
                         ++m_lastWaitingItem};
    // Must come before the append: only an admitted entry is charged, and each entry in the list
    // has a charge that serving or forgetting it releases.
    if (!admitWaiting(n, entry)) {
        refuseWaiting(n, entry);
        return;
    }
    // Looked up anew instead of through the reference taken above, because admitWaiting may have
    // changed the table meanwhile.
    m_udpWaiting[n].append(entry);
    // Not served inside the read: the datagrams behind it in the socket, the
    // other clients' requests among them, are taken in before its turn.
    m_turns->post(udpTurnKey(n), nullptr, false);
}

// On true the entry is charged and the caller has to append it; on false none of it stays charged.
// A holder past its own share is refused at once, so its requests cannot push out those of others.
bool ProjectServing::admitWaiting(quint8 clientId, const waitingRequest &entry)
{
    const PeerLedger::Holder holder = turnHolder(udpTurnKey(clientId));
    const qint64 bytes = entry.compressed.size();
    if (!m_ledger->withinShare(PeerLedger::WaitingBytes, holder, bytes))
        return false;
    m_ledger->charge(PeerLedger::WaitingBytes, entry.item, holder, bytes);
    m_waitingOwner.insert(entry.item, clientId);
    // At the ceiling the holder of most gives way, its newest request first,
    // so that what stays of each client's requests keeps their order.
    while (m_ledger->overCeiling(PeerLedger::WaitingBytes)) {
        // Item numbers rise with each request, so the negated number puts the newest first: of the
        // items 5, 8 and 9 the values are -5, -8 and -9, and 9 gives way.
        const PeerLedger::Item victim =
            m_ledger->giveWay(PeerLedger::WaitingBytes, {}, [](PeerLedger::Item i) { return -qint64(i); });
        // The new request may itself be the newest of the holder with most. It is in no list yet,
        // so releasing its charge is enough and the caller refuses it. With no victim at all the
        // loop has to end the same way.
        if (victim == entry.item || victim == 0) {
            releaseWaiting(entry.item);
            return false;
        }
        const quint8 owner = m_waitingOwner.value(victim);
        releaseWaiting(victim);
        QList<waitingRequest> &list = m_udpWaiting[owner];
        // Searched by item, since the positions shift as requests are served. The list may be left
        // empty with its turn still posted; serveUdpTurn finds that and clears it up.
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).item == victim) {
                refuseWaiting(owner, list.takeAt(i));
                break;
            }
        }
    }
    return true;
}

void ProjectServing::releaseWaiting(PeerLedger::Item item)
{
    m_ledger->release(PeerLedger::WaitingBytes, item);
    m_waitingOwner.remove(item);
}

void ProjectServing::refuseWaiting(quint8 clientId, const waitingRequest &entry)
{
    // At most one line a minute, however many requests are refused; the client is told each time.
    if (!m_waitingRefusalLogged.isValid() || m_waitingRefusalLogged.elapsed() >= 60000) {
        m_waitingRefusalLogged.start();
        m_manager->writeToLog(QStringLiteral("requests waiting for their turn hold %1 bytes (%2 a holder at most); "
                                             "a request of %3 bytes from #%4 refused")
                                  .arg(m_ledger->total(PeerLedger::WaitingBytes))
                                  .arg(m_ledger->bound(PeerLedger::WaitingBytes).share)
                                  .arg(entry.compressed.size())
                                  .arg(clientId));
    }
    // The form of the time-limit notice, under the request's number.
    const QString text =
        Translator::translate(QStringLiteral("The project is busy with other requests, send it again later (code %1)"))
            .arg(entry.code);
    m_manager->send(clientId, false, entry.packetNumber, Enums::RC_Message,
                    Str::fmtPair().arg(Str::sepFields(), QStringLiteral("18"), text));
}

// The result tells the turns how to go on with the key: More asks for another turn, Idle says
// there is nothing to do for now, and Blocked says that something waits but cannot be served yet.
RequestTurns::Result ProjectServing::serveTurn(quintptr key)
{
    // What has come is taken in first, so that a request waits only for the
    // holders ahead of it, not behind the others' unread datagrams; the read
    // is bounded, and what it takes in is charged as it comes.
    if (m_dtls && !m_manager->isTcpMode())
        m_dtls->readWaiting();
    // 256 is the key of client 255. A TcpClient never lies at so low an address, so the two kinds
    // of key cannot meet.
    if (key <= 256)
        return serveUdpTurn(quint8(key - 1));
    return serveTcpTurn(reinterpret_cast<TcpClient *>(key));
}

qint64 ProjectServing::queuedReplyBytes() const
{
    // The ledger's DTLS charges may be out of date and also count kept replies, so they are taken
    // out and the real queue put in. With 500 KB charged, 200 KB of it for DTLS, and 30 KB really
    // queued, the result is 330 KB.
    return (m_dtls ? m_dtls->queuedBytes() : 0) + m_ledger->total(PeerLedger::ReplyBytes) - m_dtlsRepliesCharged;
}

bool ProjectServing::repliesWait(qint64 clientQueued) const
{
    // A client with nothing queued is not held back even when the project as a whole is past its
    // bound: the queues are not of its making, and its request can still be served.
    if (clientQueued <= 0)
        return false;
    return clientQueued > clientReplyQueueBytes || queuedReplyBytes() > projectReplyQueueBytes;
}

RequestTurns::Result ProjectServing::serveUdpTurn(quint8 clientId)
{
    const auto it = m_udpWaiting.find(clientId);
    VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    // Covers a session that ended and a list whose requests all gave way to others. Both leave a
    // turn behind that has nothing to serve.
    if (it == m_udpWaiting.end() || it->isEmpty() || !client) {
        forgetUdpTurns(clientId);
        return RequestTurns::Idle;
    }
    if (m_manager->isStopped())
        return RequestTurns::Blocked;
    if (m_dtls && repliesWait(m_dtls->queuedBytes(client->hostAddress, client->port)))
        return RequestTurns::Blocked;
    // Taken out and released before it is served, because serving may end the session, and that
    // clears the whole list.
    const waitingRequest request = it->takeFirst();
    releaseWaiting(request.item);
    const bool more = !it->isEmpty();
    // The iterator is invalid after erase and is not used again; whether more is waiting was noted
    // before.
    if (!more) {
        m_udpWaiting.erase(it);
        m_udpDropLogged.remove(clientId);
    }
    bool ok = false;
    const QByteArray payload =
        PayloadCodec::uncompress(request.compressed, LanExchange::maxRequestPayloadSize, &ok);
    // A request that does not inflate is dropped with a log line and without an answer, and the
    // turn then goes on as usual.
    if (!ok) {
        m_manager->writeToLog(QStringLiteral("payload of packet %1 (code %2) from #%3 does not uncompress, dropped")
                                  .arg(request.packetNumber).arg(request.code).arg(clientId));
    } else {
        m_manager->processRequest(clientId, false, request.code, request.packetNumber, payload);
    }
    // processRequest may have ended the session and removed its list, so what was noted before the
    // call counts only if the client still has an entry.
    return more && m_udpWaiting.contains(clientId) ? RequestTurns::More : RequestTurns::Idle;
}

void ProjectServing::forgetUdpTurns(quint8 clientId)
{
    // The charges go before the list does: only the entries know their items, and bytes left
    // charged would count against the holder although nothing is waiting any more.
    for (const waitingRequest &entry : m_udpWaiting.value(clientId))
        releaseWaiting(entry.item);
    m_udpWaiting.remove(clientId);
    m_udpDropLogged.remove(clientId);
    m_turns->forget(udpTurnKey(clientId));
}

PeerLedger::Holder ProjectServing::relayedHolder(quint8 clientId, const VirtClient *client)
{
    // A relayed client without a login name is known by its number.
    return client && !client->login.isEmpty() ? m_ledger->loginHolder(client->login)
                                              : PeerLedger::addressHolder(~0ull, clientId);
}

void ProjectServing::chargeRelayedChunks(quint8 clientId, qint64 bytes)
{
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    if (!client)
        return;
    chargeChunks(relayedChunkItem(clientId), relayedHolder(clientId, client), bytes);
}

void ProjectServing::chargeChunks(PeerLedger::Item item, const PeerLedger::Holder &holder, qint64 bytes)
{
    // Nothing is held any more, so the item leaves the ledger, and its idle time with it.
    if (bytes <= 0) {
        m_ledger->release(PeerLedger::ChunkBytes, item);
        return;
    }
    // This sets the amount and does not add to it, so bytes must be all that the unfinished packet
    // holds. The packet just charged may itself be chosen below when its holder is past the share.
    m_ledger->setAmount(PeerLedger::ChunkBytes, item, holder, bytes);
    // Past its share the holder gives up its own packet idle longest, past
    // the ceiling the holder of most does; each round gives up one packet.
    for (int round = 0; round < 256; ++round) {
        // The share is looked at first: a holder past it gives up only its own packets. With a
        // share of 10 MB and 11 MB held, it loses packets even while the ceiling is far off.
        PeerLedger::Item victim = 0;
        if (!m_ledger->withinShare(PeerLedger::ChunkBytes, holder, 0))
            victim = m_ledger->giveWay(PeerLedger::ChunkBytes, [&](PeerLedger::Item i) {
                return m_ledger->holderOf(PeerLedger::ChunkBytes, i) == holder;
            });
        else if (m_ledger->overCeiling(PeerLedger::ChunkBytes))
            victim = m_ledger->giveWay(PeerLedger::ChunkBytes);
        // Either both bounds are kept or nothing is left that could give way.
        if (!victim)
            return;
        giveUpChunks(victim);
    }
}

void ProjectServing::giveUpChunks(PeerLedger::Item item)
{
    // Read before the release, because the log line adds it back to the total to show the sum that
    // led to the decision.
    const qint64 bytes = m_ledger->amount(PeerLedger::ChunkBytes, item);
    m_ledger->release(PeerLedger::ChunkBytes, item);
    // Items of relayed clients lie above those of LAN clients. Taking off the base of the right
    // range gives the client number back.
    const bool relayed = item > chunkItem(255);
    const quint8 clientId = quint8(relayed ? item - relayedChunkItem(0) : item - chunkItem(0));
    VirtClient *client = relayed ? m_clients.relayedClientByNumber(clientId) : m_clients.lanUdpClientByNumber(clientId);
    // The charge is already gone at this point, so a client that has left needs nothing more.
    if (!client)
        return;
    LanExchange::dropPacket(client, &m_clients.exchange(client));
    ++m_chunksGivenUp;
    if (!m_chunksLoggedAt.isValid() || m_chunksLoggedAt.elapsed() >= 60000) {
        m_chunksLoggedAt.start();
        m_manager->writeToLog(QStringLiteral("unfinished packets hold %1 bytes (%2 a holder at most): the packet of "
                                             "%3 #%4 (%5 bytes) given up, %6 in all since the last line")
                                  .arg(m_ledger->total(PeerLedger::ChunkBytes) + bytes)
                                  .arg(m_ledger->bound(PeerLedger::ChunkBytes).share)
                                  .arg(relayed ? QStringLiteral("relayed client") : QStringLiteral("LAN client"))
                                  .arg(clientId)
                                  .arg(bytes)
                                  .arg(m_chunksGivenUp));
        // The count restarts with each line. If ten packets are given up within the minute after a
        // line, the next one reports those ten and the packet that triggers it.
        m_chunksGivenUp = 0;
    }
}

void ProjectServing::resendTimeout()
{
    if (m_manager->isStopped())
        return;
    const QDateTime time = now();
    for (quint8 n : m_clients.lanUdpNumbers()) {
        VirtClient *client = m_clients.lanUdpClientByNumber(n);
        // Only clients whose deadline has passed are looked at, so one whose chunks are still
        // coming in is not asked too early.
        if (!client || client->resendDeadline >= time)
            continue;
        const QByteArray request = resendRequest(client, false);
        if (!request.isEmpty())
            sendLanDatagrams(packetUdp(Enums::RC_Resend, 0, Enums::RC_Resend, 0, request), client->hostAddress,
                             client->port, client->sendInterval);
    }
    for (quint8 n : m_clients.relayedNumbers()) {
        VirtClient *client = m_clients.relayedClientByNumber(n);
        if (!client || client->resendDeadline >= time)
            continue;
        const QByteArray request = resendRequest(client, true);
        if (!request.isEmpty())
            sendRelayDatagrams(packetUdp(Enums::RC_Resend, 0, Enums::RC_Resend, 0, request), client->sendInterval);
    }
}

// The payload of the next re-send request for a client's missing chunks;
// empty when none are missing or when the packet has been given up.
QByteArray ProjectServing::resendRequest(VirtClient *client, bool relayed)
{
    const QList<quint16> missing = LanExchange::missingChunks(*client);
    if (missing.isEmpty())
        return QByteArray();
    exchangeState &state = m_clients.exchange(client);
    // The number still missing is passed along for the decision. Once the packet is given up it is
    // not asked for again, and a client that has gone cannot keep the requests going.
    if (LanExchange::resendGivenUp(&state, missing.size())) {
        m_manager->writeToLog(QStringLiteral("packet from %1 #%2 given up: %3 of %4 chunks still missing after %5 re-send requests")
                                  .arg(relayed ? QStringLiteral("relayed client") : QStringLiteral("LAN client"))
                                  .arg(client->clientId)
                                  .arg(missing.size())
                                  .arg(client->chunkSlots.size())
                                  .arg(LanExchange::maxResendRounds));
        LanExchange::dropPacket(client, &state);
        // The chunks were dropped just above. Without the release their bytes would keep counting
        // against the holder and could push out packets of others.
        m_ledger->release(PeerLedger::ChunkBytes,
                          relayed ? relayedChunkItem(client->clientId) : chunkItem(client->clientId));
        return QByteArray();
    }
    // Only the first maxResendIndices missing chunks are named. The rest are named in later
    // rounds, once these have arrived.
    return LanExchange::chunkListText(missing.mid(0, LanExchange::maxResendIndices)).toUtf8();
}

// ---------------------------------------------------------------- LAN TCP frames

void ProjectServing::newTcpClient(TcpClient *connection)
{
    // Before the signals are connected, so that no frame is read without an account to charge it
    // to.
    connection->setLedger(m_ledger);
    connectTcpClient(connection, true);
}

void ProjectServing::connectTcpClient(TcpClient *connection, bool connect)
{
    // The connection rides along in the slot: sender() would search every
    // connected socket on each frame.
    if (connect) {
        // Arriving data only posts a turn. Reading happens in serveTcpTurn, so a busy connection
        // cannot get ahead of the others.
        QObject::connect(connection, &QTcpSocket::readyRead, this, [this, connection] {
            m_turns->post(quintptr(connection), connection);
        });
        QObject::connect(connection, &QTcpSocket::disconnected, this,
                         [this, connection] { tcpClientDisconnected(connection); });
    } else {
        QObject::disconnect(connection, &QTcpSocket::readyRead, this, nullptr);
        QObject::disconnect(connection, &QTcpSocket::disconnected, this, nullptr);
        // The key is the connection's address, so a turn left behind would lead serveTurn to a
        // deleted object. Each path that lets a connection go has to pass through here first.
        m_turns->forget(quintptr(connection));
    }
}

void ProjectServing::tcpClientReadyRead()
{
    if (auto *connection = qobject_cast<TcpClient *>(sender()))
        m_turns->post(quintptr(connection), connection);
}

// True means that the connection has been dropped: the caller must stop using it and go on to the
// next one. The time allowed depends on the announced length of the frame.
bool ProjectServing::closeOverdueFrame(TcpClient *connection)
{
    if (!connection->frameOverdue())
        return false;
    m_manager->writeToLog(QStringLiteral("frame of %1 bytes from %2 did not arrive in %3 s; connection closed")
                              .arg(connection->pendingFrameLength).arg(connection->peerKey())
                              .arg(TcpClient::frameAllowedMs(connection->pendingFrameLength) / 1000));
    dropFrameConnection(connection);
    return true;
}

void ProjectServing::freeStalledFrames()
{
    // The search runs at most once in stallCheckMs, since each connection that finds the budget
    // full comes through here.
    if (m_stallCheck.isValid() && !m_stallCheck.hasExpired(stallCheckMs))
        return;
    m_stallCheck.start();
    for (quint8 n : m_clients.lanTcpNumbers()) {
        TcpClient *connection = m_clients.lanTcpClientByNumber(n);
        // Only frames that have stopped moving are given up. A slow one that still grows is left
        // to closeOverdueFrame.
        if (!connection || connection->stalledMs() <= TcpClient::frameStallMs)
            continue;
        m_manager->writeToLog(QStringLiteral("frame of %1 bytes from %2 stopped moving for %3 s while others wait for the "
                                             "budget; connection closed")
                                  .arg(connection->pendingFrameLength).arg(connection->peerKey())
                                  .arg(connection->stalledMs() / 1000));
        dropFrameConnection(connection);
    }
}

void ProjectServing::dropFrameConnection(TcpClient *connection)
{
    // The frame's bytes go back to the budget now and not at the deferred deletion, so a waiting
    // connection can use them on its next turn.
    connection->releaseFrame();
    const int n = m_clients.lanTcpNumber(connection);
    if (n >= 0) {
        cleanLANClient(quint8(n), false, true);
    } else {
        // The signals are cut before abort, whose disconnected would otherwise lead back here
        // through tcpClientDisconnected and release the connection twice.
        connectTcpClient(connection, false);
        connection->abort();
        connection->deleteLater();
    }
}

RequestTurns::Result ProjectServing::serveTcpTurn(TcpClient *connection)
{
    if (m_manager->isStopped())
        return RequestTurns::Idle;   // read again when the pause ends
    std::optional<Logger::AddressScope> lines;   // a peer before its login gets a share of the text log
    if (!connection->loggedIn)
        lines.emplace(connection->addressText());
    if (connection->state() != QAbstractSocket::ConnectedState)
        return RequestTurns::Idle;
    if (!connection->loggedIn) {
        const QString address = connection->addressText();
        // While its own wrong answer waits, a connection sends no more logins.
        if (connection->answerWaits || m_loginGuard.admitWaitMs(address, m_guardClock.elapsed()) > 0)
            return RequestTurns::Blocked;
        // A login that waited for its address's share of waiting names.
        if (connection->parkedLogin) {
            // Asked again on each turn, because other logins from the same address may still hold
            // its share of waiting names.
            if (m_loginGuard.mustWait(address, connection->peerKey(), connection->parkedLogin->login))
                return RequestTurns::Blocked;
            // Copied out and cleared before the login is tried: loginLanTcp may park it again, and
            // the check after it must see only the new parking.
            const packetTcp parked = connection->parkedLogin->packet;
            connection->parkedLogin.reset();
            // The login may end the connection, so it is looked at again only through this
            // pointer, which becomes null if the object is deleted.
            const QPointer<TcpClient> still(connection);
            loginLanTcp(connection, parked);
            if (still && connection->parkedLogin)
                return RequestTurns::Blocked;
            return still && connection->state() == QAbstractSocket::ConnectedState && connection->bytesAvailable() > 0
                ? RequestTurns::More
                : RequestTurns::Idle;
        }
    }
    // A connection that does not read its replies is not read either.
    if (repliesWait(connection->queuedReplyBytes()))
        return RequestTurns::Blocked;
    // Checked before reading, because a frame past its time is closed even if its next bytes have
    // just arrived. After true the connection is gone.
    if (closeOverdueFrame(connection))
        return RequestTurns::Idle;
    const QPointer<TcpClient> guard(connection);
    const qint64 availableAtStart = connection->bytesAvailable();
    // Decides how a turn ends after a frame has been dealt with. One frame is read per turn, so
    // bytes left in the buffer ask for another turn here; no further readyRead may come for them.
    const auto next = [&] {
        return guard && connection->state() == QAbstractSocket::ConnectedState && connection->bytesAvailable() > 0
            ? RequestTurns::More
            : RequestTurns::Idle;
    };
    // Before its login a connection gets only as much as a login needs.
    const bool loggedIn = m_clients.lanTcpNumber(connection) >= 0;
    tcpFrameRead r = connection->readFrame(
        loggedIn ? LanExchange::maxRequestFrameLength : TcpServer::maxLoginFrameLength, false);
    switch (r.status) {
    case tcpFrameRead::NeedMore:
        // The next arriving bytes post the turn again, and the part read so far stays with the
        // connection.
        return RequestTurns::Idle;
    case tcpFrameRead::OverBudget:
        // It does not fit the budget now: it waits, its socket unread, and
        // frames that stopped moving give up their share to it.
        freeStalledFrames();
        return RequestTurns::Blocked;
    case tcpFrameRead::Oversized: {
        m_manager->writeToLog(QStringLiteral("frame of %1 bytes from %2 refused, connection closed")
                                  .arg(r.length).arg(connection->peerKey()));
        dropFrameConnection(connection);
        return RequestTurns::Idle;
    }
    case tcpFrameRead::BadMagic:
        debug(QStringLiteral("READ NOT FROM KIVO %1 %2 / %3 %4 %5")
                  .arg(availableAtStart)
                  .arg(connection->bytesAvailable())
                  .arg(r.packet.magic.size() > 0 ? quint8(r.packet.magic.at(0)) : 0)
                  .arg(r.packet.magic.size() > 1 ? quint8(r.packet.magic.at(1)) : 0)
                  .arg(r.packet.magic.size() > 2 ? quint8(r.packet.magic.at(2)) : 0));
        // The connection stays open, and reading goes on with what follows in the buffer.
        return next();
    case tcpFrameRead::Malformed:
        // A frame whose array leaves bytes over reads well: only what
        // is left is worth a line.
        if (r.streamStatus != QDataStream::Ok)
            debug(QStringLiteral("datastream status: %1").arg(r.streamStatus));
        debug(QStringLiteral("conn->bytesAvailable: %1, !dsr.atEnd()").arg(connection->bytesAvailable()));
        return next();
    case tcpFrameRead::Ok:
        break;
    }
    packetTcp &packet = r.packet;
    // The sender and the code are judged before the payload is inflated.
    if (!loggedIn && packet.code != Enums::RC_Login) {
        debug(QStringLiteral("frame %1 from %2 before its login ignored").arg(packet.code).arg(connection->peerKey()));
        return next();
    }
    // The bound on the inflated size follows the login as the frame length does: a short frame can
    // inflate to many times its size.
    packet.payload = PayloadCodec::uncompress(
        r.compressed, loggedIn ? LanExchange::maxRequestPayloadSize : TcpServer::maxLoginPayloadSize, &r.payloadOk);
    if (!r.payloadOk) {
        m_manager->writeToLog(QStringLiteral("payload of a frame (code %1) from %2 does not uncompress, dropped")
                                  .arg(packet.code).arg(connection->peerKey()));
        return next();
    }
    if (verbose())
        debug(QStringLiteral("tcpClientReadyRead %1/%2 #%3 %4")
                  .arg(packet.code).arg(packet.subCode).arg(packet.packetNumber).arg(connection->peerKey()));

    // A number of -1 means no session yet. Only a login can get this far without one, since other
    // codes were turned away above.
    const int number = m_clients.lanTcpNumber(connection);
    if (number < 0) {
        if (packet.code == Enums::RC_Login)
            loginLanTcp(connection, packet);
        if (guard && connection->parkedLogin)
            return RequestTurns::Blocked;
        return next();
    }
    const quint8 n = quint8(number);
    // The session has ended and the connection was let go, so this turn may not read from it
    // again.
    if (endsLanSession(n, packet.code))
        return RequestTurns::Idle;
    connection->lastReceiveTime = now();
    // Queued before the request is served, so on the wire the acknowledgement precedes the reply.
    writeFrame(connection, tcpAckFrame(), true);
    const quint8 code = packet.code == Enums::RC_FromClient ? packet.subCode : quint8(packet.code);
    // On TCP a keep-alive is acknowledged and dispatched like any other
    // code, as on the relayed TCP road: nothing echoes it. It is no work.
    if (code != Enums::RC_KeepAlive)
        connection->lastWorkTime = connection->lastReceiveTime;
    m_manager->processRequest(n, false, code, packet.packetNumber, packet.payload);
    // Serving may end the session or delete the connection. The pointer is asked first, since the
    // lookup may only use an object that exists; the number catches a session that ended while its
    // object waits for deletion.
    if (!guard || m_clients.lanTcpNumber(connection) != number)
        return RequestTurns::Idle;
    return next();
}

void ProjectServing::resumeReading()
{
    int dropped = 0;
    const QList<HeldDatagrams::Entry> held = m_heldDatagrams.take(&dropped);
    if (dropped > 0)
        m_manager->writeToLog(QStringLiteral("%1 LAN datagrams dropped while reading was paused, more than %2 kept")
                                  .arg(dropped)
                                  .arg(held.size()));
    for (const HeldDatagrams::Entry &entry : held) {
        // Handling a datagram may pause the project again, so this is asked before each one.
        if (m_manager->isStopped())
            break;
        readLanDatagram(entry.data, entry.address, entry.port);
    }
    // Frames that arrived while reading was paused wait in the buffers;
    // no new readyRead may come for them.
    if (m_tcp) {
        // Taken from the server's children and not from m_clients, so that connections still
        // before their login are woken as well.
        const QList<TcpClient *> connections = m_tcp->findChildren<TcpClient *>();
        for (TcpClient *connection : connections) {
            if (connection->bytesAvailable() > 0)
                m_turns->post(quintptr(connection), connection);
        }
    }
}

void ProjectServing::clientDisconnected()
{
    if (auto *connection = qobject_cast<TcpClient *>(sender()))
        tcpClientDisconnected(connection);
}

void ProjectServing::tcpClientDisconnected(TcpClient *connection)
{
    debug(QStringLiteral("clientDisconnected %1").arg(connection->peerKey()));
    const int n = m_clients.lanTcpNumber(connection);
    if (n >= 0) {
        // The client left by itself: entered as an exit, and the relay gets the new list.
        cleanLANClient(quint8(n), true, false);
    } else {
        // Never logged in: nothing to log, only the connection to release.
        connectTcpClient(connection, false);
        connection->deleteLater();
    }
}

// ---------------------------------------------------------------- logins

ProjectServing::loginOutcome ProjectServing::checkLogin(loginRequest &request, LoginPath path)
{
    const bool relayed = path == RelayedLogin;
    // An error of 0 lets the login in. The checks run from cheap to costly: version, whether the
    // project has users at all, empty credentials, password, then forms. A filled unchecked means
    // that the check itself could not be made; callers answer that apart, so it does not count as
    // a wrong password.
    loginOutcome out;
    if (!LoginHandler::versionAllowed(m_manager->allowedVersions(), request.version)) {
        out.error = Enums::RC_VersionMismatch;
        return out;
    }
    if (m_manager->usersOid() == -1) {
        // Without a users object all forms are open and the name means nothing. Clearing it makes
        // holderFor charge the session to the address, so made-up names cannot gain more sessions.
        request.login.clear();
        out.allowedForms = m_manager->objectOrder().join(QLatin1Char(','));
        return out;
    }
    const LoginHandler handler(m_manager);
    // An empty name with an empty password is refused without asking for the user, unless the
    // request sets authEmpty.
    if (request.login.isEmpty() && request.password.isEmpty() && request.authEmpty == 0) {
        if (relayed)
            debug(QStringLiteral("Auth empty creds"));
        else if (path == LanTcpLogin)
            debug(QStringLiteral("clientSockRR auth empty creds"));
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    const LoginHandler::Check check = handler.checkUser(request.login, request.password, &out.unchecked);
    if (check == LoginHandler::Unchecked) {
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    if (check == LoginHandler::Refused) {
        // The users could be read, so an earlier trouble is over. Forgetting its reason lets the
        // same trouble be reported again if it returns.
        m_uncheckedReason.clear();
        debug((relayed ? QStringLiteral("Auth Fail %1") : QStringLiteral("clientSockRR auth Fail %1")).arg(request.login));
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    debug((relayed ? QStringLiteral("Auth OK %1") : QStringLiteral("clientSockRR auth OK %1")).arg(request.login));
    out.userData = handler.userData(request.login, request.password);
    // A missing rights table gives an empty list, which ends in RC_NoForms below unless the table
    // could not be looked up.
    const QStringList forms = handler.rightsTableExists(&out.unchecked)
        ? handler.allowedForms(request.login, request.password, &out.unchecked)
        : QStringList();
    // This has to come before the check for empty forms: rights that could not be read would
    // otherwise look like a user who has none.
    if (!out.unchecked.isEmpty()) {
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    m_uncheckedReason.clear();
    if (forms.isEmpty()) {
        out.error = Enums::RC_NoForms;
        return out;
    }
    out.allowedForms = forms.join(QLatin1Char(','));
    return out;
}

void ProjectServing::loginLanDtls(const packetUdp &packet, const QString &address, quint16 port)
{
    if (m_manager->isTcpMode()) {
        // LAN clients of the TCP link are served over TCP only.
        debug(QStringLiteral("DTLS login on the TCP link ignored"));
        return;
    }
    loginRequest request = loginRequest::parse(packet.payload);
    // A payload that is no valid login is dropped without an answer and is not counted against the
    // address.
    if (!request.valid)
        return;
    // While a wrong answer to this address and port for the name waits, or
    // the address waits for its share of names, the login is dropped; the
    // client sends it again.
    const QString channel = QStringLiteral("%1|%2").arg(address).arg(port);
    if (m_loginGuard.mustWait(address, channel, request.login))
        return;
    // Limits how often logins from one address are checked at all, whether right or wrong, since
    // each check costs a look at the users.
    if (!m_loginGuard.admit(address, m_guardClock.elapsed())) {
        debug(QStringLiteral("login from %1 dropped: more than %2 a second").arg(address).arg(LoginGuard::loginsPerSecond));
        return;
    }
    // Only a provisional number for the refusals below, with 0 in place of -1 when none is free. A
    // login that passes gets its number from numberForLogin.
    int number = qMax(0, m_clients.nextClientNumber());
    if (verbose())
        debug(QStringLiteral("clientSockRR RC_Login %1").arg(QString::fromLatin1(loginRequest::loggable(packet.payload))));

    const loginOutcome outcome = checkLogin(request, LanDtlsLogin);
    if (outcome.error == Enums::RC_VersionMismatch) {
        // The answer may go out by timer after packet is gone, so the lambda takes its own copies.
        const quint8 clientId = packet.clientId;
        const quint8 packetNumber = packet.packetNumber;
        const auto answer = [this, clientId, packetNumber, address, port] {
            sendErrorLanUdp(clientId, Enums::RC_VersionMismatch, packetNumber,
                            m_manager->allowedVersions().join(QLatin1Char(',')).toUtf8(), address, port);
        };
        // Charged as a wrong login, to the address only: it names nobody.
        if (delayRefusal(address, channel, QString(), answer) <= 0)
            answer();
        return;
    }
    // Answered at once and without a charge at the guard: the client did nothing wrong when the
    // project cannot check it.
    if (!outcome.unchecked.isEmpty()) {
        sendErrorLanUdp(quint8(number), outcome.error, packet.packetNumber, uncheckedRefusal(outcome.unchecked),
                        address, port);
        return;
    }
    if (outcome.error != 0) {
        const quint8 packetNumber = packet.packetNumber;
        const qint8 error = outcome.error;
        const auto answer = [this, number, error, packetNumber, address, port] {
            sendErrorLanUdp(quint8(number), error, packetNumber, QByteArray::number(error), address, port);
        };
        // Only a wrong login is charged and delayed; a user without forms is answered at once.
        // delayRefusal sends the answer itself if it returns more than 0, so on each path exactly
        // one answer goes out.
        if (error != Enums::RC_AuthFailed || delayRefusal(address, channel, request.login, answer) <= 0)
            answer();
        return;
    }
    QString reason;
    const PeerLedger::Holder holder = holderFor(request.login, address);
    number = numberForLogin(address, holder, &reason);
    // No session could be had. The code is the one for a failed login, but the payload is a
    // readable reason, and nothing is counted at the guard.
    if (number < 0) {
        sendErrorLanUdp(0, Enums::RC_AuthFailed, packet.packetNumber, reason.toUtf8(), address, port);
        return;
    }

    auto *client = new VirtClient(quint8(number), address, port);
    takeVirtLogin(client, request, now());

    // This acknowledgement carries the client's new number; the one sent when the datagram was
    // taken in carried 0.
    sendLanDatagrams(udpAck(Enums::RC_Ack, packet.packetNumber, quint8(number)), address, port, 1);
    // The session is entered and charged before the reply is sent: the reply finds the client by
    // its number, and its bytes go to the holder recorded for the session.
    m_clients.insertLanUdp(client);
    m_ledger->charge(PeerLedger::Sessions, sessionItem(quint8(number)), holder);
    if (m_dtls)
        m_dtls->setLoggedIn(QHostAddress(address), port, holder);
    m_manager->actionLog()->addClientEntry(client->osTaggedName(), client->displayName(),
                                           client->addressText(), ActionEnter);
    sendLoginReply(quint8(number), false, packet.packetNumber, outcome.allowedForms, outcome.userData);
    emit ClientEnter(m_manager->projectName());
    sendClientList();
}

QByteArray ProjectServing::uncheckedRefusal(const QString &reason)
{
    // The same reason is reported once and not for each login. checkLogin clears it as soon as a
    // check succeeds, so a return of the trouble is reported again.
    if (reason != m_uncheckedReason) {
        m_uncheckedReason = reason;
        const Logger::AddressScope unlimited{QString()};
        m_manager->writeToLog(QStringLiteral("logins cannot be checked: %1").arg(reason));
        m_manager->addMonitorRecord(Translator::translate(QStringLiteral("Logins cannot be checked")), reason);
    }
    return Translator::translate(QStringLiteral("This project cannot check logins yet, try again later")).toUtf8();
}

PeerLedger::Holder ProjectServing::holderFor(const QString &login, const QString &address)
{
    return login.isEmpty() ? PeerLedger::addressHolder(QHostAddress(address)) : m_ledger->loginHolder(login);
}

int ProjectServing::numberForLogin(const QString &peerAddress, const PeerLedger::Holder &holder, QString *reason)
{
    // Cuts the prefix of IPv4 addresses mapped into IPv6. The result is used only for log lines;
    // the account was already chosen by the caller.
    const QString address = QString(peerAddress).remove(QStringLiteral("::ffff:"));
    const QDateTime time = now();
    const bool tcp = m_manager->isTcpMode();
    // Reads the two times from whichever kind of client the current link has, so the rules below
    // are written once. False when the number has no session.
    const auto record = [&](quint8 n, QDateTime *work, QDateTime *receive) {
        if (tcp) {
            const TcpClient *c = m_clients.lanTcpClientByNumber(n);
            if (!c)
                return false;
            *work = c->lastWorkTime;
            *receive = c->lastReceiveTime;
        } else {
            const VirtClient *c = m_clients.lanUdpClientByNumber(n);
            if (!c)
                return false;
            *work = c->lastWorkTime;
            *receive = c->lastReceiveTime;
        }
        return true;
    };
    // A login (or, without logins, an address) at its share may only replace
    // one of its own sessions; else a free number, else a session of the
    // holder of most that is silent past the silence limit: a live session
    // never gives way to another login. Either has done no work for a while.
    const qint64 own = m_ledger->held(PeerLedger::Sessions, holder);
    // With a limit of 3 and 3 sessions held, a fourth login gets no free number even if there are
    // many: it can only take the place of one of those three, and only if that one has been idle
    // long enough.
    const bool atShare = own >= m_manager->sessionsPerAddress();
    // All projects' sessions past the host's ceiling, this one beyond its
    // fair part: as if every number were taken.
    const bool hostFull = !atShare && !m_ledger->fits(PeerLedger::Sessions, holder);
    // A free number is not even looked for when a bound is reached, so the code goes straight on
    // to the search for a session that can give way.
    const int number = atShare || hostFull ? -1 : m_clients.nextClientNumber();
    if (number >= 0)
        return number;
    const PeerLedger::Item giver = m_ledger->giveWay(
        PeerLedger::Sessions,
        [&](PeerLedger::Item item) {
            QDateTime work, receive;
            if (!record(quint8(item - 1), &work, &receive) || work.secsTo(time) < giveWayIdleSecs)
                return false;
            return atShare ? m_ledger->holderOf(PeerLedger::Sessions, item) == holder
                           : receive.secsTo(time) > silenceLimitSecs;
        },
        [&](PeerLedger::Item item) {
            QDateTime work, receive;
            record(quint8(item - 1), &work, &receive);
            // The smallest value gives way first, so among the sessions allowed by the filter it
            // is the one whose last work lies furthest back.
            return work.toMSecsSinceEpoch();
        });
    // Session items are client numbers plus one, so 0 can stand for no giver without being
    // mistaken for client 0.
    if (giver) {
        QDateTime work, receive;
        record(quint8(giver - 1), &work, &receive);
        m_manager->writeToLog(QStringLiteral("session #%1, idle for %2 s, gives way to a login from %3")
                                  .arg(giver - 1).arg(work.secsTo(time)).arg(address));
        // Ended as removed and with a new list for the relay. This releases the session's charge
        // and frees its number before a number is asked for again.
        cleanLANClient(quint8(giver - 1), true, true);
        return m_clients.nextClientNumber();
    }
    if (atShare) {
        *reason = (holder.login ? Translator::translate(QStringLiteral("No free session: this login already holds %1 sessions"))
                                : Translator::translate(QStringLiteral("No free session: this address already holds %1 sessions")))
                      .arg(own);
        m_manager->writeToLog(QStringLiteral("login from %1 refused: %2 holds %3 sessions, at most %4")
                                  .arg(address, holder.login ? QStringLiteral("its login") : QStringLiteral("the address"))
                                  .arg(own).arg(m_manager->sessionsPerAddress()));
    } else {
        *reason = Translator::translate(QStringLiteral("No free session: every client number is in use, try again later"));
        if (hostFull)
            m_manager->writeToLog(QStringLiteral("login from %1 refused: the sessions of all projects are at the "
                                                 "host's ceiling, this project holds %2 of them")
                                      .arg(address).arg(m_ledger->total(PeerLedger::Sessions)));
        else
            m_manager->writeToLog(QStringLiteral("login from %1 refused: every client number is taken").arg(address));
    }
    return -1;
}

// Returns 0 when there is no delay and the caller has to send the answer itself. Otherwise it has
// taken over the answer and returns the delay in milliseconds. Calling answer after a result above
// 0 would send it twice.
int ProjectServing::delayRefusal(const QString &address, const QString &channel, const QString &login,
                                 std::function<void()> answer)
{
    const qint64 nowMs = m_guardClock.elapsed();
    const int delayMs = m_loginGuard.failed(address, login, nowMs);
    const QString line = m_loginGuard.logLine(address, nowMs, delayMs);
    if (!line.isEmpty()) {
        // Already one a minute per address: never left out by the address's share.
        const Logger::AddressScope unlimited{QString()};
        m_manager->writeToLog(line);
    }
    if (delayMs <= 0)
        return 0;
    // A timer, never a sleep: the thread serves the others meanwhile.
    const LoginGuard::Held held = m_loginGuard.hold(address, channel, login);
    // The timer has this object as its context, so a delayed answer does not run after the serving
    // has been deleted.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, held, answer = std::move(answer)] {
        // Released before the answer goes, since the answer may lead straight to the next login
        // from this peer, which would otherwise still be told to wait.
        m_loginGuard.release(held);
        answer();
    });
    return delayMs;
}

void ProjectServing::loginLanTcp(TcpClient *connection, const packetTcp &packet)
{
    if (!m_manager->isTcpMode()) {
        // LAN clients of the DTLS link are served over DTLS only.
        debug(QStringLiteral("TCP login on the DTLS link ignored"));
        return;
    }
    loginRequest request = loginRequest::parse(packet.payload);
    if (!request.valid) {
        // On TCP an invalid login costs the connection. Its signals are cut first, so that abort
        // does not bring it back through tcpClientDisconnected.
        connectTcpClient(connection, false);
        connection->abort();
        connection->deleteLater();
        return;
    }
    const QString address = connection->addressText();
    // The address waits for its share of names, or the logins' bucket is
    // empty: this login waits, its connection unread meanwhile.
    if (m_loginGuard.mustWait(address, connection->peerKey(), request.login)
        || !m_loginGuard.admit(address, m_guardClock.elapsed())) {
        // Parked with its packet and without an answer. serveTcpTurn leaves the connection unread
        // and calls this method again with the same packet once the guard lets it through.
        connection->parkedLogin = TcpClient::ParkedLogin{request.login, packet};
        if (m_tcp) {
            m_tcp->loginAnswered(connection, LoginGuard::maxDelayMs);
            m_tcp->loginParked();   // what it holds now counts in the room's budget
        }
        return;
    }
    if (verbose())
        debug(QStringLiteral("clientSockRR RC_Login %1").arg(QString::fromLatin1(loginRequest::loggable(packet.payload))));

    const loginOutcome outcome = checkLogin(request, LanTcpLogin);
    // The trouble is on this side: the refusal goes out at once, the guard counts nothing, and the
    // connection may try again.
    if (!outcome.unchecked.isEmpty()) {
        if (m_tcp)
            m_tcp->loginAnswered(connection);
        sendErrorLanTcp(connection, outcome.error, false, uncheckedRefusal(outcome.unchecked));
        return;
    }
    if (outcome.error == Enums::RC_AuthFailed || outcome.error == Enums::RC_VersionMismatch) {
        // Refused, it stays connected and may try again in a new period.
        const qint8 error = outcome.error;
        const QByteArray payload = error == Enums::RC_VersionMismatch
            ? m_manager->allowedVersions().join(QLatin1Char(',')).toUtf8()
            : QByteArray();
        // The client may hang up before the delay is over, so the answer holds a pointer that
        // becomes null and then does nothing.
        const QPointer<TcpClient> guard(connection);
        const auto answer = [this, guard, error, payload] {
            if (!guard)
                return;
            // Cleared first, because serveTcpTurn refuses to read the connection while it is set.
            guard->answerWaits = false;
            if (guard->state() != QAbstractSocket::ConnectedState)
                return;
            if (m_tcp)
                m_tcp->loginAnswered(guard);
            sendErrorLanTcp(guard, error, false, payload);
            // Bytes that came in during the delay have already given their readyRead, so the
            // connection needs a turn posted by hand to be read again.
            m_turns->post(quintptr(guard.data()), guard);
        };
        // A refused version is charged as a wrong login, to the address only.
        const int delayMs = delayRefusal(address, connection->peerKey(),
                                         error == Enums::RC_AuthFailed ? request.login : QString(), answer);
        if (delayMs <= 0) {
            answer();
        } else {
            // Set after the timer was started, which is early enough: the timer fires in this same
            // thread and not before control returns to the event loop.
            connection->answerWaits = true;
            if (m_tcp)
                m_tcp->loginAnswered(connection, delayMs);
        }
        return;
    }
    if (outcome.error != 0) {
        // Refused, it stays connected and may try again in a new period.
        if (m_tcp)
            m_tcp->loginAnswered(connection);
        sendErrorLanTcp(connection, outcome.error, false, QByteArray());
        return;
    }
    QString reason;
    const PeerLedger::Holder holder = holderFor(request.login, address);
    const int number = numberForLogin(address, holder, &reason);
    if (number < 0) {
        if (m_tcp)
            m_tcp->loginAnswered(connection);
        sendErrorLanTcp(connection, Enums::RC_AuthFailed, false, reason.toUtf8());
        return;
    }
    // Number, identity and times are filled in before the connection enters the client table, so
    // whoever finds it there sees a complete session.
    connection->clientId = quint8(number);
    takeIdentity(connection, request);
    connection->lastReceiveTime = now();
    connection->lastWorkTime = connection->lastReceiveTime;
    connection->loggedIn = true;
    // Longer frames gather in the client record, counted in the budget.
    connection->setReadBufferSize(readBufferSize);
    m_clients.insertLanTcp(connection);
    // The session and the connection's frame budget get the same holder, so all connections of one
    // login draw on one account.
    m_ledger->charge(PeerLedger::Sessions, sessionItem(quint8(number)), holder);
    connection->budgetHolder = holder;
    connection->budgetHolderSet = true;
    m_manager->actionLog()->addClientEntry(connection->osTaggedName(), connection->displayName(),
                                           connection->peerKey(), ActionEnter);
    sendLoginReply(quint8(number), false, 0, outcome.allowedForms, outcome.userData);
    emit ClientEnter(m_manager->projectName());
    sendClientList();
}

void ProjectServing::relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber)
{
    // This method takes over record: each refusal deletes it, and only a login that passes hands
    // it to m_clients. The caller must not use it afterwards.
    loginRequest request = loginRequest::parse(payload);
    if (!request.valid) {
        delete record;
        return;
    }
    // On the TCP relay link the relay's frame header names the client; a
    // relay that leaves it 0 names it by "CID" inside the request.
    if (m_manager->isTcpMode() && record->clientId == 0) {
        // The number has to fit one byte, and 0 is no usable number here. 256, for example, would
        // become 0 when narrowed, so it is refused before the cast.
        if (request.relayClientId <= 0 || request.relayClientId > 255) {
            debug(QStringLiteral("relayed login without a client number ignored"));
            delete record;
            return;
        }
        record->clientId = quint8(request.relayClientId);
        if (m_clients.relayedClientByNumber(record->clientId)) {
            // The number is another session's: that session goes on, and no
            // reply goes out under its number.
            debug(QStringLiteral("relayed login under #%1 refused: the number has a session")
                      .arg(record->clientId));
            delete record;
            return;
        }
    }
    const quint8 n = record->clientId;
    // The relay names no address of its clients: the guard knows a relayed
    // client by its number, and with its name as the pair that waits.
    const QString guardKey = QStringLiteral("relayed #%1").arg(n);
    if (m_loginGuard.mustWait(guardKey, guardKey, request.login)
        || !m_loginGuard.admit(guardKey, m_guardClock.elapsed())) {
        debug(QStringLiteral("relayed login under #%1 dropped: an answer to it waits").arg(n));
        delete record;
        return;
    }
    const loginOutcome outcome = checkLogin(request, RelayedLogin);
    if (!outcome.unchecked.isEmpty()) {
        sendErrorRelayed(n, outcome.error, packetNumber, uncheckedRefusal(outcome.unchecked));
        delete record;
        return;
    }
    if (outcome.error != 0) {
        const QByteArray reason = outcome.error == Enums::RC_VersionMismatch
            ? m_manager->allowedVersions().join(QLatin1Char(',')).toUtf8()
            : Str::ackFiller().toUtf8();
        const qint8 error = outcome.error;
        // Takes the number and the error by value, because record is deleted below and the answer
        // may run only after the delay.
        const auto answer = [this, n, error, packetNumber, reason] {
            // A session that took the number meanwhile gets no refusal.
            if (!m_clients.relayedClientByNumber(n))
                sendErrorRelayed(n, error, packetNumber, reason);
        };
        // A refused version is charged as a wrong login, to the number only.
        const bool counted = error == Enums::RC_AuthFailed || error == Enums::RC_VersionMismatch;
        if (!counted
            || delayRefusal(guardKey, guardKey, error == Enums::RC_AuthFailed ? request.login : QString(), answer) <= 0)
            answer();
        delete record;
        return;
    }
    takeVirtLogin(record, request, now());
    // Entered before the reply, which finds the client by its number to learn the send interval.
    m_clients.insertRelayed(record);
    m_manager->actionLog()->addClientEntry(record->osTaggedName(), record->displayName(), record->addressText(),
                                           ActionEnter);
    sendLoginReply(n, true, packetNumber, outcome.allowedForms, outcome.userData);
    emit ClientEnter(m_manager->projectName());
    sendClientList();
}

void ProjectServing::sendLoginReply(quint8 clientId, bool isInet, quint8 packetNumber,
                                    const QString &allowedForms, const QString &userData)
{
    // The session's rights start with its reply.
    m_manager->setClientForms(clientId, isInet, allowedForms);
    // The project's part of the reply is kept compressed between logins.
    const LoginReplyCache::Reply reply = m_loginReply.build(m_manager, clientId, allowedForms, userData);
    // The reply comes in two forms of the same content, and both are passed on so that the sending
    // methods need not compress it again. Each branch below looks the client up and sends nothing
    // when it is gone.
    const QByteArray &data = reply.json;
    if (!m_manager->isTcpMode()) {
        if (isInet) {
            const VirtClient *client = m_clients.relayedClientByNumber(clientId);
            sendUdpMidClient(Enums::RC_ToClient, Enums::RC_Login, packetNumber, clientId, data,
                             client ? client->sendInterval : 16, reply.compressed);
        } else if (const VirtClient *client = m_clients.lanUdpClientByNumber(clientId)) {
            sendUdpLanClient(clientId, Enums::RC_Login, packetNumber, data, client->sendInterval, reply.compressed);
        }
        return;
    }
    if (isInet) {
        sendRelayTcp(Enums::RC_ToClient, Enums::RC_Login, clientId, data, reply.compressed);
    } else if (TcpClient *connection = m_clients.lanTcpClientByNumber(clientId)) {
        packetTcp packet(Enums::RC_Login, 0, data);
        packet.compressed = reply.compressed;
        writeFrame(connection, packet.toFrame(), false);
    }
}

// ---------------------------------------------------------------- sending

void ProjectServing::setRelaySocket(QTcpSocket *socket)
{
    // Setting the same socket again is harmless to the accounts: the unique connection keeps each
    // change of the queue from being charged twice. The association below is treated alike.
    m_relaySocket = socket;
    if (RelayFrameQueue *queue = RelayFrameQueue::of(socket))
        connect(queue, &RelayFrameQueue::clientBytesChanged, this, &ProjectServing::chargeRelayedReplies,
                Qt::UniqueConnection);
}

void ProjectServing::setRelayAssociation(DtlsAssociation *association)
{
    m_relayAssociation = association;
    if (association)
        connect(association, &DtlsAssociation::clientBytesChanged, this, &ProjectServing::chargeRelayedReplies,
                Qt::UniqueConnection);
}

void ProjectServing::writeRelayFrame(quint8 clientId, const QByteArray &frame)
{
    RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket);
    if (!queue)
        return;
    // Pushing may change the client's queued bytes, which chargeRelayedReplies hears of by signal.
    // The call below relies on that charge being there.
    queue->push(frame, clientId);
    // Frames under number 0 belong to no client. Small frames skip the search for room, so it runs
    // only where a reply can really fill the queue.
    if (clientId != 0 && frame.size() > RelayFrameQueue::pieceBytes)
        makeRoomForReplies(relayedReplyItem(clientId));
}

void ProjectServing::chargeRelayedReplies(quint8 clientId, qint64 bytes)
{
    const PeerLedger::Item item = relayedReplyItem(clientId);
    if (bytes <= 0) {
        m_ledger->release(PeerLedger::ReplyBytes, item);
        return;
    }
    // Charged to the client's login; what still waits for a session that
    // has ended stays with the holder it had.
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    const PeerLedger::Holder holder = !client && m_ledger->holds(PeerLedger::ReplyBytes, item)
        ? m_ledger->holderOf(PeerLedger::ReplyBytes, item)
        : relayedHolder(clientId, client);
    // Compared below, because only growth can break a bound; a queue that drains needs no room
    // made for it.
    const qint64 before = m_ledger->amount(PeerLedger::ReplyBytes, item);
    m_ledger->setAmount(PeerLedger::ReplyBytes, item, holder, bytes);
    // Grown past a bound on a road that does not make room itself (a reply
    // sent again): room is made once the sender is done, not inside it.
    if (bytes > before && !m_relayRoomPosted && !repliesWithinBounds(holder)) {
        // However often queues grow before the posted call runs, one call is enough, since it
        // looks at the accounts as they are then.
        m_relayRoomPosted = true;
        QMetaObject::invokeMethod(this, [this, item] {
            // Cleared before room is made, so that growth caused by the closing of sessions can
            // post a new call.
            m_relayRoomPosted = false;
            makeRoomForReplies(item);
        }, Qt::QueuedConnection);
    }
}

void ProjectServing::writeFrame(TcpClient *connection, const QByteArray &frame, bool)
{
    connection->queueReply(frame);
    // Called after queueing, because makeRoomForReplies returns at once for a connection without a
    // charge.
    if (frame.size() > TcpClient::replyPieceBytes)
        makeRoomForReplies(connection);
}

void ProjectServing::makeRoomForReplies(TcpClient *connection)
{
    // In the ledger a TCP connection's replies go under its address, the same value that serves as
    // its turn key.
    makeRoomForReplies(PeerLedger::Item(quintptr(connection)));
}

void ProjectServing::makeRoomForReplies(PeerLedger::Item own)
{
    PeerLedger &ledger = *m_ledger;
    // With nothing charged to this item there is nothing it could have pushed past a bound.
    if (!ledger.holds(PeerLedger::ReplyBytes, own))
        return;
    // DTLS queues drain without telling, so their charges only overstate:
    // within the bounds as charged is within them. Otherwise the charges are
    // brought up to date first.
    if (repliesWithinBounds(ledger.holderOf(PeerLedger::ReplyBytes, own)))
        return;
    for (quint8 n : m_clients.lanUdpNumbers()) {
        if (ledger.holds(PeerLedger::ReplyBytes, dtlsReplyItem(n)))
            chargeDtlsReplies(n);
    }
    // The recount may have shown that the item's queue has drained and its charge gone. The holder
    // is read only after this, since it too may have changed.
    if (!ledger.holds(PeerLedger::ReplyBytes, own))
        return;
    const PeerLedger::Holder holder = ledger.holderOf(PeerLedger::ReplyBytes, own);
    const PeerLedger::Bound &bound = ledger.bound(PeerLedger::ReplyBytes);
    // Each round closes one session; there are at most 254.
    for (int round = 0; round < 256; ++round) {
        // A share of 0 means no limit for one holder. Both bounds are worked out anew in each
        // round, because the session closed before may have been enough.
        const bool overShare = bound.share > 0 && ledger.held(PeerLedger::ReplyBytes, holder) > bound.share;
        const bool overCeiling = ledger.overCeiling(PeerLedger::ReplyBytes);
        if (!overShare && !overCeiling)
            return;
        const auto closable = [&](PeerLedger::Item i, bool ownHolder) {
            if (ownHolder && ledger.holderOf(PeerLedger::ReplyBytes, i) != holder)
                return false;
            // The relay is read for all its clients: a relayed client's
            // requests never wait, so its own replies may give way too.
            if (isRelayedReplyItem(i)) {
                const quint8 n = quint8(i - relayedReplyItem(0));
                if (const RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket))
                    return queue->droppableBytes(n) > 0;
                return m_relayAssociation && m_relayAssociation->queuedBytes(n) > 0;
            }
            // The connection being written to is not closed here: the caller is still sending on
            // it and goes on using it afterwards.
            if (i == own)
                return false;
            if (isDtlsReplyItem(i))
                return m_clients.lanUdpClientByNumber(quint8(i - 1)) != nullptr;
            return m_clients.lanTcpNumber(reinterpret_cast<const TcpClient *>(quintptr(i))) >= 0;
        };
        // Past its share the holder gives way within itself first.
        PeerLedger::Item item = 0;
        // Suppose a share of 10 MB and a ceiling of 40 MB. A holder with 12 MB closes sessions of
        // its own even if the total is 15 MB; sessions of others come into question only past the
        // 40 MB.
        if (overShare)
            item = ledger.giveWay(PeerLedger::ReplyBytes, [&](PeerLedger::Item i) { return closable(i, true); });
        if (!item && overCeiling)
            item = ledger.giveWay(PeerLedger::ReplyBytes, [&](PeerLedger::Item i) { return closable(i, false); });
        // Nothing can be closed, for example when the only large queue is that of the caller. The
        // bound then stays exceeded until the queue drains.
        if (!item)
            return;
        if (isRelayedReplyItem(item)) {
            const quint8 n = quint8(item - relayedReplyItem(0));
            m_manager->writeToLog(QStringLiteral("%1 bytes of replies to relayed client #%2 waited unread for %3 s "
                                                 "while others needed the room; session closed")
                                      .arg(ledger.amount(PeerLedger::ReplyBytes, item))
                                      .arg(n)
                                      .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
            // What is left (a frame begun) stays charged until it has gone.
            if (RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket))
                queue->dropClient(n);
            else if (m_relayAssociation)
                m_relayAssociation->dropClient(n);
            cleanMidClient(n, true, true);
            continue;
        }
        if (isDtlsReplyItem(item)) {
            const quint8 n = quint8(item - 1);
            const VirtClient *client = m_clients.lanUdpClientByNumber(n);
            m_manager->writeToLog(QStringLiteral("%1 bytes of replies to %2 waited unread for %3 s while others "
                                                 "needed the room; session closed")
                                      .arg(ledger.amount(PeerLedger::ReplyBytes, item))
                                      .arg(DtlsServer::peerKey(client->hostAddress, client->port))
                                      .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
            // The kept reply and the queue are emptied before the session ends, so that the
            // goodbye to this client does not wait behind what it never read.
            dropDtlsReplies(n);
            cleanLANClient(n, false, true);
            continue;
        }
        auto *victim = reinterpret_cast<TcpClient *>(quintptr(item));
        m_manager->writeToLog(QStringLiteral("%1 bytes of replies to %2 waited unread for %3 s while others needed "
                                             "the room; connection closed")
                                  .arg(victim->queuedReplyBytes()).arg(victim->peerKey())
                                  .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
        // Dropped before the connection is closed, so the memory comes back at once and the next
        // round counts without it.
        victim->dropReplies();
        cleanLANClient(quint8(m_clients.lanTcpNumber(victim)), false, true);
    }
}

bool ProjectServing::repliesWithinBounds(const PeerLedger::Holder &holder) const
{
    // Both have to hold: the holder within its share, where 0 means no share, and the project as a
    // whole within its ceiling.
    const PeerLedger::Bound &bound = m_ledger->bound(PeerLedger::ReplyBytes);
    return (bound.share <= 0 || m_ledger->held(PeerLedger::ReplyBytes, holder) <= bound.share)
        && !m_ledger->overCeiling(PeerLedger::ReplyBytes);
}

bool ProjectServing::relayLaneLags() const
{
    // The two relay links queue differently, so the lag is measured in bytes on TCP and in
    // datagrams on DTLS. Without a relay nothing lags.
    if (m_manager->isTcpMode()) {
        const RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket);
        return queue && queue->queuedBytes() > relayLagBytes;
    }
    return m_relayAssociation && m_relayAssociation->queuedDatagrams() > relayLagDatagrams;
}

bool ProjectServing::relayedNoticeWanted(quint8 clientId)
{
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    if (!client)
        return false;
    // Most likely vanished without a goodbye: the idle clean-up drops it.
    if (client->lastReceiveTime.secsTo(now()) > silenceLimitSecs)
        return false;
    if (!relayLaneLags())
        return true;
    // The first notice left out is logged at once as 1. Those of the next minute are only counted,
    // and the first one after it logs them all and starts the count again.
    ++m_noticesLeftOut;
    if (!m_noticesLoggedAt.isValid() || m_noticesLoggedAt.elapsed() >= 60000) {
        m_manager->writeToLog(QStringLiteral("%1 change notices to relayed clients left out: the relay lane lags")
                                  .arg(m_noticesLeftOut));
        m_noticesLeftOut = 0;
        m_noticesLoggedAt.start();
    }
    return false;
}

void ProjectServing::send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &data,
                          const QByteArray &compressed)
{
    // Only change notices to relayed clients can be left out, since they carry no answer that
    // someone waits for. Replies are sent even when the lane lags.
    if (isInet && code == Enums::RC_Notify && !relayedNoticeWanted(clientId))
        return;
    if (!m_manager->isTcpMode()) {
        if (isInet) {
            if (const VirtClient *client = m_clients.relayedClientByNumber(clientId))
                sendUdpMidClient(Enums::RC_ToClient, quint8(code), clientPN, clientId, data, client->sendInterval,
                                 compressed);
        } else if (const VirtClient *client = m_clients.lanUdpClientByNumber(clientId)) {
            sendUdpLanClient(clientId, qint8(code), clientPN, data, client->sendInterval, compressed);
        }
        return;
    }
    if (isInet) {
        // The reply is kept only if there is a session and a relay socket; otherwise it is dropped
        // here without a trace.
        VirtClient *client = m_clients.relayedClientByNumber(clientId);
        if (client && m_relaySocket) {
            packetTcp packet(Enums::RC_ToClient, quint8(code), clientPN, clientId, data);
            packet.compressed = compressed;
            // Kept for a copy of the request that the relay passes on again.
            if (code != Enums::RC_KeepAlive && code != Enums::RC_Notify) {
                if (packet.compressed.isEmpty())
                    packet.compressed = PayloadCodec::compress(data);
                // The kept copy takes the compressed form of the packet that is sent, so both have
                // the same bytes and a repeat costs no second compression.
                client->keptReply = packetUdp(Enums::RC_ToClient, quint8(code), clientPN, clientId, data);
                client->keptReply.compressed = packet.compressed;
            }
            writeRelayFrame(clientId, packet.toFrame());
        }
    } else if (TcpClient *connection = m_clients.lanTcpClientByNumber(clientId)) {
        // No reply is kept on this road: TCP itself repeats what gets lost, so a LAN client here
        // does not ask for parts again.
        packetTcp packet(qint8(code), clientPN, data);
        packet.compressed = compressed;
        writeFrame(connection, packet.toFrame(), true);
    }
}

void ProjectServing::sendUdpLanClient(quint8 clientId, qint8 code, quint8 packetNumber,
                                      const QByteArray &payload, quint8 interval, const QByteArray &compressed)
{
    VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    if (!client)
        return;
    packetUdp packet(code, 0, packetNumber, clientId, payload);
    // Compressed once: a re-send of the kept reply reuses it.
    packet.compressed = compressed.isEmpty() ? PayloadCodec::compress(payload) : compressed;
    // Only one reply is kept for each client. A keep-alive or a notice in its place would leave
    // nothing to answer a repeated request or a re-send request with.
    const bool kept = code != Enums::RC_KeepAlive && code != Enums::RC_Notify;
    if (kept) {
        // A re-send needs only the compressed form: the inflated payload goes.
        client->keptReply = packet;
        client->keptReply.payload.clear();
    }
    sendLanDatagrams(packet, client->hostAddress, client->port, interval);
    // Charged after sending, so the amount includes what has just been queued. For small replies
    // this is all; only larger ones start the search for room.
    chargeDtlsReplies(client->clientId);
    if (kept && packet.compressed.size() > TcpClient::replyPieceBytes)
        makeRoomForReplies(dtlsReplyItem(clientId));
}

void ProjectServing::chargeDtlsReplies(quint8 clientId)
{
    const PeerLedger::Item item = dtlsReplyItem(clientId);
    const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    // The kept reply counts together with what is still queued: 40 KB kept and 25 KB queued are
    // charged as 65 KB. For a client already taken out of the table the amount is 0, and its
    // charge is released.
    const qint64 amount = client && m_dtls
        ? client->keptReply.compressed.size() + m_dtls->queuedBytes(client->hostAddress, client->port)
        : 0;
    const qint64 before = m_ledger->amount(PeerLedger::ReplyBytes, item);
    if (amount <= 0) {
        if (m_ledger->holds(PeerLedger::ReplyBytes, item)) {
            // m_dtlsRepliesCharged must stay the sum of the DTLS charges in the ledger, because
            // queuedReplyBytes subtracts it. Each release and each change of amount therefore
            // adjusts both.
            m_dtlsRepliesCharged -= before;
            m_ledger->release(PeerLedger::ReplyBytes, item);
        }
        return;
    }
    // Unchanged, it has not moved: its idle time keeps running.
    const PeerLedger::Holder holder = turnHolder(udpTurnKey(clientId));
    if (amount == before && m_ledger->holderOf(PeerLedger::ReplyBytes, item) == holder)
        return;
    m_ledger->setAmount(PeerLedger::ReplyBytes, item, holder, amount);
    // Only the difference is added: from 90 KB down to 65 KB the sum falls by 25 KB.
    m_dtlsRepliesCharged += amount - before;
}

void ProjectServing::dropDtlsReplies(quint8 clientId)
{
    if (VirtClient *client = m_clients.lanUdpClientByNumber(clientId)) {
        // Both the kept reply and the queue have to go, since the charge is made up of the two.
        // After this the recount brings the client's charge down to 0.
        client->keptReply.payload.clear();
        client->keptReply.compressed.clear();
        if (m_dtls)
            m_dtls->dropQueued(client->hostAddress, client->port);
    }
    chargeDtlsReplies(clientId);
}

void ProjectServing::sendUdpMidClient(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                                      const QByteArray &payload, quint8 interval, const QByteArray &compressed)
{
    if (!m_relayAssociation)
        return;
    packetUdp packet(code, subCode, packetNumber, clientId, payload);
    packet.compressed = compressed.isEmpty() ? PayloadCodec::compress(payload) : compressed;
    // A notice or keep-alive must not take the place of the reply that a
    // request passed on again gets.
    if (code == Enums::RC_ToClient && subCode != quint8(Enums::RC_Notify) && subCode != quint8(Enums::RC_KeepAlive)) {
        // Kept even before it is sent, so a copy of the request that comes back through the relay
        // finds its answer.
        if (VirtClient *client = m_clients.relayedClientByNumber(clientId))
            client->keptReply = packet;
    }
    m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip);
    // Looks for room only after a large reply to a client; packets meant for the relay itself have
    // no client's account to weigh.
    if (code == Enums::RC_ToClient && packet.compressed.size() > RelayFrameQueue::pieceBytes)
        makeRoomForReplies(relayedReplyItem(clientId));
}

void ProjectServing::sendLanDatagrams(const packetUdp &packet, const QString &address, quint16 port,
                                      quint8 interval, const QList<quint16> &indices)
{
    if (m_dtls)
        m_dtls->send(packet, QHostAddress(address), port, interval, indices);
}

void ProjectServing::sendLanDatagrams(const packetUdp &packet, const QHostAddress &address, quint16 port,
                                      quint8 interval, const QList<quint16> &indices)
{
    if (m_dtls)
        m_dtls->send(packet, address, port, interval, indices);
}

void ProjectServing::sendRelayDatagrams(const packetUdp &packet, quint8 interval, const QList<quint16> &indices)
{
    if (m_relayAssociation)
        m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip, indices);
}

void ProjectServing::sendToAssociation(DtlsAssociation *association, qint8 code, quint8 packetNumber,
                                       const QByteArray &payload, quint8 interval)
{
    if (!association)
        return;
    association->sendPacket(packetUdp(code, packetNumber, payload), interval, m_relayRoundTrip);
}

void ProjectServing::sendErrorLanUdp(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload,
                                     const QString &address, quint16 port)
{
    debug(QStringLiteral("sendError %1 to #%2").arg(code).arg(clientId));
    // Sent straight to the address, since a refused peer has no session. Nothing is kept, so a
    // lost refusal is not repeated; the peer has to ask again.
    sendLanDatagrams(packetUdp(code, quint8(code), packetNumber, clientId, payload), address, port, 1);
}

void ProjectServing::sendErrorLanTcp(TcpClient *connection, qint8 code, bool clean, const QByteArray &payload)
{
    debug(QStringLiteral("sendError %1 to %2, clean: %3").arg(code).arg(connection->peerKey()).arg(clean ? 1 : 0));
    writeFrame(connection, packetTcp(code, 0, payload).toFrame(), false);
    // With clean set the session ends right after the refusal was queued. The logins pass false,
    // so that the client can try again on the same connection.
    if (clean)
        cleanLANClient(connection->clientId, false, true);
}

void ProjectServing::sendErrorRelayed(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload)
{
    if (!m_manager->isTcpMode())
        sendUdpMidClient(Enums::RC_ToClient, quint8(code), packetNumber, clientId, payload, 1);
    else
        sendRelayTcp(Enums::RC_ToClient, quint8(code), clientId, payload);
}

void ProjectServing::sendRelayTcp(qint8 code, quint8 subCode, quint8 clientId, const QByteArray &payload,
                                  const QByteArray &compressed)
{
    if (!m_relaySocket)
        return;
    packetTcp packet(code, subCode, 0, clientId, payload);
    packet.compressed = compressed;
    if (code != Enums::RC_Heartbeat)
        debug(QStringLiteral("sendTcpSocket %1/%2").arg(code).arg(subCode));
    writeRelayFrame(clientId, packet.toFrame());
}

// ---------------------------------------------------------------- sessions

// A logged-in LAN client that sends a login again, or a goodbye, ends its
// session; true when the packet was one of those.
bool ProjectServing::endsLanSession(quint8 clientId, qint8 code)
{
    // The login that ends the session is not answered as one here. Sent again, it finds no session
    // and is handled as a new login.
    if (code == Enums::RC_Login) {
        debug(QStringLiteral("code == RC_Login, clean"));
        cleanLANClient(clientId, false, true);
        return true;
    }
    if (code == Enums::RC_ClientGoodbye) {
        debug(QStringLiteral("code == RC_ClientGoodbye, clean"));
        // A client that has gone reads nothing more: its queued replies go.
        const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
        // Finds a client only on the DTLS link. The lookup has to come before cleanLANClient,
        // which deletes the client.
        if (client && m_dtls)
            m_dtls->dropQueued(client->hostAddress, client->port);
        cleanLANClient(clientId, true, false);
        return true;
    }
    return false;
}

void ProjectServing::cleanLANClient(quint8 clientId, bool informMiddler, bool removed)
{
    debug(QStringLiteral("cleanLANClient %1").arg(clientId));
    const int action = removed ? ActionRemoved : ActionExit;
    if (!m_manager->isTcpMode()) {
        // The waiting requests go first, while the session is still there. They would otherwise
        // stay charged, and a later client with the same number would have them served as its own.
        forgetUdpTurns(clientId);
        VirtClient *client = m_clients.takeLanUdp(clientId);
        // Comes after the client was taken from the table: with no client to be found the amount
        // is 0, and this call releases its reply charge.
        chargeDtlsReplies(clientId);
        if (client) {
            m_manager->actionLog()->addClientEntry(client->osTaggedName(), client->displayName(),
                                                   client->addressText(), action);
            emit ClientExit(m_manager->projectName());
            // Callers that end several sessions, or are about to send a list anyway, pass false,
            // so the relay is not told about each one.
            if (informMiddler)
                sendClientList();
            // A client that logged in again from the same port still uses
            // the DTLS session: it stays until no record refers to it.
            if (m_dtls && !m_clients.lanUdpAddressInUse(client->address, client->port))
                m_dtls->removePeer(client->hostAddress, client->port);
            delete client;
        }
    } else if (TcpClient *connection = m_clients.takeLanTcp(clientId)) {
        // The signals are cut before close, whose disconnected would otherwise start a second
        // clean-up. This also forgets the connection's turn before the object goes.
        connectTcpClient(connection, false);
        m_manager->actionLog()->addClientEntry(connection->osTaggedName(), connection->displayName(),
                                               connection->peerKey(), action);
        emit ClientExit(m_manager->projectName());
        if (informMiddler)
            sendClientList();
        connection->dropReplies();
        connection->close();
        connection->deleteLater();
    }
    // Released on both links and even if no client was found, so that nothing of the old session
    // is charged to whoever gets the number next.
    m_ledger->release(PeerLedger::Sessions, sessionItem(clientId));
    m_ledger->release(PeerLedger::ChunkBytes, chunkItem(clientId));
    m_manager->releaseClientHolds(clientId, false);
}

void ProjectServing::cleanMidClient(quint8 clientId, bool informMiddler, bool removed)
{
    debug(QStringLiteral("cleanMidClient %1").arg(clientId));
    // Taken out of the table before anything else, so the list sent below no longer contains the
    // number.
    if (VirtClient *client = m_clients.takeRelayed(clientId)) {
        m_manager->actionLog()->addClientEntry(client->osTaggedName(), client->displayName(),
                                               client->addressText(), removed ? ActionRemoved : ActionExit);
        emit ClientExit(m_manager->projectName());
        if (informMiddler)
            sendClientList();
        delete client;
    }
    // The replies still queued are not released here. They wait on the shared relay lane, and
    // chargeRelayedReplies releases them when they have gone.
    m_ledger->release(PeerLedger::ChunkBytes, relayedChunkItem(clientId));
    m_manager->releaseClientHolds(clientId, true);
}

void ProjectServing::cleanLANClients(const QList<quint8> &clientIds, bool informMiddler)
{
    if (clientIds.isEmpty())
        return;
    debug(QStringLiteral("cleanLanClients"));
    for (quint8 n : clientIds) {
        // A number may have lost its session since the list was made; the check keeps it from
        // being cleaned a second time. The relay then gets one list for all of them.
        if (m_clients.lanHolds(n))
            cleanLANClient(n, false, true);
    }
    if (informMiddler)
        sendClientList();
}

void ProjectServing::cleanMidClients(const QList<quint8> &clientIds, bool informMiddler)
{
    if (clientIds.isEmpty())
        return;
    debug(QStringLiteral("cleanMidClients"));
    for (quint8 n : clientIds)
        cleanMidClient(n, false, true);
    if (informMiddler)
        sendClientList();
}

void ProjectServing::cleanIdleClients()
{
    emit idleCleanupStarting();
    // Signs of life that wait unread while the thread was busy count: a
    // session is silent only when its client was.
    if (m_dtls && !m_manager->isTcpMode())
        m_dtls->readWaiting();
    if (m_relayAssociation && m_relayAssociation->isEncrypted())
        m_relayAssociation->readWaiting();
    // Taken after the waiting datagrams were read, so a client whose sign of life was just among
    // them counts as heard from.
    const QDateTime time = now();
    const qint64 limit = m_manager->inactivityLimit();
    bool dropped = false;
    if (!m_manager->isTcpMode()) {
        for (quint8 n : m_clients.lanUdpNumbers()) {
            const VirtClient *client = m_clients.lanUdpClientByNumber(n);
            const qint64 silence = client->lastReceiveTime.secsTo(time);
            const qint64 idle = client->lastWorkTime.secsTo(time);
            // Two separate limits: silence counts any packet, idleness only work. With an
            // inactivity limit of 3600 s, a client that has sent only keep-alives for 3601 s is
            // dropped, and at exactly 3600 s it stays.
            if (silence > silenceLimitSecs || idle > limit) {
                debug(QStringLiteral("clean LAN UDP client - delta hb/work: %1/%2.").arg(silence).arg(idle));
                // Only a silent client's queue is thrown away here, for nobody seems to read it;
                // one that is merely idle was still heard from.
                if (silence > silenceLimitSecs && m_dtls)
                    m_dtls->dropQueued(client->hostAddress, client->port);
                cleanLANClient(n, false, true);
                dropped = true;
            }
        }
    } else {
        for (quint8 n : m_clients.lanTcpNumbers()) {
            TcpClient *connection = m_clients.lanTcpClientByNumber(n);
            // The connection has been dropped when this is true, so its times must not be read any
            // more.
            if (closeOverdueFrame(connection)) {
                dropped = true;
                continue;
            }
            // On TCP one limit is enough, measured from the last frame of any kind, so keep-alives
            // hold a session open. A client that closes its connection is noticed through
            // disconnected and need not wait for this check.
            const qint64 delta = connection->lastReceiveTime.secsTo(time);
            if (delta > limit) {
                debug(QStringLiteral("clean LAN TCP client - deltaSecs: %1").arg(delta));
                cleanLANClient(n, false, true);
                dropped = true;
            }
        }
    }
    // Relayed clients keep the LAN's silence limit too: one that vanished
    // without a goodbye would hold its subscription and locks for the whole
    // inactivity limit.
    for (quint8 n : m_clients.relayedNumbers()) {
        const VirtClient *client = m_clients.relayedClientByNumber(n);
        const qint64 silence = client->lastReceiveTime.secsTo(time);
        // Both cases end the session and differ only in the debug line. The last work is looked at
        // first, so a client past both limits is reported by its work time.
        if (client->lastWorkTime.secsTo(time) > limit) {
            debug(QStringLiteral("clean mid client - lat: %1").arg(client->lastWorkTime.toString(QStringLiteral("HH:mm:ss"))));
        } else if (silence > silenceLimitSecs) {
            debug(QStringLiteral("clean mid client - silent: %1").arg(silence));
        } else {
            continue;
        }
        cleanMidClient(n, false, true);
        dropped = true;
    }
    // One list after all clean-ups, and none when nothing changed.
    if (dropped)
        sendClientList();
}

void ProjectServing::sendClientList()
{
    // The list is meant for the relay's association; without one nothing is built or sent.
    if (!m_relayAssociation)
        return;
    QStringList relayed;
    // With three LAN clients and the relayed clients 2 and 7, CL is "3" and CI is "2,7": a count
    // for the LAN and the numbers themselves for the relay, all as text.
    for (quint8 n : m_clients.relayedNumbers())
        relayed << QString::number(n);
    const QJsonObject list{{QStringLiteral("N"), m_manager->projectName()},
                           {QStringLiteral("CL"), QString::number(m_clients.lanCount())},
                           {QStringLiteral("CI"), relayed.join(QLatin1Char(','))}};
    m_relayAssociation->sendPacket(packetUdp(Enums::RC_ManagerClients, 0, 0, 0, compactJson(list)), 1,
                                   m_relayRoundTrip);
}
