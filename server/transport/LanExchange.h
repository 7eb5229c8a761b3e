#pragma once

#include "fileServerFrame.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class VirtClient;

// What the exchange remembers of a datagram client beyond its record: which
// packet the chunk slots belong to, and the last request handled, so that a
// request repeated by a client that lost our acknowledgement is recognised.
struct exchangeState {
    int assemblingNumber = -1;    // packet number of the chunks in the slots, -1 for none
    qint8 assemblingCode = 0;
    bool hasLastRequest = false;
    QByteArray lastRequestDigest;
    // Re-send requests sent for the packet in the slots since its count of
    // missing chunks last changed.
    int resendMissing = -1;
    int resendRounds = 0;
    // What the slots hold: counted as chunks come, never by walking them.
    int heldChunks = 0;
    qint64 heldBytes = 0;
};

// The outcome of one datagram.
struct lanIntake {
    enum Action {
        Drop,      // nothing more to do
        Pending,   // a chunk of a packet that is not complete yet
        Handle     // packet holds a whole packet: its payload as it came (compressed)
                   // and, for a packet of one datagram, inflated
    };
    Action action = Drop;
    bool acknowledge = false;       // answer 110 before the packet is handled
    bool startResendTimer = false;  // the first chunk of a multi-chunk packet
    packetUdp packet;
    QString debugLine;              // verbose text-log line
    QString logLine;                // text-log line written in every mode
    // Dropped unread: from a peer not logged in, and not its login (the
    // only packet such a peer may send). The caller charges it to the address.
    bool stray = false;
};

// The datagram rules of the LAN exchange, kept apart from sockets and tables:
// checks, duplicates, reassembly and its deadlines, and the adaptive pacing.
// Each function reads and updates only the client record handed to it.
class LanExchange
{
public:
    // known: the registered client the datagram comes from, or null.
    static lanIntake intake(const datagramRead &read, VirtClient *known, exchangeState *state,
                            const QDateTime &now);

    // Packet numbers of a client run 1..255 and may wrap; after 255 a lower
    // number is the next packet, not a stale one.
    static bool isStale(quint8 number, quint8 last);
    static bool isNewer(quint8 number, quint8 last);

    // The re-send deadline after a chunk, `received` being the chunks held
    // before it arrived.
    static QDateTime resendDeadline(const VirtClient &client, int received, int count,
                                    const QDateTime &now);
    static QList<quint16> missingChunks(const VirtClient &client);
    static QString chunkListText(const QList<quint16> &indices);
    // "3,5" -> 3, 5; empty and unreadable parts are skipped.
    static QList<quint16> parseChunkList(const QString &text);

    // One more request answered: every 20th halves the pause (down to 1).
    static void countRequest(VirtClient *client);
    // A re-send request: the counter starts again and the pause doubles
    // while below 32. True when the pause changed.
    static bool resendRequested(VirtClient *client);

    // Fingerprint of a request, for recognising a repeat.
    static QByteArray requestDigest(const packetBase &packet);
    // The same over the payload as it came (a repeat comes in the same bytes).
    static QByteArray wireDigest(const packetBase &packet);

    // True when the re-send requests for the packet in the slots made no
    // progress for too long: the caller drops the packet. Counts one request.
    static bool resendGivenUp(exchangeState *state, int missing);
    // The packet in the slots is dropped (the client may send it again).
    static void dropPacket(VirtClient *client, exchangeState *state);
    // What one held chunk costs beyond its bytes, in the slots' count.
    static constexpr int chunkOverheadBytes = 64;

    static constexpr int resendPeriodMs = 50;
    // The most chunks a request can take: the largest upload, in Base64
    // inside the compressed payload, at the longest chunk a client sends.
    static constexpr int maxRequestChunks =
        int(fileServerFrame::maxJsonSize / packetUdp::maxLanChunkLength) + 1024;
    // The same packet limit on TCP: the longest frame of a logged-in client
    // (LAN or through the relay), its header and that many chunks' bytes.
    static constexpr quint32 maxRequestFrameLength =
        packetTcp::minFrameLength + quint32(maxRequestChunks) * quint32(packetUdp::maxLanChunkLength);
    // What a request's payload may inflate to after login: the largest
    // upload in Base64 inside its JSON, with room to spare. More is dropped.
    static constexpr int maxRequestPayloadSize = int(fileServerFrame::maxJsonSize) + 2 * 1024 * 1024;
    // Re-send requests for one packet without a chunk arriving, and the
    // indices one request lists (the next request asks for the rest).
    static constexpr int maxResendRounds = 20;
    static constexpr int maxResendIndices = 200;
    static constexpr quint8 maxSendInterval = 32;
    static constexpr int requestsPerHalving = 20;
};
