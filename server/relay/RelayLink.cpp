/*
 * Takes a project's relay link from greeting to docked, with m_status, m_choice and four timers as
 * the shared state. launch() opens associations or sockets to the listed relays, the hello answers
 * gather in m_choice, and midTimeout() picks a relay and sends the dock request. The dock answer
 * ends in applyDockResponse(), which either declares the link connected or first moves it to a
 * second port. The heartbeat then watches a connected link and relaunches a lost one. Incoming
 * data passes the relayed clients before the link's own packet switches. shutdown() comes before
 * closeLinks(), since the leave notice needs an open association.
 */
#include "RelayLink.h"

#include "DtlsAssociation.h"
#include "RelayHost.h"
#include "RelayedClients.h"
#include "Settings.h"
#include "Translator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>

namespace {

// Entries that are blank after deciphering and trimming are dropped, so relay indices count the
// returned list and not the settings list. With three entries and a blank second one, the third
// gets index 1.
QStringList decipheredHosts(const stringCipher &cipher, const RelayConfig &config)
{
    QStringList hosts;
    for (const QString &entry : config.tcpMode ? config.relaysTcp : config.relaysDtls) {
        const QString address = cipher.decryptText(entry).trimmed();
        if (!address.isEmpty())
            hosts << address;
    }
    return hosts;
}

} // namespace

RelayLink::Config RelayLink::configFrom(const Settings &settings)
{
    Config config;
    config.tcpMode = settings.tcpMode;
    config.relaysDtls = settings.relaysDtls;
    config.relaysTcp = settings.relaysTcp;
    config.cipherKey = settings.cipherKey;
    config.udpPort = settings.udpPort;
    config.tcpPort = settings.tcpPort;
    // The timers take milliseconds, so a wait of 20 becomes 20000.
    config.connectTimeoutMs = int(settings.relayWait) * 1000;
    config.psk = settings.psk;
    config.chunkSize = settings.udpChunkSize;
    config.verbose = settings.verboseLog;
    return config;
}

// Members are initialised in the order the header declares them: m_cipher has to exist before
// m_choice deciphers the hosts with it, and m_wire before m_clients receives it. Moving a
// declaration in the header can break this.
RelayLink::RelayLink(RelayHost *host, const Config &config, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_config(config)
    , m_cipher(config.cipherKey)
    , m_choice(decipheredHosts(m_cipher, config))
    , m_announcement(host, config.tcpMode)
    , m_wire(new RelayWire(host, this, config, this))
    , m_clients(new RelayedClients(host, m_wire, config.tcpMode, config.verbose, this))
{
    connect(m_wire, &RelayWire::debugLine, this, &RelayLink::debugLine);
    connect(m_wire, &RelayWire::logLine, this, &RelayLink::logLine);
    connect(m_clients, &RelayedClients::debugLine, this, &RelayLink::debugLine);
    connect(m_clients, &RelayedClients::logLine, this, &RelayLink::logLine);
    connect(m_wire, &RelayWire::monitorLine, this, &RelayLink::monitorLine);
    connect(m_wire, &RelayWire::socketConnected, this, &RelayLink::relaySocketConnected);
    connect(m_wire, &RelayWire::socketDisconnected, this, &RelayLink::relaySocketDisconnected);
    // An attempt gets one time-out, while the other three timers repeat until they are stopped.
    // None of them starts here.
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(m_config.connectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &RelayLink::midTimeout);
    m_heartbeatTimer.setInterval(heartbeatIntervalMs);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RelayLink::heartbeatTick);
    m_pollTimer.setInterval(pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &RelayLink::pollRelaySocket);
    m_dockTimer.setInterval(dockRetryMs);
    connect(&m_dockTimer, &QTimer::timeout, this, &RelayLink::dockRetryTick);
}

RelayLink::~RelayLink() = default;

void RelayLink::verbose(const QString &text)
{
    if (m_config.verbose)
        emit debugLine(text);
}

QString RelayLink::modeName() const
{
    return m_config.tcpMode ? QStringLiteral("TCP") : QStringLiteral("DTLS");
}

// Hides QObject::tr within this class, so the texts below go through Translator and not through
// Qt's own translation.
QString RelayLink::tr(const QString &text) const
{
    return Translator::translate(text);
}

// ---- Addresses and the choice ---------------------------------------------

int RelayLink::relayIndexOf(const QString &address) const
{
    return m_choice.indexOf(address);
}

QString RelayLink::relayAnswersText(int currentIndex) const
{
    return m_choice.answersText(currentIndex);
}

int RelayLink::nextRelayIndex(int last, const QList<int> &candidates, int count)
{
    return RelayChoice::nextIndex(last, candidates, count);
}

QString RelayLink::hostToIpv4String(quint32 address)
{
    return RelayChoice::ipv4Text(address);
}

// The stored number counts from 1, and midTimeout() subtracts 1 to get a list index. A missing or
// non-numeric entry reads as 1, the first relay. The value is not checked against the length of
// the list.
int RelayLink::readLastRelayIndex() const
{
    QSettings file(m_host->relayProjectSettingsPath(), QSettings::IniFormat);
    bool ok = false;
    int value = file.value(QStringLiteral("Properties/LMI"), 1).toInt(&ok);
    if (!ok)
        value = 1;
    // verbose() emits a signal and so cannot be const; the cast lets this reader stay const for
    // its callers.
    const_cast<RelayLink *>(this)->verbose(QStringLiteral("read LMI: %1").arg(value));
    return value;
}

// Stores the current relay's index plus 1, so m_currentRelay must be set before the call, as both
// dock handlers do.
void RelayLink::writeLastRelayIndex()
{
    QSettings file(m_host->relayProjectSettingsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("Properties/LMI"), relayIndexOf(m_currentRelay) + 1);
    file.sync();
}

bool RelayLink::gatherLanAddresses()
{
    return m_announcement.gatherLanAddresses();
}

void RelayLink::sendToRelay(int code, quint8 packetNumber, const QByteArray &payload,
                            quint8 interval)
{
    m_wire->sendToRelay(code, packetNumber, payload, interval);
}

void RelayLink::sendPacketToRelay(const packetUdp &packet, quint8 interval,
                                  const QList<quint16> &indices)
{
    m_wire->sendPacket(packet, interval, indices);
}

void RelayLink::sendToClient(quint8 clientId, int code, quint8 packetNumber,
                             const QByteArray &payload, quint8 interval)
{
    m_clients->reply(clientId, code, packetNumber, payload, interval);
}

void RelayLink::sendTcp(int code, quint8 subCode, quint8 clientId, quint8 packetNumber,
                        const QByteArray &payload)
{
    m_wire->sendTcp(code, subCode, clientId, packetNumber, payload);
}

// ---- Connection attempts -------------------------------------------------

void RelayLink::forgetReconnecting()
{
    if (m_status == Enums::TS_Reconnecting)
        m_status = Enums::TS_Stopped;
}

// Starts one attempt and returns before its outcome is known. It does nothing on a link that is
// shut down or connected, so callers that have lost the relay must change the status first.
void RelayLink::launch()
{
    if (m_shutDown)
        return;
    // The first host stands in as the current relay until one has docked. launchTCP() clears it
    // again, and the dock answer sets the real address.
    if (m_currentRelay.isEmpty() && !m_choice.hosts().isEmpty())
        m_currentRelay = m_choice.hosts().first();
    if (m_status == Enums::TS_Connected)
        return;
    // A dock request of the previous attempt must not be repeated, or give up, in the middle of
    // the new one.
    m_dockTimer.stop();
    m_wire->closeAssociations(QString());
    // Automatic retries stay silent here, otherwise each of them would add a line to the monitor.
    if (m_status != Enums::TS_Reconnecting)
        emit monitorLine(tr(QStringLiteral("Connection...")), QString());
    if (m_config.tcpMode)
        launchTCP();
    else
        launchUDP();
}

// Greets all relays side by side: each host gets its own association, and the hello follows when
// its handshake is done.
void RelayLink::launchUDP()
{
    verbose(QStringLiteral("launchUDP"));
    if (m_config.psk.isEmpty()) {
        // Without the shared key no handshake can succeed; the attempt runs
        // into its time-out like an unanswered one.
        verbose(QStringLiteral("no pre-shared key, no relay association"));
    } else {
        for (const QString &address : qAsConst(m_choice.hosts())) {
            DtlsAssociation *association = m_wire->newAssociation(address, m_config.udpPort);
            // Connected before the handshake starts, so that the ready signal cannot come before
            // its slot is in place.
            connect(association, &DtlsAssociation::EncryptedConnectionReady, this,
                    &RelayLink::relayAssociationReady);
            association->startHandshake();
            QThread::usleep(1);
            m_wire->keepAssociation(address, association);
        }
    }
    m_choice.restart();
    // This wait covers the handshakes. Each one that completes before the choice starts it anew in
    // relayAssociationReady(): with a wait of 20 s and a handshake done after 5 s, the time-out
    // moves to 25 s.
    m_connectTimer.start(m_config.connectTimeoutMs);
}

void RelayLink::launchTCP()
{
    verbose(QStringLiteral("launchTCP"));
    m_wire->createSockets(m_choice.hosts().size());
    // Without a LAN port no relay is contacted and no time-out is started here. While the status
    // is reconnecting, a later heartbeat tick calls launch() again.
    if (m_host->relayLanTcpPort() == 0) {
        verbose(QStringLiteral("TcpLanPort not set"));
        return;
    }
    verbose(QStringLiteral("launch"));
    m_connectTimer.stop();
    m_wire->abortSockets(false);
    // relaySocketConnected() greets nobody while a socket is chosen, so one left from the last
    // attempt would keep every new connection without a hello.
    m_wire->clearChosenSocket();
    m_choice.restart();
    m_currentRelay.clear();
    emit hostConnecting(1);
    m_wire->connectSockets(m_choice.hosts(), m_config.tcpPort);
    m_connectTimer.start(m_config.connectTimeoutMs);
}

void RelayLink::relayAssociationReady(const QString &)
{
    if (m_shutDown)
        return;
    // The association is known only as the signal's sender; called directly, this slot finds none
    // and returns.
    auto *association = qobject_cast<DtlsAssociation *>(sender());
    if (!association)
        return;
    // A handshake that ends after the choice neither greets its relay nor
    // restarts the connect time-out, which would choose again.
    if (m_choice.chosen()) {
        verbose(QStringLiteral("association %1 ready after the choice; not greeted").arg(association->address()));
        return;
    }
    m_connectTimer.start(m_config.connectTimeoutMs);
    const packetUdp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0, m_announcement.helloJson());
    m_wire->sendOn(association, hello, 1);
}

void RelayLink::relaySocketConnected(QTcpSocket *socket)
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    // The JSON hello belongs to the first port only. A socket moved to the second port is greeted
    // with the project name in connectToMiddlerTcp(), and once a socket is chosen, late
    // connections are left alone.
    if (socket->peerPort() != m_config.tcpPort || m_wire->chosenSocket())
        return;
    const packetTcp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0, m_announcement.helloJson());
    m_wire->push(socket, hello);
}

void RelayLink::relaySocketDisconnected(QTcpSocket *socket)
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    verbose(QStringLiteral("tcpMidDisconnected"));
    // The loss of a socket that was not chosen changes nothing, as the attempt goes on with the
    // others.
    if (socket == m_wire->chosenSocket()) {
        // Its clients went with the relay: their sessions and locks must not
        // wait for a relay that may never know them again.
        m_clients->dropAll();
        // The status has to change before launch(), which returns at once on a connected link.
        setStatus(Enums::TS_Reconnecting);
        launch();
    }
}

// Ends the greeting phase. It runs when the connect timer fires, but also directly from
// recordHelloAnswer() as soon as m_choice reports that it need not wait longer, so the timer may
// still be active and is stopped first.
void RelayLink::midTimeout()
{
    m_connectTimer.stop();
    if (m_shutDown || m_status == Enums::TS_Connected)
        return;
    if (!m_choice.answers().isEmpty()) {
        // One full relay puts off the whole choice: the answers are forgotten and fallBack() lets
        // a later attempt ask again.
        if (m_choice.anyFull()) {
            verbose(QStringLiteral("Conn_F"));
            m_choice.forgetAnswers();
        } else {
            const QList<int> candidates = m_choice.candidates();
            // Relays answered but none can be used. Unlike fallBack(), this ends without automatic
            // reconnection: the heartbeat, whose ticks would launch again, is stopped, and the
            // links are closed.
            if (candidates.isEmpty()) {
                verbose(QStringLiteral("Conn_P empty"));
                m_status = Enums::TS_Stopped;
                m_heartbeatTimer.stop();
                emit hostConnecting(0);
                m_wire->closeAssociations(QString());
                m_wire->abortSockets(false);
                emit monitorLine(tr(QStringLiteral("Connect to host server failed (%1)")).arg(modeName())
                                     + QStringLiteral(": ") + tr(QStringLiteral("Access denied")),
                                 relayAnswersText(-1));
                return;
            }
            // The stored number becomes a list index, and the choice rotates onward from it. A
            // stored 2 gives last = 1, so with candidates 0 and 2 of three relays the next one is
            // 2.
            const int last = readLastRelayIndex() - 1;
            const int index = nextRelayIndex(last, candidates, m_choice.hosts().size());
            // From here on late handshakes and hello answers are ignored, so this has to precede
            // the dock request.
            m_choice.setChosen();
            // On TCP only the socket is chosen here. m_currentRelay stays empty until the dock
            // answer supplies the peer's address.
            if (m_config.tcpMode) {
                m_wire->chooseSocket(index);
            } else {
                m_currentRelay = m_choice.hosts().value(index);
            }
            dockToMiddler();
            return;
        }
    }
    fallBack();
}

void RelayLink::fallBack()
{
    // The failure is reported for a first attempt only; later ones find the status already
    // reconnecting and add no line.
    if (m_status == Enums::TS_Stopped) {
        verbose(QStringLiteral("needAC, status Stopped"));
        emit monitorLine(tr(QStringLiteral("Connect to host server failed (%1)")).arg(modeName()),
                         relayAnswersText(-1));
    }
    // The heartbeat is what starts the next attempt: its tick calls launch() while the status is
    // reconnecting and neither the connect nor the dock timer is active.
    if (m_status != Enums::TS_Reconnecting) {
        setStatus(Enums::TS_Reconnecting);
        startHeartbeat();
    }
    emit hostConnecting(2);
}

// The LAN addresses are gathered first so that the dock request announces the current ones.
void RelayLink::dockToMiddler()
{
    m_announcement.gatherLanAddresses();
    verbose(QStringLiteral("dockToMiddler %1").arg(m_currentRelay));
    // The answer may be lost like any datagram (or the relay may drop the
    // request): without it the project has no statement templates and can
    // check no login, so the request is repeated until answered.
    m_dockSends = 0;
    m_dockTimer.start();
    sendDockRequest();
}

// Repeats the dock request once a second, and is the only limit on this phase, since midTimeout()
// has stopped the connect timer.
void RelayLink::dockRetryTick()
{
    if (m_shutDown || m_host->relayIsStopped()) {
        m_dockTimer.stop();
        return;
    }
    // The number of requests measures the time passed. With a wait of 20000 ms, the tick after the
    // 20th request finds 20 * 1000 and gives up. The product is widened to 64 bits so that a long
    // wait cannot overflow it.
    if (qint64(m_dockSends) * dockRetryMs >= m_config.connectTimeoutMs) {
        m_dockTimer.stop();
        emit logLine(QStringLiteral("no answer to %1 dock requests at %2; connecting afresh")
                         .arg(m_dockSends)
                         .arg(m_currentRelay));
        // Without a restart the old choice would still stand, and the next attempt would ignore
        // every hello answer.
        m_choice.restart();
        if (m_config.tcpMode) {
            m_wire->abortSockets(false);
            m_wire->clearChosenSocket();
        }
        fallBack();
        return;
    }
    verbose(QStringLiteral("dock request unanswered, sent again"));
    sendDockRequest();
}

void RelayLink::sendDockRequest()
{
    // Counted even when no socket or association is found to send on, so that the repeats still
    // come to an end.
    ++m_dockSends;
    const QByteArray request = m_announcement.dockJson();
    if (m_config.tcpMode) {
        if (QTcpSocket *socket = m_wire->chosenSocket())
            m_wire->push(socket, packetTcp(qint8(Enums::RC_Dock), 0, 0, 0, request));
        return;
    }
    if (DtlsAssociation *association = m_wire->associationAt(m_currentRelay))
        m_wire->sendOn(association, packetUdp(qint8(Enums::RC_Dock), 0, 0, 0, request), 1);
}

// Moves the chosen socket to the relay's second port and settles the outcome within this call. The
// DTLS counterpart finishes later, in movedAssociationReady().
void RelayLink::connectToMiddlerTcp()
{
    if (!m_wire->chosenSocket())
        return;
    verbose(QStringLiteral("connectToMiddlerTcp"));
    if (m_wire->reconnectChosen(m_currentRelay, m_secondTcpPort, m_config.connectTimeoutMs)) {
        verbose(QStringLiteral("waitForConnected"));
        // On the second port the hello carries the bare project name instead of the JSON of the
        // first greeting.
        const packetTcp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0,
                              m_host->relayProjectName().toUtf8());
        m_wire->push(m_wire->chosenSocket(), hello);
        startHeartbeat();
        m_pollTimer.start(pollIntervalMs);
        m_host->startIdleCleanup(idleCleanupTcpMs);
        setStatus(Enums::TS_Connected);
    } else {
        verbose(QStringLiteral("!waitForConnected"));
        // The heartbeat started below brings the next attempt, as after fallBack().
        setStatus(Enums::TS_Reconnecting);
        startHeartbeat();
    }
}

// Only starts the move to the second port. The status stays unconnected until
// movedAssociationReady(), and the connect timer started by applyDockResponse() covers the wait:
// if the handshake does not finish, midTimeout() takes over.
void RelayLink::connectToMiddlerUdp()
{
    verbose(QStringLiteral("connectToMiddlerUdp"));
    DtlsAssociation *association = m_wire->newAssociation(m_currentRelay, m_secondUdpPort);
    connect(association, &DtlsAssociation::EncryptedConnectionReady, this,
            &RelayLink::movedAssociationReady);
    m_wire->moveToAssociation(association);
    association->startHandshake();
}

void RelayLink::movedAssociationReady(const QString &)
{
    if (m_shutDown)
        return;
    // Stopped first, as the time-out was guarding this very handshake.
    m_connectTimer.stop();
    sendToRelay(Enums::RC_ManagerHello, 0, m_host->relayProjectName().toUtf8(), 1);
    startHeartbeat();
    m_host->startIdleCleanup(idleCleanupDtlsMs);
    setStatus(Enums::TS_Connected);
}

// ---- Heartbeat and status ------------------------------------------------

void RelayLink::startHeartbeat()
{
    verbose(QStringLiteral("start timerHb"));
    m_heartbeatTimer.start(heartbeatIntervalMs);
    // A fresh link counts as just answered. With the flag or time of the previous link, the first
    // tick could declare the new one lost.
    m_heartbeatAnswered = true;
    m_lastHeartbeatAnswer = now();
}

// One timer serves two purposes: on a connected link each tick checks for the last answer and
// sends the next heartbeat, on a reconnecting one it starts attempts.
void RelayLink::heartbeatTick()
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    switch (m_status) {
    case Enums::TS_Reconnecting:
        // A dock request waiting for its answer is left alone: its repeat
        // gives up on its own, and starting afresh would close the
        // association its answer comes on.
        if (!m_connectTimer.isActive() && !m_dockTimer.isActive())
            launch();
        return;
    case Enums::TS_Connected: {
        const QDateTime current = now();
        // Both conditions are needed, since an answered heartbeat never counts as a loss. After an
        // answer at 0 s and silence since, the tick at 30 s still passes because 30 is not above
        // 30, and the one at 35 s drops the clients. The following tick then launches.
        if (!m_heartbeatAnswered && m_lastHeartbeatAnswer.secsTo(current) > linkLostSeconds) {
            verbose(QStringLiteral("last HB answer > hbi*3, setStatus AutoConn"));
            m_clients->dropAll();
            setStatus(Enums::TS_Reconnecting);
            return;
        }
        // Cleared before sending; heartbeatAnswer() sets it again when the relay replies.
        m_heartbeatAnswered = false;
        const QByteArray name = m_host->relayProjectName().toUtf8();
        if (m_config.tcpMode) {
            sendTcp(Enums::RC_Heartbeat, 0, 0, 0, name);
        } else {
            // Noted just before sending, as heartbeatAnswer() measures the round trip from it.
            m_lastDtlsHeartbeat = current;
            sendToRelay(Enums::RC_Heartbeat, 0, name, 1);
        }
        // The addresses go out again on each connected tick while the flag is set. On TCP the
        // relay's acknowledgement clears it in handleTcpPacket().
        if (m_announcement.lanChanged())
            sendLanAddresses();
        return;
    }
    // A link stopped elsewhere, such as by a dock answer with STP, ends its heartbeat here at the
    // next tick.
    case Enums::TS_Stopped:
        m_heartbeatTimer.stop();
        return;
    }
}

void RelayLink::sendLanAddresses()
{
    verbose(QStringLiteral("LAN ips/port changed, send to middler"));
    if (m_config.tcpMode)
        sendTcp(Enums::RC_NewIpsAck, 0, 0, 0, m_announcement.lanChangeJson());
    else
        sendToRelay(Enums::RC_NewIpsAck, 0, m_announcement.lanChangeJson(), 1);
}

// Announces a change according to the pair of old and new status. A pair not listed, such as
// reconnecting to stopped or a repeated status, produces no monitor line.
void RelayLink::setStatus(int newStatus)
{
    const auto next = Enums::ThreadState(newStatus);
    verbose(QStringLiteral("setStatus %1, curMIP: %2").arg(newStatus).arg(m_currentRelay));
    QString event;
    QString info;
    const auto connectedInfo = [this] { return relayAnswersText(relayIndexOf(m_currentRelay)); };
    if (m_status == Enums::TS_Stopped && next == Enums::TS_Connected) {
        event = tr(QStringLiteral("Connected to host server (%1)")).arg(modeName());
        info = connectedInfo();
    } else if (m_status == Enums::TS_Stopped && next == Enums::TS_Reconnecting) {
        event = tr(QStringLiteral("Start autoconnect"));
    } else if (m_status == Enums::TS_Connected && next == Enums::TS_Stopped) {
        event = tr(QStringLiteral("Stop"));
    } else if (m_status == Enums::TS_Connected && next == Enums::TS_Reconnecting) {
        event = tr(QStringLiteral("Connection with host lost.")) + QLatin1Char(' ')
            + tr(QStringLiteral("Start autoconnect"));
    } else if (m_status == Enums::TS_Reconnecting && next == Enums::TS_Connected) {
        event = tr(QStringLiteral("Connection with host restored (%1)")).arg(modeName());
        info = connectedInfo();
    }
    verbose(QStringLiteral("sysInfo %1").arg(info));
    // Sent before m_status changes, so a directly connected slot that calls status() still sees
    // the old value.
    if (!event.isEmpty())
        emit monitorLine(event, info);
    // Compared before the assignment below. relayStateChanged goes out even for an unchanged
    // status, because the association or socket may have changed; statusChanged needs a real
    // change.
    const bool changed = m_status != next;
    m_status = next;
    emit relayStateChanged();
    if (changed)
        emit statusChanged();
    verbose(QStringLiteral("END setStatus"));
}

void RelayLink::shutdown()
{
    m_connectTimer.stop();
    m_dockTimer.stop();
    m_heartbeatTimer.stop();
    m_pollTimer.stop();
    if (!m_config.tcpMode) {
        // The relay counts the project docked from the dock request on: while
        // its answer, or the move to the relay's second port, is awaited, the
        // leave goes on the association that docked.
        DtlsAssociation *association = m_wire->chosenAssociation();
        if ((!association || !association->isEncrypted()) && m_choice.chosen())
            association = m_wire->associationAt(m_currentRelay);
        // Without an encrypted association no leave notice is sent.
        if (association && association->isEncrypted()) {
            const packetUdp leave(qint8(Enums::RC_ManagerLeave), 0, 0, 0, m_announcement.leaveJson());
            m_wire->sendOn(association, leave, 1);
        }
    } else {
        m_wire->disconnectChosen();
    }
    // Nothing sets this back, so the link cannot be launched again; a new start needs a new
    // object.
    m_shutDown = true;
}

void RelayLink::closeLinks()
{
    m_wire->closeAssociations(QString());
    m_wire->abortSockets(false);
    emit relayStateChanged();
}

void RelayLink::stop()
{
    // Set before anything is closed, so that a disconnect signal raised by closeLinks() cannot
    // start a reconnection. No leave notice is sent on this path.
    m_shutDown = true;
    m_connectTimer.stop();
    m_dockTimer.stop();
    m_heartbeatTimer.stop();
    m_pollTimer.stop();
    closeLinks();
}

// ---- Readers ---------------------------------------------------------------

void RelayLink::pollRelaySocket()
{
    // The timer behind this starts in connectToMiddlerTcp() and keeps running when the relay is
    // lost, so a tick may well find no chosen socket.
    if (m_host->relayIsStopped() || m_shutDown || !m_config.tcpMode || !m_wire->chosenSocket())
        return;
    m_wire->readFrames(m_wire->chosenSocket());
}

void RelayLink::readRelayFrame(QTcpSocket *socket)
{
    m_wire->readFrames(socket);
}

void RelayLink::resumeReading()
{
    m_wire->resumeReading();
}

void RelayLink::readRelayDatagram(const QByteArray &data, const QString &senderIp,
                                  quint16 senderPort)
{
    // The association is taken from the signal's sender; in a direct call it is null.
    m_wire->readDatagram(qobject_cast<DtlsAssociation *>(sender()), data, senderIp, senderPort);
}

void RelayLink::relayFrame(tcpFrameRead &frame, qint64 frameBytes, QTcpSocket *socket)
{
    if (!m_clients->takeFrame(frame, frameBytes))
        return;
    // Heartbeats are left out to keep the verbose log readable. The sub-code is shown as a signed
    // byte, so 200 appears as -56.
    if (frame.packet.code != Enums::RC_Heartbeat)
        verbose(QStringLiteral("tcpMidReadyRead %1/%2")
                    .arg(int(frame.packet.code))
                    .arg(int(qint8(frame.packet.subCode))));
    handleTcpPacket(frame.packet, socket);
}

void RelayLink::relayDatagram(datagramRead &dg, DtlsAssociation *association, const QString &senderIp,
                              quint16 senderPort)
{
    const packetUdp &packet = dg.packet;
    // What another relay passes on about relayed clients never touches them.
    const bool aboutClients = packet.code == Enums::RC_FromClient || packet.code == Enums::RC_Resend
        || packet.code == Enums::RC_ManagerClients;
    // Tested before takeDatagram(), so that a packet from the wrong relay cannot change what is
    // kept about the clients.
    if (aboutClients && !fromDockedRelay(association, packet))
        return;
    if (m_clients->takeDatagram(dg, association))
        handleRelayPacket(packet, senderIp, senderPort, association);
}

bool RelayLink::fromDockedRelay(const QObject *link, const packetBase &packet)
{
    const QObject *docked = m_config.tcpMode ? static_cast<const QObject *>(m_wire->chosenSocket())
                                             : static_cast<const QObject *>(m_wire->chosenAssociation());
    // The link objects themselves are compared, not their addresses. A null link never matches,
    // and until the status is connected even the right relay's client packets are ignored.
    if (m_status == Enums::TS_Connected && link && link == docked)
        return true;
    verbose(QStringLiteral("relayed packet %1/%2 #%3 for client %4 ignored: not from the relay the project docked at")
                .arg(int(packet.code))
                .arg(int(packet.subCode))
                .arg(int(packet.packetNumber))
                .arg(int(packet.clientId)));
    return false;
}

void RelayLink::handleRelayPacket(const packetBase &packet, const QString &senderIp,
                                  quint16 senderPort, DtlsAssociation *association)
{
    switch (packet.code) {
    case Enums::RC_ManagerHello:
        recordHelloAnswer(relayIndexOf(association ? association->address() : senderIp),
                          packet.payload);
        return;
    case Enums::RC_Dock:
        // Both timers stop before the answer is applied, since applyDockResponse() may start the
        // connect timer again for a second port. The current relay is set before
        // writeLastRelayIndex(), which stores its index.
        m_connectTimer.stop();
        m_dockTimer.stop();
        m_currentRelay = association ? association->address() : senderIp;
        writeLastRelayIndex();
        applyDockResponse(packet.payload);
        return;
    case Enums::RC_Heartbeat:
        heartbeatAnswer();
        return;
    case Enums::RC_ManagerClients:
        m_clients->keepListed(packet.payload);
        return;
    case Enums::RC_FromClient:
    case Enums::RC_Resend:
        m_clients->dtlsPacket(packet, senderIp, senderPort);
        return;
    default:
        return;
    }
}

void RelayLink::handleTcpPacket(const packetTcp &packet, QTcpSocket *socket)
{
    switch (packet.code) {
    case Enums::RC_ManagerHello: {
        verbose(QStringLiteral("RC_ManagerHello"));
        // Going through the IPv4 number gives plain dotted text even when the socket reports an
        // IPv4-mapped IPv6 address, so the peer can be found in the host list.
        const quint32 ipv4 = socket->peerAddress().toIPv4Address();
        verbose(QStringLiteral("hostToIpv4String %1").arg(ipv4));
        const QString address = hostToIpv4String(ipv4);
        verbose(QStringLiteral("RC_ManagerHello %1").arg(address));
        recordHelloAnswer(relayIndexOf(address), packet.payload);
        return;
    }
    case Enums::RC_Dock:
        m_connectTimer.stop();
        m_dockTimer.stop();
        verbose(socket->peerAddress().toString());
        verbose(QStringLiteral("hostToIpv4String %1").arg(socket->peerAddress().toIPv4Address()));
        m_currentRelay = hostToIpv4String(socket->peerAddress().toIPv4Address());
        verbose(QStringLiteral("RC_Dock response"));
        writeLastRelayIndex();
        applyDockResponse(packet.payload);
        return;
    case Enums::RC_Heartbeat:
        heartbeatAnswer();
        return;
    case Enums::RC_NewIpsAck:
        verbose(QStringLiteral("middler response for ManagerNewIps"));
        m_announcement.setLanChanged(false);
        return;
    case Enums::RC_FromClient:
    case Enums::RC_ClientGoodbye:
        if (fromDockedRelay(socket, packet))
            m_clients->tcpPacket(packet, socket);
        return;
    default:
        return;
    }
}

void RelayLink::recordHelloAnswer(int index, const QByteArray &payload)
{
    // Docking (or docked) at one relay, a late answer of another must not
    // move the project there and rewrite the stored index.
    if (m_choice.chosen() || m_status == Enums::TS_Connected) {
        verbose(QStringLiteral("hello answer of relay %1 after the choice; ignored").arg(index));
        return;
    }
    // A true result means the choice can be made now, without waiting for the time-out.
    if (m_choice.recordAnswer(index, payload))
        midTimeout();
}

void RelayLink::applyDockResponse(const QByteArray &payload)
{
    // A payload that is not a JSON object gives an empty object, in which none of the keys below
    // is found.
    const QJsonObject response = QJsonDocument::fromJson(payload).object();
    // On DTLS this key ends the link with no automatic reconnection, and the terms in the response
    // are not taken.
    if (!m_config.tcpMode && response.contains(QStringLiteral("STP"))) {
        setStatus(Enums::TS_Stopped);
        return;
    }
    QString refusedKey;
    const DockTerms::Outcome outcome = m_terms.take(response, m_cipher, &refusedKey);
    // Refused templates leave the status as it was, and the docking goes no further.
    if (outcome == DockTerms::Refused) {
        emit monitorLine(tr(QStringLiteral("Statement templates of the host server refused (%1)")).arg(refusedKey),
                         m_currentRelay);
        emit templatesRefused(refusedKey);
        return;
    }
    emit relayStateChanged();
    // What a partial response brought has been announced above, but it does not complete the
    // docking.
    if (outcome == DockTerms::Partial)
        return;
    // A second answer (to a dock request sent again) leaves a docked link
    // where it is.
    if (m_status == Enums::TS_Connected)
        return;

    if (!m_config.tcpMode) {
        if (response.contains(QStringLiteral("UP"))) {
            // The port must arrive as a JSON string such as "5001": toString() gives empty text
            // for a JSON number, which would make the port 0.
            m_secondUdpPort = quint16(response.value(QStringLiteral("UP")).toString().toUInt());
            // The dock handler has stopped this timer; it runs again to limit the handshake on the
            // second port.
            m_connectTimer.start(m_config.connectTimeoutMs);
            verbose(QStringLiteral("MID_THREAD_UDP %1").arg(m_secondUdpPort));
            connectToMiddlerUdp();
            return;
        }
        startHeartbeat();
        m_host->startIdleCleanup(idleCleanupDtlsMs);
        // With no second port the association that docked becomes the chosen one. This precedes
        // the connected status, as fromDockedRelay() accepts client packets from the chosen
        // association only.
        m_wire->setChosenAssociation(m_wire->associationAt(m_currentRelay));
        m_heartbeatAnswered = true;
        setStatus(Enums::TS_Connected);
        return;
    }
    if (response.contains(QStringLiteral("TP"))) {
        verbose(QStringLiteral("read MID_THREAD_TCP"));
        m_secondTcpPort = quint16(response.value(QStringLiteral("TP")).toString().toUInt());
        verbose(QStringLiteral("MID_THREAD_TCP %1").arg(m_secondTcpPort));
        connectToMiddlerTcp();
        return;
    }
    // The TCP socket picked in midTimeout() simply stays in use, so only the timers and the status
    // remain to be set.
    startHeartbeat();
    verbose(QStringLiteral("start timerCleanIdle"));
    m_host->startIdleCleanup(idleCleanupTcpMs);
    setStatus(Enums::TS_Connected);
}

void RelayLink::heartbeatAnswer()
{
    const QDateTime current = now();
    m_heartbeatAnswered = true;
    m_lastHeartbeatAnswer = current;
    // Before the first DTLS heartbeat there is no sending time to measure from.
    if (!m_config.tcpMode && m_lastDtlsHeartbeat.isValid()) {
        const qint64 roundTrip = m_lastDtlsHeartbeat.msecsTo(current);
        // The new value is the mean of the stored and the measured time, which smooths single
        // outliers: 40 ms stored and 100 ms measured give 70.
        m_wire->setRoundTrip(quint8((roundTrip + m_wire->roundTrip()) / 2));
        emit relayStateChanged();
    }
}
