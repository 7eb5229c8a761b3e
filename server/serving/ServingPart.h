#pragma once

class ClientTable;
class DtlsIntake;
class DtlsServer;
class PeerLedger;
class ProjectServing;
class ServingHost;
class ServingLogins;
class ServingOutbox;
class ServingSessions;
class TcpIntake;
class TcpServer;

// What every part of a project's serving reaches: the project through its
// host, the shared client table and ledger, the servers and the other parts.
class ServingPart
{
protected:
    explicit ServingPart(ProjectServing &serving);
    ~ServingPart() = default;

    ServingOutbox &outbox() const;
    ServingSessions &sessions() const;
    ServingLogins &logins() const;
    DtlsIntake &dtlsIntake() const;
    TcpIntake &tcpIntake() const;
    // Null before the servers are made.
    DtlsServer *dtls() const;
    TcpServer *tcp() const;

    ProjectServing &m_serving;
    ServingHost *m_host;
    ClientTable &m_clients;
    PeerLedger &m_ledger;
};
