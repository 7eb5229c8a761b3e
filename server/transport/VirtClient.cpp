/*
 * Keeps the state of one client and builds its names through clientText from login, os and the two
 * parts that setComp fills, so os has to be set before setComp runs.
 */
#include "VirtClient.h"

#include "LocalClock.h"
#include "clientText.h"

VirtClient::VirtClient(quint8 clientId, const QString &address, quint16 port, QObject *parent)
    : QObject(parent)
    , clientId(clientId)
    , address(QString(address).remove(QStringLiteral("::ffff:")))
    , port(port)
{
    // The bare name would be the constructor's parameter, which may still carry "::ffff:"; this->
    // picks the member, already stripped of it.
    hostAddress = QHostAddress(this->address);
    const QDateTime now = LocalClock::now();
    lastReceiveTime = now;
    lastWorkTime = now;
    connectionTime = now;
    firstChunkTime = now;
    resendDeadline = now;
}

QString VirtClient::displayName() const
{
    return clientText::displayName(login, computerPart);
}

QString VirtClient::userName() const
{
    return clientText::userName(login, domainPart, computerPart);
}

QString VirtClient::osTaggedName() const
{
    return clientText::osTaggedName(os, domainPart);
}

QString VirtClient::addressText() const
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

void VirtClient::setComp(const QString &comp)
{
    clientText::splitComp(os, comp, &domainPart, &computerPart);
}
