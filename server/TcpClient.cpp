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

TcpClient::~TcpClient()
{
    releaseFrame();
}

void TcpClient::releaseFrame()
{
    if (m_budget)
        m_budget->used -= m_gatheredBytes;
    m_gathered.clear();
    m_gatheredBytes = 0;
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
        if (length == 0)
            return tcpFrame::parseBody(QByteArray(), inflate);
        pendingFrameLength = length;
    }
    const qint64 length = qint64(pendingFrameLength);
    QByteArray body;
    if (m_gatheredBytes == 0 && bytesAvailable() >= length) {
        // The usual case: the whole frame is in the socket's buffer.
        body = read(length);
    } else {
        const qint64 take = qMin(length - m_gatheredBytes, bytesAvailable());
        if (take > 0) {
            if (m_budget && m_budget->used + take > m_budget->limit) {
                r.status = tcpFrameRead::OverBudget;
                r.length = pendingFrameLength;
                return r;
            }
            m_gathered.append(read(take));
            m_gatheredBytes += take;
            if (m_budget)
                m_budget->used += take;
        }
        if (m_gatheredBytes < length)
            return r;
        body.reserve(int(length));
        for (const QByteArray &piece : qAsConst(m_gathered))
            body += piece;
        releaseFrame();
    }
    pendingFrameLength = 0;
    return tcpFrame::parseBody(body, inflate);
}
