#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class VirtClient;
struct exchangeState;

// What the relay link needs of the project manager that owns it: the ports and
// names it announces, and the relayed-client table with the login and the
// request dispatch that relayed packets share with the LAN.
class RelayHost
{
public:
    virtual ~RelayHost() = default;

    virtual QString relayProjectName() const = 0;
    virtual QString relayProjectTag() const = 0;            // "#%1"
    virtual quint16 relayDtlsServerPort() const = 0;        // 0 when not bound
    virtual quint16 relayLanTcpPort() const = 0;            // 0 when not bound
    virtual quint16 relayFileServerPort() const = 0;
    // "login:password" of a cloud-disk storage, else empty.
    virtual QString relayStorageCredentials() const = 0;
    // The project's settings file, which keeps "LMI".
    virtual QString relayProjectSettingsPath() const = 0;
    virtual bool relayIsStopped() const = 0;
    // The time the session rules read the relayed clients' records by.
    virtual QDateTime relayedClientTime() const { return QDateTime::currentDateTime(); }

    // Relayed clients, keyed by the relay's client number.
    virtual VirtClient *relayedClient(quint8 number) const = 0;
    virtual QList<quint8> relayedClientNumbers() const = 0;
    // What the duplicate rule remembers of a relayed client's last request.
    virtual exchangeState &relayedExchange(const VirtClient *client) = 0;
    virtual void cleanMidClient(quint8 number, bool informRelay, bool removed) = 0;
    // A login under a number without a session. The record is handed over
    // (its number and address set); the host accepts it into its table or
    // deletes it.
    virtual void relayedLogin(VirtClient *record, const QByteArray &payload,
                              quint8 packetNumber) = 0;
    virtual void processRequest(quint8 number, bool relayed, int code, quint8 packetNumber,
                                const QByteArray &payload) = 0;
    virtual void relayedClientParamsChanged(VirtClient *client) = 0;
    // A multi-chunk packet of a relayed client has begun: the host's re-send
    // timer watches its deadline.
    virtual void relayedChunksPending() = 0;
    // What a relayed client's unfinished packet holds now (0: none); the
    // host may give it up (its slots emptied) to stay within its budget.
    virtual void relayedChunksHeld(quint8 number, qint64 bytes) { Q_UNUSED(number) Q_UNUSED(bytes) }
    // The link came up: the idle clean-up starts with this interval.
    virtual void startIdleCleanup(int intervalMs) = 0;
};
