#pragma once

#include "ServingPart.h"
#include "PeerLedger.h"

#include <QList>
#include <QString>

class ClientTable;
class DtlsServer;
class ProjectServing;
class DtlsIntake;
class TcpIntake;
class ServingOutbox;
class QTimer;
class ServingHost;

// The client sessions: the number a login gets (its share, the host-wide
// ceiling, an idle session giving way), the end of a session by goodbye,
// login again or removal, and the idle clean-up that drops silent and
// inactive clients on its timer.
class ServingSessions : public ServingPart
{
public:
    explicit ServingSessions(ProjectServing &serving);

    // Made with the servers.
    void createIdleTimer(int intervalMs);
    QTimer *idleTimer() const { return m_idleTimer; }

    // The number for a LAN login that passed its check, or -1 with the reason.
    int numberForLogin(const QString &address, const PeerLedger::Holder &holder, QString *reason);
    // A logged-in LAN client that sends a login again, or a goodbye, ends its
    // session; true when the packet was one of those.
    bool endsLanSession(quint8 clientId, qint8 code);
    void cleanLANClient(quint8 clientId, bool informMiddler, bool removed);
    void cleanMidClient(quint8 clientId, bool informMiddler, bool removed);
    void cleanLANClients(const QList<quint8> &clientIds, bool informMiddler);
    void cleanMidClients(const QList<quint8> &clientIds, bool informMiddler);
    void cleanIdleClients();

private:
    QTimer *m_idleTimer = nullptr;
};
