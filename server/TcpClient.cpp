/*
 * Keeps the state of one client connection and cuts its byte stream into frames: a 4-byte
 * big-endian length, then the body. readFrame() is called again as bytes come in, and
 * pendingFrameLength remembers a length already read. A body that fits the socket's buffer waits
 * there; a longer one is charged to m_ledger and gathered in pieces until releaseFrame() gives the
 * charge back. frameOverdue() tells when such a gathering has taken too long.
 */
#include "TcpClient.h"

#include "LocalClock.h"
#include "clientText.h"

#include <QHostAddress>
#include <QtEndian>

TcpClient::TcpClient(QObject *parent)
    : QTcpSocket(parent)
    , connectionTime(LocalClock::now())
    , lastReceiveTime(connectionTime)
{
}

TcpClient::~TcpClient()
{
    releaseFrame();
    // The socket's own destructor would close it too, but only after this
    // record's members are gone: its handlers read them.
    if (state() != QAbstractSocket::UnconnectedState)
        abort();
}

namespace {
double frameTimeScale = 1.0;
}

void TcpClient::setFrameTimeScale(double scale)
{
    frameTimeScale = scale;
}

void TcpClient::releaseFrame()
{
    if (m_ledger && m_reserved > 0)
        m_ledger->release(PeerLedger::FrameBytes, PeerLedger::Item(quintptr(this)));
    m_reserved = 0;
    m_gathered.clear();
    m_gatheredBytes = 0;
    m_frameClock.invalidate();
    m_progress.invalidate();
}

bool TcpClient::frameOverdue() const
{
    // Only a frame charged to the ledger is timed. At scale 1 a frame of 1048576 bytes may take
    // 30000 + 1048576 * 1000 / 65536 = 46000 ms.
    return m_reserved > 0 && m_frameClock.isValid()
        && m_frameClock.elapsed() > qint64(frameAllowedMs(m_reserved) * frameTimeScale);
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
    if (!m_peerKey.isEmpty())
        return m_peerKey;
    return QStringLiteral("%1|%2").arg(peerAddress().toString()).arg(peerPort());
}

void TcpClient::takePeer()
{
    // Taken while the socket is connected: Qt forgets the peer's address on disconnect, and
    // peerKey() must still name the connection afterwards.
    m_addressText = peerAddress().toString();
    m_peerKey = QStringLiteral("%1|%2").arg(m_addressText).arg(peerPort());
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
        // An empty frame is complete already. It must not reach pendingFrameLength, where 0 means
        // that no length has been read.
        if (length == 0)
            return tcpFrame::parseBody(QByteArray(), inflate);
        pendingFrameLength = length;
    }
    const qint64 length = qint64(pendingFrameLength);
    QByteArray body;
    if (m_gatheredBytes == 0 && bytesAvailable() >= length) {
        // The usual case: the whole frame is in the socket's buffer.
        body = read(length);
    } else if (m_gatheredBytes == 0 && (readBufferSize() == 0 || length <= readBufferSize())) {
        // It fits the socket's buffer: it waits there whole.
        return r;
    } else {
        if (m_reserved == 0 && m_ledger) {
            // The whole frame's length, taken once: a frame that has begun
            // always completes, and one that does not fit waits unread.
            const PeerLedger::Holder holder =
                budgetHolderSet ? budgetHolder : PeerLedger::addressHolder(peerAddress());
            if (!m_ledger->fits(PeerLedger::FrameBytes, holder, length)) {
                r.status = tcpFrameRead::OverBudget;
                r.length = pendingFrameLength;
                return r;
            }
            m_ledger->charge(PeerLedger::FrameBytes, PeerLedger::Item(quintptr(this)), holder, length);
            m_reserved = length;
            m_frameClock.start();
            m_progress.start();
            m_progressBytes = 0;
        }
        const qint64 take = qMin(length - m_gatheredBytes, bytesAvailable());
        if (take > 0) {
            m_gathered.append(read(take));
            m_gatheredBytes += take;
            // The progress clock starts anew only after frameStallBytes more have come, so a
            // trickle of single bytes does not count as progress.
            if ((m_progressBytes += take) >= frameStallBytes) {
                m_progress.start();
                m_progressBytes = 0;
            }
        }
        if (m_gatheredBytes < length)
            return r;
        body.reserve(int(length));
        for (const QByteArray &piece : qAsConst(m_gathered))
            body += piece;
        // The charge ends here because the pieces are now joined in body; releaseFrame() also
        // empties m_gathered and sets the counters to zero for the next frame.
        releaseFrame();
    }
    pendingFrameLength = 0;
    return tcpFrame::parseBody(body, inflate);
}
