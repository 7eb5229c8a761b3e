#include "TcpClient.h"

#include "clientText.h"

#include <QHostAddress>
#include <QtEndian>

TcpClient::TcpClient(QObject *parent)
    : QTcpSocket(parent)
    , connectionTime(QDateTime::currentDateTime())
    , lastReceiveTime(connectionTime)
{
}

QString TcpClient::displayName() const
{
    return clientText::displayName(login, computerPart);
}

QString TcpClient::userName() const
{
    return clientText::userName(login, domainPart, computerPart);
}

QString TcpClient::osTaggedName() const
{
    return clientText::osTaggedName(os, domainPart);
}

QString TcpClient::peerKey() const
{
    return QStringLiteral("%1|%2").arg(peerAddress().toString()).arg(peerPort());
}

void TcpClient::setComp(const QString &comp)
{
    clientText::splitComp(os, comp, &domainPart, &computerPart);
}

tcpFrameRead TcpClient::readFrame(quint32 maxLength, bool inflate)
{
    tcpFrameRead r;
    if (pendingFrameLength == 0) {
        if (bytesAvailable() < 4)
            return r;
        char prefix[4];
        if (read(prefix, 4) != 4)
            return r;
        const quint32 length = qFromBigEndian<quint32>(prefix);
        r.length = length;
        const tcpFrameRead::Status status = tcpFrame::checkLength(length, maxLength);
        if (status == tcpFrameRead::Oversized) {
            r.status = status;
            return r;
        }
        if (length == 0) {
            r.status = tcpFrameRead::Malformed;
            r.consumed = 4;
            return r;
        }
        pendingFrameLength = length;
    }
    if (bytesAvailable() < qint64(pendingFrameLength))
        return r;
    const QByteArray body = read(qint64(pendingFrameLength));
    pendingFrameLength = 0;
    return tcpFrame::parseBody(body, inflate);
}
