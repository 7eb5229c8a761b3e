/*
 * Carries replies, notices and errors to clients over LAN DTLS, LAN TCP or the relay, choosing the
 * road by the host's mode and by whether the client is relayed. Reply bytes are charged to a
 * holder in one shared ledger, where DTLS, relayed and TCP items lie side by side. After a large
 * reply is queued, makeRoomForReplies closes other sessions, or the relayed client's own, while
 * the holder's share or the common ceiling is exceeded. It acts only on what the ledger already
 * holds, so queueing and charging have to come before it. The client record keeps its latest reply
 * for sending again, and notices and keep-alives must not replace that copy.
 */
#include "ServingOutbox.h"

#include "ClientTable.h"
#include "DtlsAssociation.h"
#include "DtlsServer.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "RelayFrameQueue.h"
#include "ServingHost.h"
#include "ServingSessions.h"
#include "Str.h"
#include "TcpClient.h"
#include "VirtClient.h"
#include "packetTcp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>

namespace {

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

ServingOutbox::ServingOutbox(ProjectServing &serving)
    : ServingPart(serving)
{
}

packetUdp ServingOutbox::udpAck(quint8 subCode, quint8 packetNumber, quint8 clientId)
{
    // Compressed on the first call only; later acks share these bytes, so this literal and the
    // payload below must stay the same.
    static const QByteArray compressed = PayloadCodec::compress(QByteArrayLiteral("110"));
    packetUdp ack(Enums::RC_Ack, subCode, packetNumber, clientId, QByteArrayLiteral("110"));
    ack.compressed = compressed;
    return ack;
}

// Built once and returned by reference, so the reference stays valid between calls and the frame
// cannot carry anything that differs per client.
const QByteArray &ServingOutbox::tcpAckFrame()
{
    static const QByteArray frame = packetTcp(Enums::RC_Ack, 0, Str::ackFiller().toUtf8()).toFrame();
    return frame;
}

// An unknown client number drops the data silently on each road. A caller that sends the same data
// to many clients can pass the compressed form; on the UDP roads an empty one means it is made
// here for each client.
void ServingOutbox::send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &data,
                         const QByteArray &compressed)
{
    // Tested before the roads part, so notices are held back alike in TCP and UDP mode; LAN
    // clients get theirs regardless of lag.
    if (isInet && code == Enums::RC_Notify && !relayedNoticeWanted(clientId))
        return;
    if (!m_host->isTcpMode()) {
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
        VirtClient *client = m_clients.relayedClientByNumber(clientId);
        if (client && m_relaySocket) {
            packetTcp packet(Enums::RC_ToClient, quint8(code), clientPN, clientId, data);
            packet.compressed = compressed;
            // Kept for a copy of the request that the relay passes on again.
            if (code != Enums::RC_KeepAlive && code != Enums::RC_Notify) {
                // Filled in before toFrame, so the frame and the kept reply share one compression.
                // The kept copy is a packetUdp even though the reply itself leaves as a TCP frame.
                if (packet.compressed.isEmpty())
                    packet.compressed = PayloadCodec::compress(data);
                client->keptReply = packetUdp(Enums::RC_ToClient, quint8(code), clientPN, clientId, data);
                client->keptReply.compressed = packet.compressed;
            }
            writeRelayFrame(clientId, packet.toFrame());
        }
    } else if (TcpClient *connection = m_clients.lanTcpClientByNumber(clientId)) {
        packetTcp packet(qint8(code), clientPN, data);
        packet.compressed = compressed;
        writeFrame(connection, packet.toFrame());
    }
}

void ServingOutbox::sendUdpLanClient(quint8 clientId, qint8 code, quint8 packetNumber,
                                     const QByteArray &payload, quint8 interval, const QByteArray &compressed)
{
    VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    if (!client)
        return;
    packetUdp packet(code, 0, packetNumber, clientId, payload);
    // Compressed once: a re-send of the kept reply reuses it.
    packet.compressed = compressed.isEmpty() ? PayloadCodec::compress(payload) : compressed;
    const bool kept = code != Enums::RC_KeepAlive && code != Enums::RC_Notify;
    if (kept) {
        // A re-send needs only the compressed form: the inflated payload goes.
        client->keptReply = packet;
        client->keptReply.payload.clear();
    }
    // Queued before the charge below, which reads the queue's size and would otherwise miss this
    // packet.
    sendLanDatagrams(packet, client->hostAddress, client->port, interval);
    chargeDtlsReplies(client->clientId);
    // Only a kept reply longer than one piece can cost others their session; small replies and
    // notices are charged but close nobody.
    if (kept && packet.compressed.size() > TcpClient::replyPieceBytes)
        makeRoomForReplies(dtlsReplyItem(clientId));
}

// Sets the client's charge to its kept compressed reply plus what DTLS still has queued for it.
// With 3000 kept and 5000 queued the charge is 8000; if it was 6000, m_dtlsRepliesCharged grows by
// 2000. That sum must follow each change here, since queuedReplyBytes subtracts it. A client that
// is gone, or no DTLS server, gives 0 and releases the item.
void ServingOutbox::chargeDtlsReplies(quint8 clientId)
{
    const PeerLedger::Item item = dtlsReplyItem(clientId);
    const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
    const qint64 amount = client && dtls()
        ? client->keptReply.compressed.size() + dtls()->queuedBytes(client->hostAddress, client->port)
        : 0;
    // Read before release or setAmount changes it: the running sum needs the old amount.
    const qint64 before = m_ledger.amount(PeerLedger::ReplyBytes, item);
    if (amount <= 0) {
        if (m_ledger.holds(PeerLedger::ReplyBytes, item)) {
            m_dtlsRepliesCharged -= before;
            m_ledger.release(PeerLedger::ReplyBytes, item);
        }
        return;
    }
    // Unchanged, it has not moved: its idle time keeps running.
    const PeerLedger::Holder holder = m_serving.turnHolder(ProjectServing::udpTurnKey(clientId));
    if (amount == before && m_ledger.holderOf(PeerLedger::ReplyBytes, item) == holder)
        return;
    m_ledger.setAmount(PeerLedger::ReplyBytes, item, holder, amount);
    m_dtlsRepliesCharged += amount - before;
}

// Drops both the kept reply and the queue, then charges again from what is left. Safe to call for
// a number no longer in the table: the charge is then just released.
void ServingOutbox::dropDtlsReplies(quint8 clientId)
{
    if (VirtClient *client = m_clients.lanUdpClientByNumber(clientId)) {
        client->keptReply.payload.clear();
        client->keptReply.compressed.clear();
        if (dtls())
            dtls()->dropQueued(client->hostAddress, client->port);
    }
    chargeDtlsReplies(clientId);
}

// For RC_ToClient the real reply code travels in subCode, which is why the kept-reply test looks
// there. Other codes are neither kept nor do they make room.
void ServingOutbox::sendUdpMidClient(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                                     const QByteArray &payload, quint8 interval, const QByteArray &compressed)
{
    if (!m_relayAssociation)
        return;
    packetUdp packet(code, subCode, packetNumber, clientId, payload);
    packet.compressed = compressed.isEmpty() ? PayloadCodec::compress(payload) : compressed;
    // A notice or keep-alive must not take the place of the reply that a
    // request passed on again gets.
    if (code == Enums::RC_ToClient && subCode != quint8(Enums::RC_Notify) && subCode != quint8(Enums::RC_KeepAlive)) {
        if (VirtClient *client = m_clients.relayedClientByNumber(clientId))
            client->keptReply = packet;
    }
    m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip);
    if (code == Enums::RC_ToClient && packet.compressed.size() > RelayFrameQueue::pieceBytes)
        makeRoomForReplies(relayedReplyItem(clientId));
}

void ServingOutbox::sendLanDatagrams(const packetUdp &packet, const QString &address, quint16 port,
                                     quint8 interval, const QList<quint16> &indices)
{
    if (dtls())
        dtls()->send(packet, QHostAddress(address), port, interval, indices);
}

void ServingOutbox::sendLanDatagrams(const packetUdp &packet, const QHostAddress &address, quint16 port,
                                     quint8 interval, const QList<quint16> &indices)
{
    if (dtls())
        dtls()->send(packet, address, port, interval, indices);
}

void ServingOutbox::sendRelayDatagrams(const packetUdp &packet, quint8 interval, const QList<quint16> &indices)
{
    if (m_relayAssociation)
        m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip, indices);
}

// Takes the address itself, so a peer without a table entry can be answered. The error is neither
// kept nor charged. As an unsigned byte the code wraps: -100 goes out as subcode 156.
void ServingOutbox::sendErrorLanUdp(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload,
                                    const QString &address, quint16 port)
{
    m_serving.debug(QStringLiteral("sendError %1 to #%2").arg(code).arg(clientId));
    sendLanDatagrams(packetUdp(code, quint8(code), packetNumber, clientId, payload), address, port, 1);
}

void ServingOutbox::sendErrorLanTcp(TcpClient *connection, qint8 code, bool clean, const QByteArray &payload)
{
    m_serving.debug(
        QStringLiteral("sendError %1 to %2, clean: %3").arg(code).arg(connection->peerKey()).arg(clean ? 1 : 0));
    // Written while the session still stands; the clean-up comes after it. Making room spares the
    // connection being written to, so it can still be used below.
    writeFrame(connection, packetTcp(code, 0, payload).toFrame());
    if (clean)
        sessions().cleanLANClient(connection->clientId, false, true);
}

// The error is wrapped as RC_ToClient with its code as an unsigned byte, so -3 becomes 253. In UDP
// mode it also becomes the client's kept reply, so a repeated request gets the same error.
void ServingOutbox::sendErrorRelayed(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload)
{
    if (!m_host->isTcpMode())
        sendUdpMidClient(Enums::RC_ToClient, quint8(code), packetNumber, clientId, payload, 1);
    else
        sendRelayTcp(Enums::RC_ToClient, quint8(code), clientId, payload);
}

void ServingOutbox::sendRelayTcp(qint8 code, quint8 subCode, quint8 clientId, const QByteArray &payload,
                                 const QByteArray &compressed)
{
    if (!m_relaySocket)
        return;
    packetTcp packet(code, subCode, 0, clientId, payload);
    packet.compressed = compressed;
    if (code != Enums::RC_Heartbeat)
        m_serving.debug(QStringLiteral("sendTcpSocket %1/%2").arg(code).arg(subCode));
    writeRelayFrame(clientId, packet.toFrame());
}

void ServingOutbox::writeRelayFrame(quint8 clientId, const QByteArray &frame)
{
    RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket);
    if (!queue)
        return;
    queue->push(frame, clientId);
    // Frames under number 0 belong to no client, so there is no item to make room for.
    if (clientId != 0 && frame.size() > RelayFrameQueue::pieceBytes)
        makeRoomForReplies(relayedReplyItem(clientId));
}

// Takes the client's whole waiting amount, not a change to it; zero or less releases the item.
void ServingOutbox::chargeRelayedReplies(quint8 clientId, qint64 bytes)
{
    const PeerLedger::Item item = relayedReplyItem(clientId);
    if (bytes <= 0) {
        m_ledger.release(PeerLedger::ReplyBytes, item);
        return;
    }
    // Charged to the client's login; what still waits for a session that
    // has ended stays with the holder it had.
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    const PeerLedger::Holder holder = !client && m_ledger.holds(PeerLedger::ReplyBytes, item)
        ? m_ledger.holderOf(PeerLedger::ReplyBytes, item)
        : m_serving.relayedHolder(clientId, client);
    const qint64 before = m_ledger.amount(PeerLedger::ReplyBytes, item);
    m_ledger.setAmount(PeerLedger::ReplyBytes, item, holder, bytes);
    // Grown past a bound on a road that does not make room itself (a reply
    // sent again): room is made once the sender is done, not inside it.
    if (bytes > before && !m_relayRoomPosted && !repliesWithinBounds(holder)) {
        m_relayRoomPosted = true;
        QMetaObject::invokeMethod(&m_serving, [this, item] {
            m_relayRoomPosted = false;
            makeRoomForReplies(item);
        }, Qt::QueuedConnection);
    }
}

void ServingOutbox::writeFrame(TcpClient *connection, const QByteArray &frame)
{
    connection->queueReply(frame);
    if (frame.size() > TcpClient::replyPieceBytes)
        makeRoomForReplies(connection);
}

void ServingOutbox::makeRoomForReplies(TcpClient *connection)
{
    // A TCP connection's item is its pointer value, while DTLS and relayed items are built from
    // client numbers; the loop below tells them apart by that.
    makeRoomForReplies(PeerLedger::Item(quintptr(connection)));
}

// Closes sessions one by one until the holder of own is within its share and the total within the
// ceiling, or nothing more can give way. Closing runs clean-up in other objects, so callers must
// expect other clients to be gone on return.
void ServingOutbox::makeRoomForReplies(PeerLedger::Item own)
{
    PeerLedger &ledger = m_ledger;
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
    // The update above may have released own or moved it to another holder, so both are read
    // again. The holder is a copy because entries are released during the loop.
    if (!ledger.holds(PeerLedger::ReplyBytes, own))
        return;
    const PeerLedger::Holder holder = ledger.holderOf(PeerLedger::ReplyBytes, own);
    const PeerLedger::Bound &bound = ledger.bound(PeerLedger::ReplyBytes);
    // Each round closes one session; there are at most 254.
    for (int round = 0; round < 256; ++round) {
        // A share of 0 or less means no limit. Exactly at the bound is still within it: with a
        // share of 1000, 1000 bytes pass and 1001 do not.
        const bool overShare = bound.share > 0 && ledger.held(PeerLedger::ReplyBytes, holder) > bound.share;
        const bool overCeiling = ledger.overCeiling(PeerLedger::ReplyBytes);
        if (!overShare && !overCeiling)
            return;
        // Tells whether an item may be closed now; with ownHolder set, only items of the same
        // holder qualify.
        const auto closable = [&](PeerLedger::Item i, bool ownHolder) {
            if (ownHolder && ledger.holderOf(PeerLedger::ReplyBytes, i) != holder)
                return false;
            // The relay is read for all its clients: a relayed client's
            // requests never wait, so its own replies may give way too.
            if (isRelayedReplyItem(i)) {
                const quint8 n = quint8(i - relayedReplyItem(0));
                // Only bytes that can still be dropped count. A client dropped in an earlier round
                // may stay charged for a begun frame, and choosing it again would free nothing.
                if (const RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket))
                    return queue->droppableBytes(n) > 0;
                return m_relayAssociation && m_relayAssociation->queuedBytes(n) > 0;
            }
            // The caller is still sending on this session and goes on using it, so it is left out
            // even when it is the largest.
            if (i == own)
                return false;
            if (isDtlsReplyItem(i))
                return m_clients.lanUdpClientByNumber(quint8(i - 1)) != nullptr;
            // The connection must be in the table, as the pointer is dereferenced below and its
            // number handed to the clean-up.
            return m_clients.lanTcpNumber(reinterpret_cast<const TcpClient *>(quintptr(i))) >= 0;
        };
        // Past its share the holder gives way within itself first.
        PeerLedger::Item item = 0;
        if (overShare)
            item = ledger.giveWay(PeerLedger::ReplyBytes, [&](PeerLedger::Item i) { return closable(i, true); });
        // Reached when the holder has nothing of its own to give or is within its share; now any
        // holder's item may go. An item of 0 means none was found.
        if (!item && overCeiling)
            item = ledger.giveWay(PeerLedger::ReplyBytes, [&](PeerLedger::Item i) { return closable(i, false); });
        if (!item)
            return;
        if (isRelayedReplyItem(item)) {
            const quint8 n = quint8(item - relayedReplyItem(0));
            m_host->writeToLog(QStringLiteral("%1 bytes of replies to relayed client #%2 waited unread for %3 s "
                                              "while others needed the room; session closed")
                                   .arg(ledger.amount(PeerLedger::ReplyBytes, item))
                                   .arg(n)
                                   .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
            // What is left (a frame begun) stays charged until it has gone.
            if (RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket))
                queue->dropClient(n);
            else if (m_relayAssociation)
                m_relayAssociation->dropClient(n);
            sessions().cleanMidClient(n, true, true);
            continue;
        }
        if (isDtlsReplyItem(item)) {
            // DTLS items are the client number plus one, which keeps client 0 apart from the 0
            // that means no item: item 6 is client 5.
            const quint8 n = quint8(item - 1);
            const VirtClient *client = m_clients.lanUdpClientByNumber(n);
            m_host->writeToLog(QStringLiteral("%1 bytes of replies to %2 waited unread for %3 s while others "
                                              "needed the room; session closed")
                                   .arg(ledger.amount(PeerLedger::ReplyBytes, item))
                                   .arg(DtlsServer::peerKey(client->hostAddress, client->port))
                                   .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
            // Must precede the clean-up, because it finds the queue through the client's table
            // entry.
            dropDtlsReplies(n);
            sessions().cleanLANClient(n, false, true);
            continue;
        }
        auto *victim = reinterpret_cast<TcpClient *>(quintptr(item));
        // Logged before dropReplies, while the amount that waited can still be read.
        m_host->writeToLog(QStringLiteral("%1 bytes of replies to %2 waited unread for %3 s while others needed "
                                          "the room; connection closed")
                               .arg(victim->queuedReplyBytes()).arg(victim->peerKey())
                               .arg(ledger.idleMs(PeerLedger::ReplyBytes, item) / 1000));
        victim->dropReplies();
        sessions().cleanLANClient(quint8(m_clients.lanTcpNumber(victim)), false, true);
    }
}

bool ServingOutbox::repliesWithinBounds(const PeerLedger::Holder &holder) const
{
    const PeerLedger::Bound &bound = m_ledger.bound(PeerLedger::ReplyBytes);
    return (bound.share <= 0 || m_ledger.held(PeerLedger::ReplyBytes, holder) <= bound.share)
        && !m_ledger.overCeiling(PeerLedger::ReplyBytes);
}

// The relay lane is shared, so lag is judged on the whole queue, not per client: in bytes in TCP
// mode, in datagrams otherwise.
bool ServingOutbox::relayLaneLags() const
{
    if (m_host->isTcpMode()) {
        const RelayFrameQueue *queue = RelayFrameQueue::of(m_relaySocket);
        return queue && queue->queuedBytes() > ProjectServing::relayLagBytes;
    }
    return m_relayAssociation && m_relayAssociation->queuedDatagrams() > ProjectServing::relayLagDatagrams;
}

// Not a plain query: each notice refused for lag is counted and may be logged, so call it once per
// notice. Notices refused for an unknown or silent client are not counted.
bool ServingOutbox::relayedNoticeWanted(quint8 clientId)
{
    const VirtClient *client = m_clients.relayedClientByNumber(clientId);
    if (!client)
        return false;
    // Most likely vanished without a goodbye: the idle clean-up drops it.
    if (client->lastReceiveTime.secsTo(m_serving.now()) > ProjectServing::silenceLimitSecs)
        return false;
    if (!relayLaneLags())
        return true;
    ++m_noticesLeftOut;
    // The first omission is logged at once, later ones are gathered for at least a minute. If 40
    // follow within that minute and another comes after it, the next line reports 41.
    if (!m_noticesLoggedAt.isValid() || m_noticesLoggedAt.elapsed() >= 60000) {
        m_host->writeToLog(QStringLiteral("%1 change notices to relayed clients left out: the relay lane lags")
                               .arg(m_noticesLeftOut));
        m_noticesLeftOut = 0;
        m_noticesLoggedAt.start();
    }
    return false;
}

// DTLS charges also hold kept replies and may be out of date, so they are taken out of the
// ledger's total and the live queue is added instead. With a total of 900, 300 of it DTLS, and 100
// really queued, the result is 700.
qint64 ServingOutbox::queuedReplyBytes() const
{
    return (dtls() ? dtls()->queuedBytes() : 0) + m_ledger.total(PeerLedger::ReplyBytes)
        - m_dtlsRepliesCharged;
}

// A client with nothing queued does not wait, however full the project is, so others' unread
// replies cannot hold it up. Otherwise either limit, its own or the project's, is enough.
bool ServingOutbox::repliesWait(qint64 clientQueued) const
{
    if (clientQueued <= 0)
        return false;
    return clientQueued > ProjectServing::clientReplyQueueBytes
        || queuedReplyBytes() > ProjectServing::projectReplyQueueBytes;
}

// Sent only over the relay association; without one, nothing happens. The count and the numbers go
// as text: relayed clients 3 and 7 give "3,7", and none gives an empty string.
void ServingOutbox::sendClientList()
{
    if (!m_relayAssociation)
        return;
    QStringList relayed;
    for (quint8 n : m_clients.relayedNumbers())
        relayed << QString::number(n);
    const QJsonObject list{{QStringLiteral("N"), m_host->projectName()},
                           {QStringLiteral("CL"), QString::number(m_clients.lanCount())},
                           {QStringLiteral("CI"), relayed.join(QLatin1Char(','))}};
    m_relayAssociation->sendPacket(packetUdp(Enums::RC_ManagerClients, 0, 0, 0, compactJson(list)), 1,
                                   m_relayRoundTrip);
}

