#pragma once

#include "RelayHost.h"
#include "RelayLink.h"

#include <QObject>

class DBManager;

// Ties a project manager to its relay link: answers the link's questions from
// the manager and its serving side, and hands what the link learns (the
// chosen association or socket, the templates, the login values) back to them.
// A child of the manager, in the project's thread.
class ManagerRelayHost : public QObject, public RelayHost
{
    Q_OBJECT
public:
    ManagerRelayHost(DBManager *manager, const RelayLink::Config &config);
    ~ManagerRelayHost() override;

    RelayLink *link() const { return m_link; }

    QString relayProjectName() const override;
    QString relayProjectTag() const override;
    quint16 relayDtlsServerPort() const override;
    quint16 relayLanTcpPort() const override;
    quint16 relayFileServerPort() const override;
    QString relayStorageCredentials() const override;
    QString relayProjectSettingsPath() const override;
    bool relayIsStopped() const override;
    QDateTime relayedClientTime() const override;

    VirtClient *relayedClient(quint8 number) const override;
    QList<quint8> relayedClientNumbers() const override;
    exchangeState &relayedExchange(const VirtClient *client) override;
    void cleanMidClient(quint8 number, bool informRelay, bool removed) override;
    void relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber) override;
    void processRequest(quint8 number, bool relayed, int code, quint8 packetNumber,
                        const QByteArray &payload) override;
    void relayedClientParamsChanged(VirtClient *client) override;
    void relayedChunksPending() override;
    void relayedChunksHeld(quint8 number, qint64 bytes) override;
    void startIdleCleanup(int intervalMs) override;

private:
    void syncState();

    DBManager *m_manager;
    RelayLink *m_link;
};
