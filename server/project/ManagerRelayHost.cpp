/*
 * Connects a project's manager with its relay link, in both directions. What the link reports (log
 * lines, status, relay state) is passed on to the manager and its serving side through signals.
 * What the link asks for (ports, names, client records, the clock) is answered by calls to the
 * manager or its serving side, so this class keeps no client state of its own. Requests and logins
 * that arrive over the relay take the same way into the manager and the serving side.
 */
#include "ManagerRelayHost.h"

#include "DBManager.h"
#include "ProjectServing.h"
#include "VirtClient.h"

#include <QTimer>

// The manager's serving side must exist by now, because one of its signals is connected here. The
// link is a child of this host, and the host a child of the manager.
ManagerRelayHost::ManagerRelayHost(DBManager *manager, const RelayLink::Config &config)
    : QObject(manager)
    , m_manager(manager)
    , m_link(new RelayLink(this, config, this))
{
    connect(m_link, &RelayLink::monitorLine, m_manager,
            [this](const QString &event, const QString &info) { m_manager->addMonitorRecord(event, info); });
    connect(m_link, &RelayLink::debugLine, m_manager,
            [this](const QString &text) { m_manager->writeDebug(text); });
    connect(m_link, &RelayLink::logLine, m_manager, [this](const QString &text) { m_manager->writeToLog(text); });
    connect(m_link, &RelayLink::relayStateChanged, this, &ManagerRelayHost::syncState);
    connect(m_link, &RelayLink::statusChanged, m_manager, &DBManager::StatusChanged);
    connect(m_link, &RelayLink::hostConnecting, m_manager,
            [this](int state) { emit m_manager->HostConnecting(m_manager->projectName(), state); });
    // The idle clean-up refreshes the LAN addresses that code 109 reports.
    connect(m_manager->serving(), &ProjectServing::idleCleanupStarting, m_link,
            [this] { m_link->setLanAddressesChanged(m_link->gatherLanAddresses()); });
    // The manager's stop: the link has sent its stop notice and the serving
    // side has dropped the clients; nothing of the link may run after it.
    connect(m_manager, &DBManager::Finished, m_link, &RelayLink::stop);
}

ManagerRelayHost::~ManagerRelayHost()
{
    // The link's children go first, while this host still answers them.
    delete m_link;
}

// Copies the link's whole relay state at each change, so the serving side and the manager hold
// values as of the last signal. Statement templates are merged in: a key is added or overwritten,
// but one that the link no longer has stays with the manager.
void ManagerRelayHost::syncState()
{
    ProjectServing *serving = m_manager->serving();
    serving->setRelayAssociation(m_link->association());
    serving->setRelaySocket(m_link->relaySocket());
    serving->setRelayRoundTrip(m_link->relayRoundTrip());
    for (auto it = m_link->statementTemplates().cbegin(); it != m_link->statementTemplates().cend(); ++it)
        m_manager->statementTemplates.insert(it.key(), it.value());
    m_manager->setRelayLoginValues(m_link->cloudUser(), m_link->cloudAuth(), m_link->promo());
}

QString ManagerRelayHost::relayProjectName() const
{
    return m_manager->projectName();
}

QString ManagerRelayHost::relayProjectTag() const
{
    return m_manager->projectTag();
}

quint16 ManagerRelayHost::relayDtlsServerPort() const
{
    return m_manager->serving()->dtlsPort();
}

quint16 ManagerRelayHost::relayLanTcpPort() const
{
    return m_manager->serving()->tcpPort();
}

quint16 ManagerRelayHost::relayFileServerPort() const
{
    return m_manager->fileServerPort();
}

QString ManagerRelayHost::relayStorageCredentials() const
{
    const fileStorage &storage = m_manager->storage();
    // Only storage of type 2 has credentials to report, as "l:p"; the empty text stands for none.
    if (storage.t != 2)
        return QString();
    return QStringLiteral("%1:%2").arg(storage.l, storage.p);
}

QString ManagerRelayHost::relayProjectSettingsPath() const
{
    return m_manager->projectDir().filePath(DBManager::settingsFileName);
}

bool ManagerRelayHost::relayIsStopped() const
{
    return m_manager->isStopped();
}

// Taken from the serving side, so that the link and the serving side measure client times by one
// clock.
QDateTime ManagerRelayHost::relayedClientTime() const
{
    return m_manager->serving()->now();
}

VirtClient *ManagerRelayHost::relayedClient(quint8 number) const
{
    return m_manager->serving()->clients().relayedClientByNumber(number);
}

QList<quint8> ManagerRelayHost::relayedClientNumbers() const
{
    return m_manager->serving()->clients().relayedNumbers();
}

// Returns a reference to the serving side's own state, so what the link changes in it takes effect
// there.
exchangeState &ManagerRelayHost::relayedExchange(const VirtClient *client)
{
    return m_manager->serving()->clients().exchange(client);
}

void ManagerRelayHost::cleanMidClient(quint8 number, bool informRelay, bool removed)
{
    m_manager->serving()->cleanMidClient(number, informRelay, removed);
}

void ManagerRelayHost::relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber)
{
    m_manager->serving()->relayedLogin(record, payload, packetNumber);
}

void ManagerRelayHost::processRequest(quint8 number, bool relayed, int code, quint8 packetNumber,
                                      const QByteArray &payload)
{
    // The code is narrowed to eight bits, so only values from 0 to 255 arrive unchanged.
    m_manager->processRequest(number, relayed, quint8(code), packetNumber, payload);
}

void ManagerRelayHost::relayedClientParamsChanged(VirtClient *client)
{
    const quint8 roundTrip = m_link->relayRoundTrip();
    // The signal goes out only when paramsChanged reports a difference, which spares listeners
    // repeated values.
    if (client->paramsChanged(client->sendInterval, roundTrip))
        emit m_manager->ClientParamsChanged(m_manager->projectName(), client->clientId, true,
                                            client->sendInterval, roundTrip);
}

void ManagerRelayHost::relayedChunksPending()
{
    QTimer *resend = m_manager->serving()->resendTimer();
    // A running timer is left alone: starting it again would put off its tick by another 50 ms
    // with each new chunk.
    if (resend && !resend->isActive())
        resend->start(50);
}

void ManagerRelayHost::relayedChunksHeld(quint8 number, qint64 bytes)
{
    m_manager->serving()->chargeRelayedChunks(number, bytes);
}

void ManagerRelayHost::startIdleCleanup(int intervalMs)
{
    // Unlike the resend timer, this one is restarted even while running, so the new interval
    // counts from now.
    if (QTimer *idle = m_manager->serving()->idleTimer())
        idle->start(intervalMs);
}
