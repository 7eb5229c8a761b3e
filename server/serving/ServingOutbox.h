#pragma once

#include "ServingPart.h"
#include "PeerLedger.h"
#include "ServerEnums.h"
#include "packetUdp.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

class ClientTable;
class DtlsAssociation;
class DtlsServer;
class ProjectServing;
class ServingHost;
class TcpClient;

// Every way a packet leaves the manager: replies, acknowledgements, errors
// and notices to LAN clients over DTLS or TCP and to relayed clients over
// the relay's association or socket. Queued replies are charged in the
// ledger; past a holder's share or the project's ceiling, the session that
// has waited longest for its reader is closed.
class ServingOutbox : public ServingPart
{
public:
    explicit ServingOutbox(ProjectServing &serving);

    void setRelayAssociation(DtlsAssociation *association) { m_relayAssociation = association; }
    DtlsAssociation *relayAssociation() const { return m_relayAssociation; }
    void setRelaySocket(QTcpSocket *socket) { m_relaySocket = socket; }
    QTcpSocket *relaySocket() const { return m_relaySocket; }
    void setRelayRoundTrip(quint8 ms) { m_relayRoundTrip = ms; }
    quint8 relayRoundTrip() const { return m_relayRoundTrip; }

    // The acknowledgement of a DTLS datagram, and of every TCP request (the
    // same frame each time); their payloads are compressed once.
    static packetUdp udpAck(quint8 subCode, quint8 packetNumber, quint8 clientId);
    static const QByteArray &tcpAckFrame();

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
    void sendErrorLanUdp(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload,
                         const QString &address, quint16 port);
    void sendErrorLanTcp(TcpClient *connection, qint8 code, bool clean, const QByteArray &payload);
    void sendErrorRelayed(quint8 clientId, qint8 code, quint8 packetNumber, const QByteArray &payload);
    void sendRelayTcp(qint8 code, quint8 subCode, quint8 clientId, const QByteArray &payload,
                      const QByteArray &compressed = QByteArray());
    void writeFrame(TcpClient *connection, const QByteArray &frame);
    void sendClientList();

    qint64 queuedReplyBytes() const;
    // Replies of one client wait past its share, or past the project's budget.
    bool repliesWait(qint64 clientQueued) const;
    bool relayLaneLags() const;

    // A DTLS client's kept reply and its datagrams still queued, charged to
    // it under the client's number + 1 (never a connection's address).
    void chargeDtlsReplies(quint8 clientId);
    void dropDtlsReplies(quint8 clientId);
    // What waits for a relayed client in the relay's queue changed.
    void chargeRelayedReplies(quint8 clientId, qint64 bytes);

private:
    // Every frame to the relay over TCP leaves through the socket's one
    // queue; what waits for a relayed client is charged to it under
    // relayedReplyItem and gives way like any queued reply.
    void writeRelayFrame(quint8 clientId, const QByteArray &frame);
    // The holder within the queued replies' share, and the project within
    // their ceiling.
    bool repliesWithinBounds(const PeerLedger::Holder &holder) const;
    void makeRoomForReplies(TcpClient *connection);
    void makeRoomForReplies(PeerLedger::Item own);
    // A change notice goes to a relayed client only while it shows signs of
    // life and the relay lane keeps up.
    bool relayedNoticeWanted(quint8 clientId);

    static PeerLedger::Item relayedReplyItem(quint8 clientId) { return PeerLedger::Item(clientId) + 513; }
    static bool isRelayedReplyItem(PeerLedger::Item item) { return item > 512 && item <= 768; }
    static PeerLedger::Item dtlsReplyItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }
    static bool isDtlsReplyItem(PeerLedger::Item item) { return item <= 256; }

    QPointer<DtlsAssociation> m_relayAssociation;
    bool m_relayRoomPosted = false;
    QPointer<QTcpSocket> m_relaySocket;
    quint8 m_relayRoundTrip = 50;
    qint64 m_dtlsRepliesCharged = 0;   // of PeerLedger::ReplyBytes
    qint64 m_noticesLeftOut = 0;
    QElapsedTimer m_noticesLoggedAt;
};
