/*
 * Takes in LAN datagrams, joins them to packets through LanExchange, and either answers them at
 * once or queues them as requests to be served in turn. A request passes from readLanDatagram() to
 * handleLanUdpPacket(), waits compressed in m_udpWaiting, and is run by serveTurn(). The ledger
 * charges waiting requests and unfinished packets to their holders, so each change to a queue or a
 * chunk store needs its matching charge or release. Missing chunks are asked for again on a timer,
 * for relayed clients too. While the project is stopped, datagrams are held and later replayed by
 * resumeReading().
 */
#include "DtlsIntake.h"

#include "ClientTable.h"
#include "DtlsServer.h"
#include "LanExchange.h"
#include "Logger.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "ServingLogins.h"
#include "ServingOutbox.h"
#include "ServingSessions.h"
#include "Str.h"
#include "Translator.h"
#include "Util.h"
#include "VirtClient.h"

#include <QTimer>

#include <optional>

DtlsIntake::DtlsIntake(ProjectServing &serving)
    : ServingPart(serving)
{
}

void DtlsIntake::createResendTimer()
{
    // Only created here; readLanDatagram() starts it when an intake asks for re-sends.
    m_resendTimer = new QTimer(&m_serving);
    m_resendTimer->setInterval(LanExchange::resendPeriodMs);
}

void DtlsIntake::readLanDatagram(const QByteArray &datagram, const QString &address, quint16 port)
{
    // Held unread with its sender, so that resumeReading() can pass it through this same method
    // later.
    if (m_host->isStopped()) {
        m_heldDatagrams.hold(datagram, address, port);
        return;
    }
    const datagramRead read = datagram::read(datagram);
    // The client number is only looked at when the datagram was read properly, and it counts only
    // together with the sender's address and port.
    VirtClient *known = read.status == datagramRead::Ok
        ? m_clients.knownLanUdpClient(read.packet.clientId, address, port)
        : nullptr;
    // A peer not logged in gets a share of the text log; a logged-in client
    // is known by its login and may be disconnected by the operator.
    std::optional<Logger::AddressScope> lines;
    if (!known)
        lines.emplace(address);
    exchangeState *state = known ? &m_clients.exchange(known) : nullptr;
    const QDateTime time = m_serving.now();
    // The intake can clear the kept reply. Comparing before and after shows when that happened, so
    // that the outbox can bring its charge for the client's replies up to date.
    const bool hadKept = known && !known->keptReply.compressed.isEmpty();
    const lanIntake in = LanExchange::intake(read, known, state, time);
    // Only packets of several datagrams leave chunks behind. The amount passed is the total now
    // held, and 0 releases the charge.
    if (known && read.count > 1)
        chargeChunks(chunkItem(known->clientId), m_serving.turnHolder(ProjectServing::udpTurnKey(known->clientId)),
                     state->heldBytes);
    if (hadKept && known->keptReply.compressed.isEmpty())
        outbox().chargeDtlsReplies(known->clientId);
    if (!in.debugLine.isEmpty())
        m_serving.debug(in.debugLine);
    if (!in.logLine.isEmpty())
        m_host->writeToLog(in.logLine);
    if (in.stray && dtls())
        dtls()->strayDatagram(address, port);
    // The acknowledgement goes out before the packet is handled, so it is sent ahead of any reply
    // the handling produces.
    if (in.acknowledge) {
        if (known)
            outbox().sendLanDatagrams(ServingOutbox::udpAck(0, read.packet.packetNumber, 0), known->hostAddress, port,
                                      1);
        else
            outbox().sendLanDatagrams(ServingOutbox::udpAck(0, read.packet.packetNumber, 0), address, port, 1);
    }
    // Starting a running timer would begin its period anew, and a steady flow of datagrams could
    // then put off the re-send requests without end.
    if (in.startResendTimer && m_resendTimer && !m_resendTimer->isActive())
        m_resendTimer->start(LanExchange::resendPeriodMs);
    if (in.action == lanIntake::Handle)
        handleLanUdpPacket(in.packet, address, port, time);
}

void DtlsIntake::handleLanUdpPacket(const packetUdp &received, const QString &address, quint16 port,
                                    const QDateTime &time)
{
    // A packet of several datagrams comes compressed: what is answered at
    // once is inflated here, a request at its turn.
    packetUdp packet = received;
    // Narrower than isRequest below: logins and goodbyes are not queued, so they need their
    // payload now, while a queued request stays compressed until serveTurn().
    const bool request = packet.code != Enums::RC_KeepAlive && packet.code != Enums::RC_Resend
        && packet.code != Enums::RC_Login && packet.code != Enums::RC_ClientGoodbye;
    if (!request && packet.payload.isEmpty() && !packet.compressed.isEmpty())
        packet.payload = PayloadCodec::uncompress(packet.compressed, LanExchange::maxRequestPayloadSize);
    // A sender without a record can only log in; anything else from it is dropped without an
    // answer.
    VirtClient *client = m_clients.knownLanUdpClient(packet.clientId, address, port);
    if (!client) {
        if (packet.code == Enums::RC_Login)
            logins().loginLanDtls(packet, address, port);
        return;
    }
    const quint8 n = client->clientId;
    if (sessions().endsLanSession(n, packet.code))
        return;

    client->lastReceiveTime = time;
    exchangeState &state = m_clients.exchange(client);
    const bool isRequest = packet.code != Enums::RC_KeepAlive && packet.code != Enums::RC_Resend;
    QByteArray digest;
    if (isRequest) {
        // The digest is taken over the compressed bytes when there are some, so a large request
        // need not be inflated just to recognise a repeat. The number alone would not do: number 7
        // with another digest is a new request, since numbers come round again.
        digest = packet.compressed.isEmpty() ? LanExchange::requestDigest(packet) : LanExchange::wireDigest(packet);
        // The same request under the same number again: the client lost our
        // acknowledgement or the reply. It gets the reply again; running it
        // twice would add, change or send things twice.
        if (packet.packetNumber != 0 && packet.packetNumber == client->lastPacketNumber
            && state.hasLastRequest && state.lastRequestDigest == digest) {
            if (m_serving.verbose())
                m_serving.debug(QStringLiteral("repeated request %1 #%2 from #%3")
                                    .arg(packet.code)
                                    .arg(packet.packetNumber)
                                    .arg(n));
            // If the first run has not replied yet, no kept reply carries this number. The repeat
            // is then dropped, and the client gets the reply of the first run.
            if (!client->keptReply.compressed.isEmpty() && client->keptReply.packetNumber == packet.packetNumber) {
                outbox().sendLanDatagrams(client->keptReply, client->hostAddress, client->port, client->sendInterval);
                outbox().chargeDtlsReplies(n);
            }
            return;
        }
    }
    // Set only after the repeat check, which needs the number of the packet before this one.
    client->lastPacketNumber = packet.packetNumber;

    if (packet.code == Enums::RC_KeepAlive) {
        outbox().chargeDtlsReplies(n);
        // A client whose replies wait unread gets no echo piled on them.
        if (!dtls() || !outbox().repliesWait(dtls()->queuedBytes(client->hostAddress, client->port)))
            outbox().sendUdpLanClient(n, Enums::RC_KeepAlive, 0, packet.payload, 1);
        if (client->paramsChanged(client->sendInterval, client->pingTime))
            emit m_serving.ClientParamsChanged(m_host->projectName(), n, false, client->sendInterval, client->pingTime);
        return;
    }
    // Keep-alives have returned by now, so they move lastReceiveTime but not lastWorkTime.
    client->lastWorkTime = time;
    if (packet.code == Enums::RC_Resend) {
        // The payload names the chunks of the kept reply that the client lacks. Only those go out
        // again, and without a list or a kept reply there is nothing to send.
        const QList<quint16> indices = LanExchange::parseChunkList(Util::payloadText(packet.payload));
        if (indices.isEmpty() || client->keptReply.compressed.isEmpty())
            return;
        if (LanExchange::resendRequested(client) && client->paramsChanged(client->sendInterval, client->pingTime))
            emit m_serving.ClientParamsChanged(m_host->projectName(), n, false, client->sendInterval, client->pingTime);
        outbox().sendLanDatagrams(client->keptReply, client->hostAddress, client->port, client->sendInterval, indices);
        outbox().chargeDtlsReplies(n);
        return;
    }
    LanExchange::countRequest(client);
    state.hasLastRequest = true;
    state.lastRequestDigest = digest;
    // For RC_FromClient the code to be run is in subCode; other packets carry it in code itself.
    const quint8 code = packet.code == Enums::RC_FromClient ? packet.subCode : quint8(packet.code);
    // Served in turn with the other clients, one request at a time.
    QList<waitingRequest> &waiting = m_udpWaiting[n];
    if (waiting.size() >= ProjectServing::maxWaitingRequests) {
        // One line per client until its queue runs empty, when serveTurn() clears the mark;
        // otherwise each dropped request would write a line.
        if (!m_udpDropLogged.contains(n)) {
            m_udpDropLogged.insert(n);
            m_host->writeToLog(QStringLiteral("LAN client #%1 (%2) has %3 requests waiting; more are dropped")
                                   .arg(n).arg(DtlsServer::peerKey(QHostAddress(address), port))
                                   .arg(ProjectServing::maxWaitingRequests));
        }
        return;
    }
    // It waits in its compressed bytes, charged to its holder.
    waitingRequest entry{code, packet.packetNumber,
                         packet.compressed.isEmpty() ? PayloadCodec::compress(packet.payload) : packet.compressed,
                         ++m_lastWaitingItem};
    // The entry is charged before it is in the list. On refusal admitWaiting() has already undone
    // any charge, so only the client has to be told.
    if (!admitWaiting(n, entry)) {
        refuseWaiting(n, entry);
        return;
    }
    // The list is looked up again because admitWaiting() may have changed m_udpWaiting since the
    // reference above was taken.
    m_udpWaiting[n].append(entry);
    // Not served inside the read: the datagrams behind it in the socket, the
    // other clients' requests among them, are taken in before its turn.
    m_serving.turns()->post(ProjectServing::udpTurnKey(n), nullptr, false);
}

bool DtlsIntake::admitWaiting(quint8 clientId, const waitingRequest &entry)
{
    const PeerLedger::Holder holder = m_serving.turnHolder(ProjectServing::udpTurnKey(clientId));
    const qint64 bytes = entry.compressed.size();
    // A request that would take its holder past its own share is refused here, before anyone
    // else's request has to give way.
    if (!m_ledger.withinShare(PeerLedger::WaitingBytes, holder, bytes))
        return false;
    m_ledger.charge(PeerLedger::WaitingBytes, entry.item, holder, bytes);
    m_waitingOwner.insert(entry.item, clientId);
    // At the ceiling the holder of most gives way, its newest request first,
    // so that what stays of each client's requests keeps their order.
    while (m_ledger.overCeiling(PeerLedger::WaitingBytes)) {
        // Item numbers grow with each request, so the negated number ranks the newest lowest: of
        // 41 and 44, ranked -41 and -44, 44 goes first.
        const PeerLedger::Item victim =
            m_ledger.giveWay(PeerLedger::WaitingBytes, {}, [](PeerLedger::Item i) { return -qint64(i); });
        // If the new request is itself the one to go, or nothing can give way, it is refused and
        // its charge taken back.
        if (victim == entry.item || victim == 0) {
            releaseWaiting(entry.item);
            return false;
        }
        // The owner must be read before releaseWaiting(), which removes the entry. The owner's
        // list may end up empty; serveTurn() then finds nothing to run and forgets the turn.
        const quint8 owner = m_waitingOwner.value(victim);
        releaseWaiting(victim);
        QList<waitingRequest> &list = m_udpWaiting[owner];
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).item == victim) {
                refuseWaiting(owner, list.takeAt(i));
                break;
            }
        }
    }
    return true;
}

void DtlsIntake::releaseWaiting(PeerLedger::Item item)
{
    m_ledger.release(PeerLedger::WaitingBytes, item);
    m_waitingOwner.remove(item);
}

void DtlsIntake::refuseWaiting(quint8 clientId, const waitingRequest &entry)
{
    // The log gets at most one line a minute, but the client is told of each refusal.
    if (!m_waitingRefusalLogged.isValid() || m_waitingRefusalLogged.elapsed() >= 60000) {
        m_waitingRefusalLogged.start();
        m_host->writeToLog(QStringLiteral("requests waiting for their turn hold %1 bytes (%2 a holder at most); "
                                          "a request of %3 bytes from #%4 refused")
                               .arg(m_ledger.total(PeerLedger::WaitingBytes))
                               .arg(m_ledger.bound(PeerLedger::WaitingBytes).share)
                               .arg(entry.compressed.size())
                               .arg(clientId));
    }
    // The form of the time-limit notice, under the request's number.
    const QString text =
        Translator::translate(QStringLiteral("The project is busy with other requests, send it again later (code %1)"))
            .arg(entry.code);
    // Sent under the refused request's number, so the client can match the notice to what it
    // asked.
    outbox().send(clientId, false, entry.packetNumber, Enums::RC_Message,
                            Str::fmtPair().arg(Str::sepFields(), QStringLiteral("18"), text).toUtf8());
}

RequestTurns::Result DtlsIntake::serveTurn(quint8 clientId)
{
    const auto it = m_udpWaiting.find(clientId);
    VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    if (it == m_udpWaiting.end() || it->isEmpty() || !client) {
        forgetTurns(clientId);
        return RequestTurns::Idle;
    }
    if (m_host->isStopped())
        return RequestTurns::Blocked;
    // While replies to this client wait unread, its requests stay queued; running them would only
    // add to the pile.
    if (dtls() && outbox().repliesWait(dtls()->queuedBytes(client->hostAddress, client->port)))
        return RequestTurns::Blocked;
    // The request leaves the queue and the ledger before it runs. Running it may end the session
    // or change m_udpWaiting, so the iterator is not used after that.
    const waitingRequest request = it->takeFirst();
    releaseWaiting(request.item);
    const bool more = !it->isEmpty();
    if (!more) {
        m_udpWaiting.erase(it);
        m_udpDropLogged.remove(clientId);
    }
    bool ok = false;
    // The ok flag tells a payload that is really empty from one that fails to inflate; only the
    // second is dropped.
    const QByteArray payload =
        PayloadCodec::uncompress(request.compressed, LanExchange::maxRequestPayloadSize, &ok);
    if (!ok) {
        m_host->writeToLog(QStringLiteral("payload of packet %1 (code %2) from #%3 does not uncompress, dropped")
                               .arg(request.packetNumber).arg(request.code).arg(clientId));
    } else {
        m_host->processRequest(clientId, false, request.code, request.packetNumber, payload);
    }
    // Asked again after the run, as the request may have led to forgetTurns() for this client.
    return more && m_udpWaiting.contains(clientId) ? RequestTurns::More : RequestTurns::Idle;
}

void DtlsIntake::forgetTurns(quint8 clientId)
{
    // The item numbers are known only from the list, so the charges are released before the list
    // goes.
    for (const waitingRequest &entry : m_udpWaiting.value(clientId))
        releaseWaiting(entry.item);
    m_udpWaiting.remove(clientId);
    m_udpDropLogged.remove(clientId);
    m_serving.turns()->forget(ProjectServing::udpTurnKey(clientId));
}

void DtlsIntake::chargeRelayedChunks(quint8 clientId, qint64 bytes)
{
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    if (!client)
        return;
    chargeChunks(relayedChunkItem(clientId), m_serving.relayedHolder(clientId, client), bytes);
}

void DtlsIntake::chargeChunks(PeerLedger::Item item, const PeerLedger::Holder &holder, qint64 bytes)
{
    if (bytes <= 0) {
        m_ledger.release(PeerLedger::ChunkBytes, item);
        return;
    }
    m_ledger.setAmount(PeerLedger::ChunkBytes, item, holder, bytes);
    // Past its share the holder gives up its own packet idle longest, past
    // the ceiling the holder of most does; each round gives up one packet.
    for (int round = 0; round < 256; ++round) {
        PeerLedger::Item victim = 0;
        // Asking with 0 further bytes tests what is already charged, the amount set above
        // included.
        if (!m_ledger.withinShare(PeerLedger::ChunkBytes, holder, 0))
            victim = m_ledger.giveWay(PeerLedger::ChunkBytes, [&](PeerLedger::Item i) {
                return m_ledger.holderOf(PeerLedger::ChunkBytes, i) == holder;
            });
        else if (m_ledger.overCeiling(PeerLedger::ChunkBytes))
            victim = m_ledger.giveWay(PeerLedger::ChunkBytes);
        if (!victim)
            return;
        giveUpChunks(victim);
    }
}

void DtlsIntake::giveUpChunks(PeerLedger::Item item)
{
    // Read before the release, because the log line adds it back: with 900 bytes left and 100
    // given up it reports 1000.
    const qint64 bytes = m_ledger.amount(PeerLedger::ChunkBytes, item);
    m_ledger.release(PeerLedger::ChunkBytes, item);
    // Items of relayed clients lie above those of the LAN clients, so the item alone tells the
    // table and the number. Changing either numbering breaks this.
    const bool relayed = item > chunkItem(255);
    const quint8 clientId = quint8(relayed ? item - relayedChunkItem(0) : item - chunkItem(0));
    VirtClient *client = relayed ? m_clients.relayedClientByNumber(clientId) : m_clients.lanUdpClientByNumber(clientId);
    // The charge is already gone, so chargeChunks() gets on even when the client has left.
    if (!client)
        return;
    LanExchange::dropPacket(client, &m_clients.exchange(client));
    ++m_chunksGivenUp;
    // The count runs on between lines: after a first line, five packets given up within the minute
    // and one after it make the next line say 6.
    if (!m_chunksLoggedAt.isValid() || m_chunksLoggedAt.elapsed() >= 60000) {
        m_chunksLoggedAt.start();
        m_host->writeToLog(QStringLiteral("unfinished packets hold %1 bytes (%2 a holder at most): the packet of "
                                          "%3 #%4 (%5 bytes) given up, %6 in all since the last line")
                               .arg(m_ledger.total(PeerLedger::ChunkBytes) + bytes)
                               .arg(m_ledger.bound(PeerLedger::ChunkBytes).share)
                               .arg(relayed ? QStringLiteral("relayed client") : QStringLiteral("LAN client"))
                               .arg(clientId)
                               .arg(bytes)
                               .arg(m_chunksGivenUp));
        m_chunksGivenUp = 0;
    }
}

void DtlsIntake::resendTimeout()
{
    // Chunks that arrive during a stop are held unread. Asking for them now would use up re-send
    // rounds for data that may already be here.
    if (m_host->isStopped())
        return;
    const QDateTime time = m_serving.now();
    for (quint8 n : m_clients.lanUdpNumbers()) {
        VirtClient *client = m_clients.lanUdpClientByNumber(n);
        // A deadline still ahead means that the missing chunks may yet come by themselves.
        if (!client || client->resendDeadline >= time)
            continue;
        const QByteArray request = resendRequest(client, false);
        if (!request.isEmpty())
            outbox().sendLanDatagrams(packetUdp(Enums::RC_Resend, 0, Enums::RC_Resend, 0, request), client->hostAddress,
                                      client->port, client->sendInterval);
    }
    for (quint8 n : m_clients.relayedNumbers()) {
        VirtClient *client = m_clients.relayedClientByNumber(n);
        if (!client || client->resendDeadline >= time)
            continue;
        // Same steps as for LAN clients, but the request goes out by way of the relay, not to an
        // address of the client.
        const QByteArray request = resendRequest(client, true);
        if (!request.isEmpty())
            outbox().sendRelayDatagrams(packetUdp(Enums::RC_Resend, 0, Enums::RC_Resend, 0, request),
                                        client->sendInterval);
    }
}

// The payload of the next re-send request for a client's missing chunks;
// empty when none are missing or when the packet has been given up.
QByteArray DtlsIntake::resendRequest(VirtClient *client, bool relayed)
{
    const QList<quint16> missing = LanExchange::missingChunks(*client);
    if (missing.isEmpty())
        return QByteArray();
    exchangeState &state = m_clients.exchange(client);
    if (LanExchange::resendGivenUp(&state, missing.size())) {
        // Written before dropPacket(), as it reports the size of the chunk slots of the packet
        // being given up.
        m_host->writeToLog(QStringLiteral("packet from %1 #%2 given up: %3 of %4 chunks still missing after %5 re-send requests")
                               .arg(relayed ? QStringLiteral("relayed client") : QStringLiteral("LAN client"))
                               .arg(client->clientId)
                               .arg(missing.size())
                               .arg(client->chunkSlots.size())
                               .arg(LanExchange::maxResendRounds));
        LanExchange::dropPacket(client, &state);
        // Without this the client's holder would go on paying for a packet that is no longer kept.
        m_ledger.release(PeerLedger::ChunkBytes,
                         relayed ? relayedChunkItem(client->clientId) : chunkItem(client->clientId));
        return QByteArray();
    }
    // One request names at most maxResendIndices chunks; those beyond that are left for later
    // rounds.
    return LanExchange::chunkListText(missing.mid(0, LanExchange::maxResendIndices)).toUtf8();
}

void DtlsIntake::resumeReading()
{
    int dropped = 0;
    const QList<HeldDatagrams::Entry> held = m_heldDatagrams.take(&dropped);
    if (dropped > 0)
        m_host->writeToLog(QStringLiteral("%1 LAN datagrams dropped while reading was paused, more than %2 kept")
                               .arg(dropped)
                               .arg(held.size()));
    // Replayed in the order taken from the store, and stamped with the time of the replay, not of
    // their arrival. The stop is checked before each entry, since handling one may stop the
    // project again.
    for (const HeldDatagrams::Entry &entry : held) {
        if (m_host->isStopped())
            break;
        readLanDatagram(entry.data, entry.address, entry.port);
    }
}

