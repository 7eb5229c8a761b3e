/*
 * Decides what becomes of each datagram from a LAN peer: ignored, held until the other chunks
 * arrive, or handed on as a whole request. intake() compares packet numbers and gathers chunks in
 * the client's slots, with the running totals in exchangeState; the other methods work out resend
 * deadlines and missing chunks, pace the sending and make keys for comparing requests. Nothing is
 * sent and no timer is started here: the caller acts on the returned values.
 */
#include "LanExchange.h"

#include "PayloadCodec.h"
#include "ServerEnums.h"
#include "TcpServer.h"
#include "VirtClient.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

int magicByte(const QByteArray &magic, int i)
{
    // A missing byte reads as 0, so that a magic shorter than three bytes can still be logged.
    return i < magic.size() ? quint8(magic.at(i)) : 0;
}

} // namespace

bool LanExchange::isStale(quint8 number, quint8 last)
{
    // Numbers are one byte and wrap: after 200, 199 is stale, but after 255 a 3 is the next round
    // and not stale.
    return number < last && last != 255;
}

bool LanExchange::isNewer(quint8 number, quint8 last)
{
    // An equal number is neither newer nor stale: it repeats the last packet.
    return number > last || (number < last && last == 255);
}

lanIntake LanExchange::intake(const datagramRead &read, VirtClient *known, exchangeState *state,
                              const QDateTime &now)
{
    lanIntake out;
    // An unknown peer counts as a stray until it sends a login in a single chunk.
    out.stray = !known;
    const packetUdp &header = read.packet;
    switch (read.status) {
    case datagramRead::Ok:
        break;
    case datagramRead::BadMagic:
        out.debugLine = QStringLiteral("read dg not from %1 %2 %3")
                            .arg(magicByte(header.magic, 0))
                            .arg(magicByte(header.magic, 1))
                            .arg(magicByte(header.magic, 2));
        return out;
    case datagramRead::NegativeCode:
        out.debugLine = QStringLiteral("invalid rcode %1/%2").arg(header.code).arg(header.subCode);
        return out;
    case datagramRead::BadChunkHeader:
        out.debugLine = QStringLiteral("! packetNumber >= packetCount %1/%2")
                            .arg(quint16(read.index))
                            .arg(quint16(read.count));
        return out;
    case datagramRead::Truncated:
        out.debugLine = QStringLiteral("read dg truncated");
        return out;
    }

    const quint8 number = header.packetNumber;
    const qint8 code = header.code;

    // A packet of one chunk leaves the slots alone, so an acknowledgement that arrives amid a
    // larger packet does not disturb it.
    if (read.count == 1) {
        if (number != 0 && known) {
            if (isStale(number, known->lastPacketNumber))
                return out;
            if (number == known->lastPacketNumber && code == Enums::RC_Ack)
                return out;
            if (isNewer(number, known->lastPacketNumber) && code != Enums::RC_Resend) {
                known->keptReply.payload.clear();   // the client has moved on
                known->keptReply.compressed.clear();
            }
        }
        // Judged before anything is inflated: a peer not logged in may send
        // only its login, within a login's bound.
        if (!known && code != Enums::RC_Login)
            return out;
        out.stray = false;
        bool ok = false;
        const int limit = known ? maxRequestPayloadSize : TcpServer::maxLoginPayloadSize;
        const QByteArray payload = PayloadCodec::uncompress(read.chunk, limit, &ok);
        if (!ok) {
            // Not acknowledged: the client sends it again, and an empty
            // request is never handled in its place.
            out.logLine = QStringLiteral("payload of packet %1 (code %2) from #%3 does not uncompress, dropped")
                              .arg(number).arg(code).arg(header.clientId);
            return out;
        }
        out.acknowledge = code != Enums::RC_Ack && code != Enums::RC_KeepAlive && code != Enums::RC_Login;
        if (known)
            known->pingTime = read.control2;
        // Returns only after the ping time is taken, which is all an acknowledgement changes from
        // here on.
        if (code == Enums::RC_Ack)
            return out;
        out.packet = header;
        out.packet.payload = payload;
        out.packet.compressed = read.chunk;
        out.action = lanIntake::Handle;
        return out;
    }

    if (header.clientId == 0) {
        out.debugLine = QStringLiteral("p.Id==0, packetCount: %1").arg(read.count);
        return out;
    }
    // Only a known client may have chunks held for it; a login has to fit in one.
    if (!known || !state)
        return out;
    // Tested before the slots are made, because the count comes from the datagram and sets how
    // many there are.
    if (read.count > maxRequestChunks) {
        out.logLine = QStringLiteral("packet %1 (code %2) from #%3 claims %4 chunks, more than a request can take; dropped")
                          .arg(number).arg(code).arg(header.clientId).arg(read.count);
        return out;
    }
    if (number != 0) {
        if (isStale(number, known->lastPacketNumber))
            return out;
        if (number == known->lastPacketNumber && code == Enums::RC_Ack) {
            known->keptReply.payload.clear();
            known->keptReply.compressed.clear();
            return out;
        }
        if (isNewer(number, known->lastPacketNumber)) {
            known->keptReply.payload.clear();
            known->keptReply.compressed.clear();
        }
    }
    known->pingTime = read.control2;

    QVector<QByteArray> &chunks = known->chunkSlots;
    // The number held before this chunk: 0 marks the first one below, and resendDeadline() expects
    // this value, not the new one.
    int received = state->heldChunks;
    // Chunks continue the packet in progress only when they carry its number
    // and code: those of an abandoned packet never mix into a new one.
    const bool continuing = chunks.size() == read.count && received > 0
        && state->assemblingNumber == number && state->assemblingCode == code;
    if (!continuing) {
        if (!chunks.isEmpty())
            out.logLine = QStringLiteral("***rdc %1 != %2").arg(0).arg(chunks.size());
        chunks = QVector<QByteArray>(read.count);
        state->assemblingNumber = number;
        state->assemblingCode = code;
        state->resendMissing = -1;
        state->resendRounds = 0;
        state->heldChunks = 0;
        // The empty slots are charged at once, so that a packet claiming many chunks has its cost
        // counted before its data comes.
        state->heldBytes = qint64(read.count) * qint64(sizeof(QByteArray));
        received = 0;
    }
    QByteArray &slot = chunks[read.index];
    // A repeated chunk first gives back what its earlier copy counted, so heldChunks does not
    // reach the total while another is missing.
    if (!slot.isEmpty()) {
        --state->heldChunks;
        state->heldBytes -= slot.size() + chunkOverheadBytes;
    }
    slot = read.chunk;
    // An empty chunk is not counted, in line with missingChunks(), where an empty slot means a
    // missing chunk.
    if (!slot.isEmpty()) {
        ++state->heldChunks;
        state->heldBytes += slot.size() + chunkOverheadBytes;
    }

    if (received == 0)
        known->firstChunkTime = now;
    known->resendDeadline = resendDeadline(*known, received, read.count, now);
    out.startResendTimer = received == 0;

    if (state->heldChunks < read.count) {
        out.action = lanIntake::Pending;
        return out;
    }
    QByteArray joined;
    for (const QByteArray &chunk : qAsConst(chunks))
        joined += chunk;
    // Released before the check, so that a packet that does not inflate leaves nothing behind and
    // its repeat starts afresh.
    dropPacket(known, state);
    // Checked now, inflated where it is used: a request that waits for its
    // turn waits in the bytes that brought it.
    if (!PayloadCodec::inflates(joined, maxRequestPayloadSize)) {
        out.logLine = QStringLiteral("payload of packet %1 (code %2) from #%3 does not uncompress, dropped")
                          .arg(number).arg(code).arg(header.clientId);
        return out;
    }
    out.packet = header;
    // Only the compressed bytes are set, unlike for a single chunk: whoever handles the request
    // must inflate them first.
    out.packet.compressed = joined;
    out.action = lanIntake::Handle;
    return out;
}

void LanExchange::dropPacket(VirtClient *client, exchangeState *state)
{
    client->chunkSlots.clear();
    // No packet number equals -1, so the next chunk starts a new packet.
    state->assemblingNumber = -1;
    state->heldChunks = 0;
    state->heldBytes = 0;
}

QDateTime LanExchange::resendDeadline(const VirtClient &client, int received, int count,
                                      const QDateTime &now)
{
    const qint64 ping = client.pingTime;
    if (received == 0)
        return now.addMSecs(3 * ping);
    // Never below 0, as these are clock times and the clock may be set back between two chunks.
    const qint64 elapsed = qMax<qint64>(0, client.firstChunkTime.msecsTo(now));
    if (received == 1)
        return now.addMSecs(elapsed * count + 2 * ping);
    // With a ping of 20 ms, 10 chunks, 4 held and 22 ms elapsed: 22 / 4 is 5 in whole numbers, so
    // the deadline is 5 * 10 + 20 = 70 ms away. With 1 held and 5 ms elapsed, the case above gives
    // 5 * 10 + 40 = 90 ms.
    return now.addMSecs((elapsed / received) * count + ping);
}

QList<quint16> LanExchange::missingChunks(const VirtClient &client)
{
    QList<quint16> missing;
    for (int i = 0; i < client.chunkSlots.size(); ++i) {
        if (client.chunkSlots.at(i).isEmpty())
            missing.append(quint16(i));
    }
    return missing;
}

bool LanExchange::resendGivenUp(exchangeState *state, int missing)
{
    // Only rounds without progress count: when the number of missing chunks changes, the count
    // starts again.
    if (missing != state->resendMissing) {
        state->resendMissing = missing;
        state->resendRounds = 0;
    }
    // The first maxResendRounds calls with the same number return false; the next gives up and
    // resets the state.
    if (++state->resendRounds <= maxResendRounds)
        return false;
    state->resendMissing = -1;
    state->resendRounds = 0;
    return true;
}

QString LanExchange::chunkListText(const QList<quint16> &indices)
{
    QStringList parts;
    for (quint16 index : indices)
        parts << QString::number(index);
    return parts.join(QLatin1Char(','));
}

// Parts that are no number or exceed 65535 are skipped: "3,x,70000,5" gives 3 and 5.
QList<quint16> LanExchange::parseChunkList(const QString &text)
{
    QList<quint16> indices;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const quint16 index = part.toUShort(&ok);
        if (ok)
            indices.append(index);
    }
    return indices;
}

void LanExchange::countRequest(VirtClient *client)
{
    if (++client->packetCounter >= requestsPerHalving) {
        client->packetCounter = 0;
        // Halves down to 1 and stays there: 8, 4, 2, 1.
        if (client->sendInterval > 1)
            client->sendInterval /= 2;
    }
}

bool LanExchange::resendRequested(VirtClient *client)
{
    // The next halving then needs a full run of requests with no resend among them.
    client->packetCounter = 0;
    if (client->sendInterval < maxSendInterval) {
        client->sendInterval *= 2;
        return true;
    }
    return false;
}

namespace {

// Requests up to this size are told apart by their own bytes, which cost
// less to keep than a hash costs to make for every request.
constexpr int keptRequestBytes = 256;

QByteArray digestOf(const packetBase &packet, const QByteArray &bytes)
{
    // Both codes go into the key, so that equal bytes sent under different codes do not match.
    const char head[3] = {'r', char(packet.code), char(packet.subCode)};
    // 256 bytes give a key of 259, while 257 give one of 33: the mark and the 32 bytes of the
    // hash.
    if (bytes.size() <= keptRequestBytes) {
        QByteArray key;
        key.reserve(3 + bytes.size());
        key.append(head, 3).append(bytes);
        return key;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(head + 1, 2);
    hash.addData(bytes);
    // Marked apart from the kept bytes, whatever their length.
    return 'h' + hash.result();
}

} // namespace

// Uses the bytes as they came, so nothing needs inflating; the same content compressed differently
// gives another key.
QByteArray LanExchange::wireDigest(const packetBase &packet)
{
    return digestOf(packet, packet.compressed);
}

// Needs the payload filled in: a request joined from chunks leaves intake() without one, and its
// key would then hold the codes alone.
QByteArray LanExchange::requestDigest(const packetBase &packet)
{
    return digestOf(packet, packet.payload);
}
