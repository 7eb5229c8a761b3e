/*
 * Takes the packets of clients that reach the project through a relay and turns them into requests
 * for the host. A packet goes through two steps: takeDatagram() or takeFrame() judges, joins and
 * inflates it, and it is ready for dtlsPacket() or tcpPacket() only once that returns true. Those
 * two start logins, end sessions, answer repeated requests from the kept reply and pass the rest
 * to processRequest(). What links the steps lives in the VirtClient and its exchangeState: the
 * last packet number, the digest of the last request, the chunk slots and the kept reply.
 */
#include "RelayedClients.h"

#include "LanExchange.h"
#include "PayloadCodec.h"
#include "RelayHost.h"
#include "RelayWire.h"
#include "ServerEnums.h"
#include "Str.h"
#include "TcpServer.h"
#include "Util.h"
#include "VirtClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {

// A new login of a known client removes it, a goodbye lets it go; true when
// either ended the client.
bool endsRelayedClient(RelayHost *host, quint8 number, int subCode)
{
    // On true the record may be gone, so the caller must return without touching its client
    // pointer.
    if (subCode == Enums::RC_Login) {
        host->cleanMidClient(number, true, true);
        return true;
    }
    if (subCode == Enums::RC_ClientGoodbye) {
        host->cleanMidClient(number, true, false);
        return true;
    }
    return false;
}

void forgetKeptReply(VirtClient *client)
{
    client->keptReply.payload.clear();
    client->keptReply.compressed.clear();
}

} // namespace

RelayedClients::RelayedClients(RelayHost *host, RelayWire *wire, bool tcpMode, bool verbose, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_wire(wire)
    , m_tcpMode(tcpMode)
    , m_verbose(verbose)
{
}

void RelayedClients::verbose(const QString &text)
{
    if (m_verbose)
        emit debugLine(text);
}

// ---- What comes in ---------------------------------------------------------

bool RelayedClients::takeDatagram(datagramRead &dg, DtlsAssociation *association)
{
    packetUdp &packet = dg.packet;
    VirtClient *client = packet.clientId != 0 ? m_host->relayedClient(packet.clientId) : nullptr;
    const quint8 number = packet.packetNumber;

    if (dg.count == 1) {
        if (number != 0 && client && !takeNumber(client, packet, false))
            return false;
        if (packet.code == Enums::RC_Ack && packet.clientId == 0)
            return false;
        // Acknowledged on arrival, before the payload is looked at. An ack is not answered with
        // another, or the two ends would go on for ever.
        if (packet.code != 98 && packet.code != Enums::RC_Heartbeat && packet.code != Enums::RC_Ack
            && association)
            m_wire->acknowledge(association, number);
        if (!inflate(packet, dg.chunk)) {
            verbose(QStringLiteral("relay datagram: payload does not uncompress"));
            return false;
        }
        return true;
    }

    if (packet.clientId == 0) {
        verbose(QStringLiteral("p.Id==0, packetCount: %1").arg(dg.count));
        return false;
    }
    if (!client)
        return false;
    // The count comes from the datagram's header, and joinChunk() makes that many slots at the
    // first chunk, so it is bounded before.
    if (dg.count > LanExchange::maxRequestChunks) {
        verbose(QStringLiteral("relayed packet %1 from #%2 claims %3 chunks, more than a request can take; dropped")
                    .arg(number).arg(packet.clientId).arg(dg.count));
        return false;
    }
    // Before joinChunk(), since a late chunk of an old packet with another count would throw away
    // the slots of the newer one.
    if (number != 0 && !takeNumber(client, packet, true))
        return false;
    QByteArray joined;
    if (!joinChunk(client, dg, &joined))
        return false;
    if (!inflate(packet, joined)) {
        verbose(QStringLiteral("relay datagram: payload does not uncompress"));
        return false;
    }
    return true;
}

// With a last number of 20, an older packet 19 is dropped, an ack numbered 20 ends here, and
// packet 21 shows that the client has moved on, so the kept reply is cleared. Another packet
// numbered 20 passes, because it may be a repeat that repeatedRequest() must answer. The last
// number itself is not changed here; dtlsPacket() does that.
bool RelayedClients::takeNumber(VirtClient *client, const packetBase &packet, bool chunked)
{
    const quint8 number = packet.packetNumber;
    if (olderThanLast(client, packet))
        return false;
    if (number == client->lastPacketNumber && packet.code == Enums::RC_Ack) {
        if (chunked)
            forgetKeptReply(client);
        return false;
    }
    if (numberAhead(number, client->lastPacketNumber))
        forgetKeptReply(client);
    return true;
}

bool RelayedClients::joinChunk(VirtClient *client, datagramRead &dg, QByteArray *joined)
{
    const packetUdp &packet = dg.packet;
    // What the slots hold is counted as chunks come; a packet of another
    // count starts afresh.
    exchangeState &state = m_host->relayedExchange(client);
    if (client->chunkSlots.size() != dg.count) {
        LanExchange::dropPacket(client, &state);
        client->chunkSlots = QVector<QByteArray>(dg.count);
        state.heldBytes = qint64(dg.count) * qint64(sizeof(QByteArray));
    }
    QByteArray &slot = client->chunkSlots[dg.index];
    // A chunk that comes twice replaces the first one, whose share is taken off before the new one
    // is added: 500 bytes received twice count as 500, not 1000.
    if (!slot.isNull()) {
        --state.heldChunks;
        state.heldBytes -= slot.size() + LanExchange::chunkOverheadBytes;
    }
    slot = dg.chunk;
    if (!slot.isNull()) {
        ++state.heldChunks;
        state.heldBytes += slot.size() + LanExchange::chunkOverheadBytes;
    }
    if (dg.index == 0 || dg.index == 1) {
        // Milliseconds: with control1 200, 40 chunks and control2 100 this is 8000 / 1000 + 200 =
        // 208. Chunk 0 or 1 sets it, so the loss of one of them still leaves a deadline, and a
        // repeat of either moves it.
        const qint64 delay = (qint64(dg.control1) * dg.count) / 1000 + 2 * qint64(dg.control2);
        client->resendDeadline = m_host->relayedClientTime().addMSecs(delay);
        m_host->relayedChunksPending();
    }
    // Relayed chunks may be longer than a LAN client's, but a packet holds
    // no more than a LAN packet can.
    const qint64 held = state.heldBytes - qint64(dg.count) * qint64(sizeof(QByteArray))
        - qint64(state.heldChunks) * LanExchange::chunkOverheadBytes;
    // The bookkeeping has been taken off again, which leaves the pure chunk bytes: 3 slots with
    // two chunks of 1000 bytes in them give 2000, whatever the slots and the overhead add.
    if (held > qint64(LanExchange::maxRequestFrameLength)) {
        emit logLine(QStringLiteral("relayed packet %1 from #%2 holds %3 bytes, more than a request can take; dropped")
                           .arg(packet.packetNumber).arg(packet.clientId).arg(held));
        LanExchange::dropPacket(client, &state);
        m_host->relayedChunksHeld(packet.clientId, 0);
        return false;
    }
    m_host->relayedChunksHeld(packet.clientId, state.heldBytes);
    if (state.heldChunks < client->chunkSlots.size() || client->chunkSlots.isEmpty())
        return false;
    // Joined in slot order, so the order of arrival does not matter. The slots are dropped only
    // afterwards, and the host is told that nothing is held for this client any more.
    for (const QByteArray &chunk : qAsConst(client->chunkSlots))
        *joined += chunk;
    LanExchange::dropPacket(client, &state);
    m_host->relayedChunksHeld(packet.clientId, 0);
    return true;
}

bool RelayedClients::takeFrame(tcpFrameRead &frame, qint64 frameBytes)
{
    // A relayed login meets the caps of a LAN login before it is inflated.
    if (isClientLogin(frame.packet) && frameBytes > qint64(TcpServer::maxLoginFrameLength)) {
        emit logLine(QStringLiteral("relayed login of %1 bytes for #%2 refused, more than %3")
                           .arg(frameBytes).arg(frame.packet.clientId).arg(TcpServer::maxLoginFrameLength));
        return false;
    }
    if (!inflate(frame.packet, frame.compressed)) {
        verbose(QStringLiteral("tcpMidReadyRead: damaged frame dropped"));
        return false;
    }
    return true;
}

bool RelayedClients::olderThanLast(const VirtClient *client, const packetBase &packet)
{
    // A client that logs in again starts from packet 1 whatever it sent
    // before: its login ends the old session.
    if (isClientLogin(packet) || packet.packetNumber == 0)
        return false;
    if (!numberBehind(packet.packetNumber, client->lastPacketNumber))
        return false;
    emit logLine(QStringLiteral("relayed packet %1/%2 #%3 from #%4 dropped: older than its last #%5")
                     .arg(int(packet.code))
                     .arg(int(packet.subCode))
                     .arg(int(packet.packetNumber))
                     .arg(int(client->clientId))
                     .arg(int(client->lastPacketNumber)));
    return true;
}

// Numbers are one byte and wrap, so the distance is taken modulo 256. From last 3 back to number
// 250 it is (3 - 250) & 0xff = 9, behind if numberWindow is at least 9; from last 250 to number 3
// it is 247, which with a smaller window counts as ahead. A 0 on either side is never behind.
bool RelayedClients::numberBehind(quint8 number, quint8 last)
{
    if (number == 0 || last == 0)
        return false;
    const int distance = (int(last) - int(number)) & 0xff;
    return distance >= 1 && distance <= numberWindow;
}

bool RelayedClients::numberAhead(quint8 number, quint8 last)
{
    return number != last && !numberBehind(number, last);
}

bool RelayedClients::isClientLogin(const packetBase &packet)
{
    return packet.code == Enums::RC_FromClient && packet.subCode == Enums::RC_Login;
}

bool RelayedClients::inflate(packetBase &packet, const QByteArray &compressed)
{
    // Judged before any byte is inflated: a login within a LAN login's
    // bound, a logged-in client within a LAN request's, a client the project
    // does not know not at all (only its login may come before it is known).
    const bool ofClient = packet.code == Enums::RC_FromClient || packet.code == Enums::RC_Resend
        || packet.code == Enums::RC_ClientGoodbye;
    // Whatever the command about a client, sub-code 2 is read as a login.
    const bool login = isClientLogin(packet) || (ofClient && packet.subCode == Enums::RC_Login);
    if (ofClient && !login && (packet.clientId == 0 || !m_host->relayedClient(packet.clientId))) {
        ++m_unknownDropped;
        // The first drop is logged at once, as the timer is not valid yet; later ones are only
        // counted until unknownLineMs has passed. After 500 silent drops the next line therefore
        // says 501. A stream of such packets thus cannot flood the log.
        if (!m_unknownDroppedLog.isValid() || m_unknownDroppedLog.hasExpired(unknownLineMs)) {
            emit logLine(QStringLiteral("relayed packet %1/%2 of #%3 dropped unread: the client is not logged in "
                                        "(%4 such packets since the last line)")
                             .arg(int(packet.code)).arg(int(packet.subCode)).arg(int(packet.clientId))
                             .arg(m_unknownDropped));
            m_unknownDropped = 0;
            m_unknownDroppedLog.start();
        }
        return false;
    }
    bool ok = false;
    const int limit = login ? TcpServer::maxLoginPayloadSize : LanExchange::maxRequestPayloadSize;
    packet.payload = PayloadCodec::uncompress(compressed, limit, &ok);
    if (!ok && login)
        emit logLine(QStringLiteral("relayed login for #%1 refused: it does not inflate within %2 bytes")
                           .arg(packet.clientId).arg(limit));
    else if (!ok && ofClient)
        emit logLine(QStringLiteral("relayed packet %1/%2 #%3 from #%4 dropped: it does not inflate within %5 bytes")
                         .arg(int(packet.code)).arg(int(packet.subCode)).arg(int(packet.packetNumber))
                         .arg(int(packet.clientId)).arg(limit));
    return ok;
}

// ---- Sessions --------------------------------------------------------------

void RelayedClients::keepListed(const QByteArray &payload)
{
    // A payload of "3, 7,x,300" lists 3 and 7: x is no number and 300 is above 255. Clients not
    // listed are cleaned, so an empty payload ends all of them.
    QList<quint8> listed;
    const QStringList parts =
        Util::payloadText(payload).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const uint number = part.trimmed().toUInt(&ok);
        if (ok && number <= 255)
            listed << quint8(number);
    }
    const QList<quint8> known = m_host->relayedClientNumbers();
    for (quint8 number : known) {
        if (!listed.contains(number))
            m_host->cleanMidClient(number, false, false);
    }
}

void RelayedClients::dropAll()
{
    const QList<quint8> clients = m_host->relayedClientNumbers();
    for (quint8 number : clients)
        m_host->cleanMidClient(number, false, true);
}

void RelayedClients::reply(quint8 clientId, int code, quint8 packetNumber, const QByteArray &payload,
                           quint8 interval)
{
    const packetUdp packet = RelayWire::clientPacket(clientId, code, packetNumber, payload);
    // Kept for a repeat or a resend. Without a record for the number the reply still goes out, but
    // only this once.
    if (VirtClient *client = m_host->relayedClient(clientId))
        client->keptReply = packet;
    m_wire->sendKept(packet, interval);
}

// lastNumber must be the number from before this packet was recorded, or the comparison would
// match for every numbered packet. Number and digest must both agree: a different request under
// the same number, as after the counter wraps, is run as new. Number 0 is never taken for a
// repeat.
bool RelayedClients::repeatedRequest(VirtClient *client, const packetBase &packet, quint8 lastNumber)
{
    exchangeState &state = m_host->relayedExchange(client);
    const QByteArray digest = LanExchange::requestDigest(packet);
    if (packet.packetNumber == 0 || packet.packetNumber != lastNumber || !state.hasLastRequest
        || state.lastRequestDigest != digest) {
        state.hasLastRequest = true;
        state.lastRequestDigest = digest;
        return false;
    }
    // The relay passed the same request on again: the client lost the reply.
    // Running it twice would add or change things twice.
    verbose(QStringLiteral("repeated relayed request %1/%2 #%3 from #%4")
                .arg(int(packet.code))
                .arg(int(packet.subCode))
                .arg(int(packet.packetNumber))
                .arg(int(client->clientId)));
    const packetUdp &kept = client->keptReply;
    // Without a kept reply for this number nothing is sent, yet the request still counts as a
    // repeat and is not run again.
    if (kept.payload.isEmpty() || kept.packetNumber != packet.packetNumber)
        return true;
    m_wire->sendKept(kept, client->sendInterval);
    return true;
}

void RelayedClients::dtlsPacket(const packetBase &packet, const QString &senderIp, quint16 senderPort)
{
    const quint8 number = packet.clientId;
    VirtClient *client = number != 0 ? m_host->relayedClient(number) : nullptr;
    if (!client) {
        // The DTLS road needs the number in the header; tcpPacket() also lets a 0 through. login()
        // takes over the record and deletes it if the request holds no JSON object or an empty
        // one.
        if (packet.subCode == Enums::RC_Login && number != 0) {
            auto *record = new VirtClient(number, senderIp, senderPort);
            record->packetCounter = 1;
            login(packet, record);
        }
        return;
    }
    if (endsRelayedClient(m_host, number, packet.subCode))
        return;
    const QDateTime current = m_host->relayedClientTime();
    client->lastReceiveTime = current;
    m_host->relayedClientParamsChanged(client);
    // Saved before it is overwritten, since repeatedRequest() compares with the earlier number. A
    // keep-alive moves the number and the receive time, but not the work time.
    const quint8 lastNumber = client->lastPacketNumber;
    client->lastPacketNumber = packet.packetNumber;
    if (packet.subCode == Enums::RC_KeepAlive)
        return;
    if (packet.code == Enums::RC_FromClient && repeatedRequest(client, packet, lastNumber))
        return;
    client->lastWorkTime = current;
    if (packet.code == Enums::RC_Resend) {
        // The client names the chunks of the last reply that it misses, such as "0,4". Parts that
        // are not numbers up to 65535 are left out, and with none left nothing is sent.
        QList<quint16> indices;
        const QStringList parts =
            Util::payloadText(packet.payload).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            bool ok = false;
            const uint index = part.trimmed().toUInt(&ok);
            if (ok && index <= 0xffff)
                indices << quint16(index);
        }
        if (indices.isEmpty())
            return;
        client->packetCounter = 0;
        // A loss doubles the interval, at most from 31 to 62; 32 and above stay.
        if (client->sendInterval <= 31)
            client->sendInterval = quint8(client->sendInterval * 2);
        m_host->relayedClientParamsChanged(client);
        m_wire->sendPacket(client->keptReply, client->sendInterval, indices);
        return;
    }
    client->packetCounter = quint8(client->packetCounter + 1);
    // Once the counter reaches 20 the interval is halved, down to 1: 40, 20, 10, 5, 2, 1. A
    // resend, handled above, sets the counter back to 0.
    if (client->packetCounter > 19) {
        client->packetCounter = 0;
        if (client->sendInterval > 1)
            client->sendInterval = quint8(client->sendInterval / 2);
    }
    m_host->processRequest(number, true, packet.subCode, packet.packetNumber, packet.payload);
}

void RelayedClients::tcpPacket(const packetTcp &packet, QTcpSocket *socket)
{
    // The relay's header names the client; a login whose header leaves it 0
    // is named by its "CID" (the host reads it).
    const quint8 number = packet.clientId;
    VirtClient *client = number != 0 ? m_host->relayedClient(number) : nullptr;
    if (!client) {
        if (packet.subCode == Enums::RC_Login) {
            auto *record = new VirtClient(number, socket->peerAddress().toString(), socket->peerPort());
            login(packet, record);
        }
        return;
    }
    if (endsRelayedClient(m_host, number, packet.subCode))
        return;
    const int code = packet.code == Enums::RC_FromClient ? int(packet.subCode) : int(packet.code);
    // The relay may pass an older request on again after a newer one:
    // running it would undo what came after it.
    if (code != Enums::RC_KeepAlive && olderThanLast(client, packet))
        return;
    client->lastReceiveTime = m_host->relayedClientTime();
    m_wire->sendTcp(Enums::RC_ToClient, Enums::RC_Ack, number, 0, Str::ackFiller().toUtf8());
    // A keep-alive leaves the last number alone, so a repeat that follows one is still recognised.
    if (code != Enums::RC_KeepAlive) {
        const quint8 lastNumber = client->lastPacketNumber;
        client->lastPacketNumber = packet.packetNumber;
        if (repeatedRequest(client, packet, lastNumber))
            return;
        client->lastWorkTime = client->lastReceiveTime;
    }
    m_host->processRequest(number, true, code, packet.packetNumber, packet.payload);
}

void RelayedClients::login(const packetBase &packet, VirtClient *record)
{
    QJsonObject request = QJsonDocument::fromJson(packet.payload).object();
    // Also empty when the payload is no JSON object. The record belongs to nobody else yet, so it
    // is deleted here.
    if (request.isEmpty()) {
        delete record;
        return;
    }
    // Only this parsed copy, made for the verbose line, loses the password; the host below gets
    // the payload as it came.
    request.remove(Str::keyPassword());
    const QString shown =
        QString::fromLatin1(QJsonDocument(request).toJson(QJsonDocument::Compact).toBase64());
    if (m_tcpMode) {
        // A header without a number leaves it to the request's "CID".
        const int number = record->clientId != 0 ? int(record->clientId)
                                                 : request.value(QStringLiteral("CID")).toInt();
        verbose(QStringLiteral("tcpMidRR RC_Login %1 #%2").arg(shown).arg(number));
    } else {
        verbose(QStringLiteral("tcpMidRR RC_Login %1 %2").arg(shown, record->address));
    }
    m_host->relayedLogin(record, packet.payload, packet.packetNumber);
}
