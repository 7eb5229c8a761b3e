#pragma once

#include "ServerEnums.h"
#include "packetTcp.h"
#include "packetUdp.h"
#include "stringCipher.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "DtlsAssociation.h"
#include "HeldDatagrams.h"
#include <QTcpSocket>
class RelayHost;
class Settings;
class VirtClient;

// A project's link with the relay servers ("host servers"): greets every relay
// of the list, picks one, docks there, keeps the link alive and reconnects when
// it is lost; reads everything the relay sends, including the packets of
// internet clients, which it hands to its host (the project manager).
// Lives in the project's thread like its host.
class RelayLink : public QObject
{
    Q_OBJECT
public:
    struct Config {
        bool tcpMode = false;
        QStringList relaysDtls;        // enciphered entries
        QStringList relaysTcp;
        quint64 cipherKey = 0;
        quint16 udpPort = 91;          // DTLS port of every relay
        quint16 tcpPort = 99;          // TCP port of every relay
        int connectTimeoutMs = 5000;
        QByteArray psk;                // empty: no DTLS associations start
        quint16 chunkSize = packetUdp::defaultChunkSize;
        bool verbose = false;
    };

    static constexpr int heartbeatIntervalMs = 5000;
    static constexpr int linkLostSeconds = 30;
    static constexpr int pollIntervalMs = 5000;
    static constexpr int idleCleanupDtlsMs = 10000;
    static constexpr int idleCleanupTcpMs = 60000;
    // An unanswered dock request goes out again this often; once the connect
    // wait has passed without a dock answer the attempt ends, and the next
    // heartbeat tick starts a fresh one.
    static constexpr int dockRetryMs = 1000;

    // The link's part of the manager's settings.
    static Config configFrom(const Settings &settings);

    RelayLink(RelayHost *host, const Config &config, QObject *parent = nullptr);
    ~RelayLink() override;

    // Tests replace the clock; the product uses the local time.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    bool isTcpMode() const { return m_config.tcpMode; }
    Enums::ThreadState status() const { return m_status; }
    QString currentRelay() const { return m_currentRelay; }
    QStringList relayHosts() const { return m_hosts; }   // deciphered, of the link mode
    const QMap<int, int> &helloAnswers() const { return m_helloAnswers; }
    quint8 relayRoundTrip() const { return m_relayRoundTrip; }
    bool connectTimerActive() const { return m_connectTimer.isActive(); }
    bool dockPending() const { return m_dockTimer.isActive(); }
    bool heartbeatActive() const { return m_heartbeatTimer.isActive(); }
    QDateTime lastHeartbeatAnswer() const { return m_lastHeartbeatAnswer; }

    // What the dock response left: the templates still enciphered.
    const QHash<QString, QString> &statementTemplates() const { return m_statementTemplates; }
    bool promo() const { return m_promo; }
    QString cloudUser() const { return m_cloudYU; }
    QString cloudAuth() const { return m_cloudYA; }

    int relayIndexOf(const QString &address) const;
    QString relayAnswersText(int currentIndex) const;
    // The next candidate after `last`, rotating over `count` relays.
    static int nextRelayIndex(int last, const QList<int> &candidates, int count);
    static QString hostToIpv4String(quint32 address);
    int readLastRelayIndex() const;
    void writeLastRelayIndex();

    // LAN addresses announced in the dock request and in code 109. Returns
    // true when either list differs from the one gathered before.
    bool gatherLanAddresses();
    void setLanAddressesChanged(bool changed) { m_lanChanged = changed; }
    bool lanAddressesChanged() const { return m_lanChanged; }
    QByteArray lanIpv4() const { return m_lanIpv4; }
    QByteArray lanIpv6() const { return m_lanIpv6; }

    // DTLS: a packet to the relay itself (sub-code and client number 0).
    void sendToRelay(int code, quint8 packetNumber, const QByteArray &payload, quint8 interval);
    // DTLS: any packet through the chosen association (re-sends, code 99).
    void sendPacketToRelay(const packetUdp &packet, quint8 interval,
                           const QList<quint16> &indices = {});
    // A packet to a relayed client (code 106, the real code as sub-code). On
    // the DTLS link it becomes the client's kept reply.
    void sendToClient(quint8 clientId, int code, quint8 packetNumber, const QByteArray &payload,
                      quint8 interval);
    // TCP: one frame on the chosen relay socket.
    void sendTcp(int code, quint8 subCode, quint8 clientId, quint8 packetNumber,
                 const QByteArray &payload);
    bool hasAssociation() const { return !m_relayAssociation.isNull(); }
    DtlsAssociation *association() const { return m_relayAssociation.data(); }
    QTcpSocket *relaySocket() const { return m_relaySocket.data(); }

    // The stop of the project: timers off and the stop notice (DTLS) or the
    // relay socket's disconnect (TCP); then, after the clients are dropped,
    // closeLinks.
    void shutdown();
    void closeLinks();
    // The end of the manager: no timer, reader or message of the link any more.
    void stop();

    // A relaunch starts afresh: a reconnecting link counts as stopped, so
    // that launch() shows "Connection..." again. Nothing is announced: the
    // launch that follows reports the new state.
    void forgetReconnecting();

    // The readers were paused (the daily job): serve what came meanwhile.
    void resumeReading();

public slots:
    void launch();
    void midTimeout();
    void heartbeatTick();
    void pollRelaySocket();
    void setStatus(int newStatus);

    void readRelayDatagram(const QByteArray &data, const QString &senderIp, quint16 senderPort);
    void readRelayFrame(QTcpSocket *socket);

signals:
    void monitorLine(const QString &event, const QString &info);
    void debugLine(const QString &text);
    // A line for the project's text log in every mode.
    void logLine(const QString &text);
    void statusChanged();
    void hostConnecting(int state);
    // What the rest of the manager reads of the link changed: the chosen
    // association or socket, the templates, the round trip.
    void relayStateChanged();
    // The templates of a dock response did not have their shapes.
    void templatesRefused(const QString &key);

private slots:
    void relayAssociationReady(const QString &name);
    void movedAssociationReady(const QString &name);
    void associationError(const QString &message);
    void relaySocketConnected();
    void tcpMidReadyRead();
    void tcpMidDisconnected();

private:
    using Association = DtlsAssociation *;

    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void verbose(const QString &text);
    QString modeName() const;
    QString tr(const QString &text) const;

    void launchUDP();
    void launchTCP();
    void dockToMiddler();
    void sendDockRequest();
    void dockRetryTick();
    // The attempt ends unanswered: automatic reconnection takes over.
    void fallBack();
    void connectToMiddlerTcp();
    void connectToMiddlerUdp();
    void startHeartbeat();
    void sendLanAddresses();
    void closeRelayAssociations(const QString &keep);
    void releaseAssociation(DtlsAssociation *association);
    void abortRelaySockets(bool keepChosen);
    Association newAssociation(const QString &address, quint16 port);
    DtlsAssociation *associationOf(QObject *sender) const;

    QByteArray helloJson() const;
    QHash<QString, QString> lanMap() const;
    QByteArray dockJson() const;
    QByteArray lanChangeJson() const;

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
    // The payload from its compressed bytes, with the inflate limit of its
    // kind and sender; false, uninflated, for a client not logged in that
    // sends anything but a login (counted for one text-log line a minute).
    bool inflate(packetBase &packet, const QByteArray &compressed);
    static constexpr int unknownLineMs = 60000;
    void handleRelayPacket(const packetBase &packet, const QString &senderIp, quint16 senderPort,
                           DtlsAssociation *association);
    void handleTcpPacket(const packetTcp &packet, QTcpSocket *socket);
    void recordHelloAnswer(int index, const QByteArray &payload);
    void applyDockResponse(const QByteArray &payload);
    bool acceptTemplates(const QJsonObject &response, QHash<QString, QString> *templates);
    void heartbeatAnswer();
    void relayClientList(const QByteArray &payload);
    void readRelayDatagramFrom(DtlsAssociation *association, const QByteArray &data,
                               const QString &senderIp, quint16 senderPort);
    void relayedDtlsPacket(const packetBase &packet, const QString &senderIp, quint16 senderPort);
    void relayedTcpPacket(const packetTcp &packet, QTcpSocket *socket);
    void relayedLogin(const packetBase &packet, VirtClient *record);
    // Relayed clients are the docked relay's: packets about them that come
    // another way are ignored (verbose line).
    bool fromDockedRelay(const QObject *link, const packetBase &packet);
    // True when the packet repeats the client's last request: its kept reply
    // goes out again in place of a second run.
    bool repeatedRequest(VirtClient *client, const packetBase &packet, quint8 lastNumber);
    // The link is lost: its clients go, without a word to the relay.
    void dropRelayedClients();
    // TCP: a reply as it was kept, on the chosen relay socket.
    void sendKeptTcp(const packetBase &kept);

    RelayHost *m_host;
    Config m_config;
    stringCipher m_cipher;
    QStringList m_hosts;
    std::function<QDateTime()> m_clock;

    Enums::ThreadState m_status = Enums::TS_Stopped;
    QString m_currentRelay;
    QMap<int, int> m_helloAnswers;
    // This attempt has chosen its relay: later hello answers change nothing.
    bool m_relayChosen = false;
    QMap<QString, DtlsAssociation *> m_relayAssociations;   // children of the link
    QPointer<DtlsAssociation> m_relayAssociation;
    QList<QPointer<QTcpSocket>> m_relaySockets;
    QPointer<QTcpSocket> m_relaySocket;
    bool m_relaySocketsCreated = false;
    QHash<QTcpSocket *, quint32> m_pendingFrameLength;
    quint16 m_secondUdpPort = 0;
    quint16 m_secondTcpPort = 0;
    bool m_heartbeatAnswered = false;
    QDateTime m_lastHeartbeatAnswer;
    QDateTime m_lastDtlsHeartbeat;
    quint8 m_relayRoundTrip = 100;
    QByteArray m_lanIpv4;
    QByteArray m_lanIpv6;
    QString m_lastIpv4Text;
    QString m_lastIpv6Text;
    bool m_lanChanged = false;
    bool m_shutDown = false;

    QHash<QString, QString> m_statementTemplates;
    bool m_promo = false;
    QString m_cloudYU;
    QString m_cloudYA;

    QTimer m_connectTimer;
    QTimer m_heartbeatTimer;
    QTimer m_pollTimer;
    QTimer m_dockTimer;
    int m_dockSends = 0;
    int m_unknownDropped = 0;   // packets of clients not logged in, since the last line
    QElapsedTimer m_unknownDroppedLog;
    HeldDatagrams m_heldDatagrams;
};
