#pragma once

#include "packetTcp.h"
#include "packetUdp.h"

#include <QElapsedTimer>
#include <QObject>

class DtlsAssociation;
class QTcpSocket;
class RelayHost;
class RelayWire;
class VirtClient;

// The internet clients the docked relay passes on: their packet numbers, the
// chunks of their packets, what they may send before they are logged in and
// how far it may inflate, their logins, repeats and re-sends, and the replies
// kept for them. Their records live in the host's table.
class RelayedClients : public QObject
{
    Q_OBJECT
public:
    RelayedClients(RelayHost *host, RelayWire *wire, bool tcpMode, bool verbose, QObject *parent = nullptr);

    // A datagram of the relay, read: true when it holds a whole packet,
    // inflated, to be handled (acknowledged to the relay as it came).
    bool takeDatagram(datagramRead &dg, DtlsAssociation *association);
    // A frame of the relay: true when its packet is inflated within bounds.
    bool takeFrame(tcpFrameRead &frame, qint64 frameBytes);

    // A request, keep-alive, goodbye or re-send of a relayed client.
    void dtlsPacket(const packetBase &packet, const QString &senderIp, quint16 senderPort);
    void tcpPacket(const packetTcp &packet, QTcpSocket *socket);
    // A reply to a client; it becomes the client's kept reply.
    void reply(quint8 clientId, int code, quint8 packetNumber, const QByteArray &payload, quint8 interval);
    // The relay's list of its clients: the others go.
    void keepListed(const QByteArray &payload);
    // The link is lost: its clients go, without a word to the relay.
    void dropAll();

signals:
    void debugLine(const QString &text);
    void logLine(const QString &text);

private:
    void verbose(const QString &text);

    // A client's login on the relay road meets the caps of a LAN login.
    static bool isClientLogin(const packetBase &packet);
    // Packet numbers compare modulo 256, as sequence numbers do: a number
    // lies behind the last one when it is 1 to numberWindow steps before it,
    // so a count may wrap anywhere (a lost 255, a wrap after 250). 0 is no
    // number: nothing lies behind it.
    static constexpr int numberWindow = 127;
    static bool numberBehind(quint8 number, quint8 last);
    static bool numberAhead(quint8 number, quint8 last);
    // A packet numbered behind the client's last is an old one passed on
    // again (text-log line); a login and number 0 never are.
    bool olderThanLast(const VirtClient *client, const packetBase &packet);
    // False when the single datagram `packet` of `client` is not to be read.
    bool takeNumber(VirtClient *client, const packetBase &packet, bool chunked);
    // The payload from its compressed bytes, with the inflate limit of its
    // kind and sender; false, uninflated, for a client not logged in that
    // sends anything but a login (counted for one text-log line a minute).
    bool inflate(packetBase &packet, const QByteArray &compressed);
    static constexpr int unknownLineMs = 60000;
    // A chunk of a packet of several; true once the packet is whole (joined
    // in `packet`'s compressed bytes).
    bool joinChunk(VirtClient *client, datagramRead &dg, QByteArray *joined);
    // True when the packet repeats the client's last request: its kept reply
    // goes out again in place of a second run.
    bool repeatedRequest(VirtClient *client, const packetBase &packet, quint8 lastNumber);
    void login(const packetBase &packet, VirtClient *record);

    RelayHost *m_host;
    RelayWire *m_wire;
    bool m_tcpMode;
    bool m_verbose;
    int m_unknownDropped = 0;   // packets of clients not logged in, since the last line
    QElapsedTimer m_unknownDroppedLog;
};
