#pragma once

#include "DockTerms.h"
#include "RelayAnnouncement.h"
#include "RelayChoice.h"
#include "RelayConfig.h"
#include "RelayWire.h"
#include "ServerEnums.h"
#include "stringCipher.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class RelayHost;
class RelayedClients;
class Settings;

// A project's link with the relay servers ("host servers"): greets every relay
// of the list, picks one, docks there, keeps the link alive and reconnects when
// it is lost; reads everything the relay sends, including the packets of
// internet clients, which it hands to its host (the project manager).
// Lives in the project's thread like its host. Its wire holds the roads to
// the relays, its relayed clients what the relay passes on of them; the link
// itself goes through its states: greeting, choosing, docking, docked.
class RelayLink : public QObject, private RelayWire::Reader
{
    Q_OBJECT
public:
    using Config = RelayConfig;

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
    QStringList relayHosts() const { return m_choice.hosts(); }   // deciphered, of the link mode
    const QMap<int, int> &helloAnswers() const { return m_choice.answers(); }
    quint8 relayRoundTrip() const { return m_wire->roundTrip(); }
    bool connectTimerActive() const { return m_connectTimer.isActive(); }
    bool dockPending() const { return m_dockTimer.isActive(); }
    bool heartbeatActive() const { return m_heartbeatTimer.isActive(); }
    QDateTime lastHeartbeatAnswer() const { return m_lastHeartbeatAnswer; }

    // What the dock response left: the templates still enciphered.
    const QHash<QString, QString> &statementTemplates() const { return m_terms.templates(); }
    bool promo() const { return m_terms.promo(); }
    QString cloudUser() const { return m_terms.cloudUser(); }
    QString cloudAuth() const { return m_terms.cloudAuth(); }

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
    void setLanAddressesChanged(bool changed) { m_announcement.setLanChanged(changed); }
    bool lanAddressesChanged() const { return m_announcement.lanChanged(); }
    QByteArray lanIpv4() const { return m_announcement.lanIpv4(); }
    QByteArray lanIpv6() const { return m_announcement.lanIpv6(); }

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
    bool hasAssociation() const { return m_wire->chosenAssociation() != nullptr; }
    DtlsAssociation *association() const { return m_wire->chosenAssociation(); }
    QTcpSocket *relaySocket() const { return m_wire->chosenSocket(); }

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
    void relaySocketConnected(QTcpSocket *socket);
    void relaySocketDisconnected(QTcpSocket *socket);

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void verbose(const QString &text);
    QString modeName() const;
    QString tr(const QString &text) const;

    bool linkShutDown() const override { return m_shutDown; }
    void relayDatagram(datagramRead &dg, DtlsAssociation *association, const QString &senderIp,
                       quint16 senderPort) override;
    void relayFrame(tcpFrameRead &frame, qint64 frameBytes, QTcpSocket *socket) override;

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

    void handleRelayPacket(const packetBase &packet, const QString &senderIp, quint16 senderPort,
                           DtlsAssociation *association);
    void handleTcpPacket(const packetTcp &packet, QTcpSocket *socket);
    void recordHelloAnswer(int index, const QByteArray &payload);
    void applyDockResponse(const QByteArray &payload);
    void heartbeatAnswer();
    // Relayed clients are the docked relay's: packets about them that come
    // another way are ignored (verbose line).
    bool fromDockedRelay(const QObject *link, const packetBase &packet);

    RelayHost *m_host;
    Config m_config;
    stringCipher m_cipher;
    RelayChoice m_choice;
    RelayAnnouncement m_announcement;
    std::function<QDateTime()> m_clock;
    RelayWire *m_wire;
    RelayedClients *m_clients;

    Enums::ThreadState m_status = Enums::TS_Stopped;
    QString m_currentRelay;
    quint16 m_secondUdpPort = 0;
    quint16 m_secondTcpPort = 0;
    bool m_heartbeatAnswered = false;
    QDateTime m_lastHeartbeatAnswer;
    QDateTime m_lastDtlsHeartbeat;
    bool m_shutDown = false;

    DockTerms m_terms;

    QTimer m_connectTimer;
    QTimer m_heartbeatTimer;
    QTimer m_pollTimer;
    QTimer m_dockTimer;
    int m_dockSends = 0;
};
