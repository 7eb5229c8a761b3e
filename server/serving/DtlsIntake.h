#pragma once

#include "ServingPart.h"
#include "HeldDatagrams.h"
#include "PeerLedger.h"
#include "RequestTurns.h"
#include "packetUdp.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class ClientTable;
class DtlsServer;
class ProjectServing;
class ServingLogins;
class ServingSessions;
class ServingOutbox;
class QTimer;
class ServingHost;
class VirtClient;

// What LAN clients send over DTLS: each datagram read and judged (a peer
// not logged in may only log in), repeated requests answered from the kept
// reply, re-send requests for missing chunks, and the requests that wait
// for their turn, compressed and charged to their holder. The chunks of
// unfinished packets (relayed ones too) are bounded here.
class DtlsIntake : public ServingPart
{
public:
    explicit DtlsIntake(ProjectServing &serving);

    void readLanDatagram(const QByteArray &datagram, const QString &address, quint16 port);
    // With the time the datagram was read (the clock is read once).
    void handleLanUdpPacket(const packetUdp &packet, const QString &address, quint16 port, const QDateTime &time);
    // Serves the datagrams held while the readers were paused.
    void resumeReading();
    RequestTurns::Result serveTurn(quint8 clientId);
    void forgetTurns(quint8 clientId);
    // Made with the servers; asks for missing chunks while it runs.
    void createResendTimer();
    QTimer *resendTimer() const { return m_resendTimer; }
    void resendTimeout();

    void chargeRelayedChunks(quint8 clientId, qint64 bytes);
    // The chunks a LAN DTLS client's unfinished packet holds, in the ledger.
    static PeerLedger::Item chunkItem(quint8 clientId) { return PeerLedger::Item(clientId) + 1; }
    static PeerLedger::Item relayedChunkItem(quint8 clientId) { return PeerLedger::Item(clientId) + 257; }

private:
    struct waitingRequest {
        quint8 code = 0;
        quint8 packetNumber = 0;
        QByteArray compressed;
        PeerLedger::Item item = 0;
    };
    bool admitWaiting(quint8 clientId, const waitingRequest &entry);
    void releaseWaiting(PeerLedger::Item item);
    void refuseWaiting(quint8 clientId, const waitingRequest &entry);
    void chargeChunks(PeerLedger::Item item, const PeerLedger::Holder &holder, qint64 bytes);
    void giveUpChunks(PeerLedger::Item item);
    QByteArray resendRequest(VirtClient *client, bool relayed);

    QTimer *m_resendTimer = nullptr;
    HeldDatagrams m_heldDatagrams;   // while the readers are paused
    QHash<quint8, QList<waitingRequest>> m_udpWaiting;
    PeerLedger::Item m_lastWaitingItem = 0;
    QHash<PeerLedger::Item, quint8> m_waitingOwner;
    QElapsedTimer m_waitingRefusalLogged;
    QSet<quint8> m_udpDropLogged;
    int m_chunksGivenUp = 0;   // since the last line about them
    QElapsedTimer m_chunksLoggedAt;
};
