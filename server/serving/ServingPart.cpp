/*
 * Gives a part of the serving its way to the rest of the project. The constructor takes the host,
 * client table and ledger once, so the serving must already provide them; sibling parts and
 * servers are looked up on every call.
 */
#include "ServingPart.h"

#include "ProjectServing.h"

ServingPart::ServingPart(ProjectServing &serving)
    : m_serving(serving)
    , m_host(serving.host())
    , m_clients(serving.clients())
    , m_ledger(serving.ledger())
{
}

ServingOutbox &ServingPart::outbox() const
{
    return m_serving.outbox();
}

ServingSessions &ServingPart::sessions() const
{
    return m_serving.sessions();
}

ServingLogins &ServingPart::logins() const
{
    return m_serving.logins();
}

DtlsIntake &ServingPart::dtlsIntake() const
{
    return m_serving.dtlsIntake();
}

TcpIntake &ServingPart::tcpIntake() const
{
    return m_serving.tcpIntake();
}

DtlsServer *ServingPart::dtls() const
{
    return m_serving.dtlsServer();
}

TcpServer *ServingPart::tcp() const
{
    return m_serving.tcpServer();
}
