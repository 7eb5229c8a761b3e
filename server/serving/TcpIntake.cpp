#include "TcpIntake.h"

#include "ClientTable.h"
#include "LanExchange.h"
#include "Logger.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "ServingLogins.h"
#include "ServingOutbox.h"
#include "ServingSessions.h"
#include "TcpClient.h"
#include "TcpServer.h"

#include <QDataStream>
#include <QPointer>

#include <optional>

TcpIntake::TcpIntake(ProjectServing &serving)
    : ServingPart(serving)
{
}

void TcpIntake::newConnection(TcpClient *connection)
{
    connection->setLedger(m_serving.sharedLedger());
    connectClient(connection, true);
}

void TcpIntake::connectClient(TcpClient *connection, bool connect)
{
    // The connection rides along in the slot: sender() would search every
    // connected socket on each frame.
    if (connect) {
        QObject::connect(connection, &QTcpSocket::readyRead, &m_serving, [this, connection] {
            m_serving.turns()->post(quintptr(connection), connection);
        });
        QObject::connect(connection, &QTcpSocket::disconnected, &m_serving,
                         [this, connection] { disconnected(connection); });
    } else {
        QObject::disconnect(connection, &QTcpSocket::readyRead, &m_serving, nullptr);
        QObject::disconnect(connection, &QTcpSocket::disconnected, &m_serving, nullptr);
        m_serving.turns()->forget(quintptr(connection));
    }
}

bool TcpIntake::closeOverdueFrame(TcpClient *connection)
{
    if (!connection->frameOverdue())
        return false;
    m_host->writeToLog(QStringLiteral("frame of %1 bytes from %2 did not arrive in %3 s; connection closed")
                           .arg(connection->pendingFrameLength).arg(connection->peerKey())
                           .arg(TcpClient::frameAllowedMs(connection->pendingFrameLength) / 1000));
    dropFrameConnection(connection);
    return true;
}

void TcpIntake::freeStalledFrames()
{
    if (m_stallCheck.isValid() && !m_stallCheck.hasExpired(ProjectServing::stallCheckMs))
        return;
    m_stallCheck.start();
    for (quint8 n : m_clients.lanTcpNumbers()) {
        TcpClient *connection = m_clients.lanTcpClientByNumber(n);
        if (!connection || connection->stalledMs() <= TcpClient::frameStallMs)
            continue;
        m_host->writeToLog(QStringLiteral("frame of %1 bytes from %2 stopped moving for %3 s while others wait for the "
                                          "budget; connection closed")
                               .arg(connection->pendingFrameLength).arg(connection->peerKey())
                               .arg(connection->stalledMs() / 1000));
        dropFrameConnection(connection);
    }
}

void TcpIntake::dropFrameConnection(TcpClient *connection)
{
    connection->releaseFrame();
    const int n = m_clients.lanTcpNumber(connection);
    if (n >= 0) {
        sessions().cleanLANClient(quint8(n), false, true);
    } else {
        connectClient(connection, false);
        connection->abort();
        connection->deleteLater();
    }
}

RequestTurns::Result TcpIntake::serveTurn(TcpClient *connection)
{
    if (m_host->isStopped())
        return RequestTurns::Idle;   // read again when the pause ends
    std::optional<Logger::AddressScope> lines;   // a peer before its login gets a share of the text log
    if (!connection->loggedIn)
        lines.emplace(connection->addressText());
    if (connection->state() != QAbstractSocket::ConnectedState)
        return RequestTurns::Idle;
    if (!connection->loggedIn) {
        const QString address = connection->addressText();
        // While its own wrong answer waits, a connection sends no more logins.
        if (connection->answerWaits || logins().guard().admitWaitMs(address, logins().guardNow()) > 0)
            return RequestTurns::Blocked;
        // A login that waited for its address's share of waiting names.
        if (connection->parkedLogin) {
            if (logins().guard().mustWait(address, connection->peerKey(), connection->parkedLogin->login))
                return RequestTurns::Blocked;
            const packetTcp parked = connection->parkedLogin->packet;
            connection->parkedLogin.reset();
            const QPointer<TcpClient> still(connection);
            logins().loginLanTcp(connection, parked);
            if (still && connection->parkedLogin)
                return RequestTurns::Blocked;
            return still && connection->state() == QAbstractSocket::ConnectedState && connection->bytesAvailable() > 0
                ? RequestTurns::More
                : RequestTurns::Idle;
        }
    }
    // A connection that does not read its replies is not read either.
    if (outbox().repliesWait(connection->queuedReplyBytes()))
        return RequestTurns::Blocked;
    if (closeOverdueFrame(connection))
        return RequestTurns::Idle;
    const QPointer<TcpClient> guard(connection);
    const qint64 availableAtStart = connection->bytesAvailable();
    const auto next = [&] {
        return guard && connection->state() == QAbstractSocket::ConnectedState && connection->bytesAvailable() > 0
            ? RequestTurns::More
            : RequestTurns::Idle;
    };
    // Before its login a connection gets only as much as a login needs.
    const bool loggedIn = m_clients.lanTcpNumber(connection) >= 0;
    tcpFrameRead r = connection->readFrame(
        loggedIn ? LanExchange::maxRequestFrameLength : TcpServer::maxLoginFrameLength, false);
    switch (r.status) {
    case tcpFrameRead::NeedMore:
        return RequestTurns::Idle;
    case tcpFrameRead::OverBudget:
        // It does not fit the budget now: it waits, its socket unread, and
        // frames that stopped moving give up their share to it.
        freeStalledFrames();
        return RequestTurns::Blocked;
    case tcpFrameRead::Oversized: {
        m_host->writeToLog(QStringLiteral("frame of %1 bytes from %2 refused, connection closed")
                               .arg(r.length).arg(connection->peerKey()));
        dropFrameConnection(connection);
        return RequestTurns::Idle;
    }
    case tcpFrameRead::BadMagic:
        m_serving.debug(QStringLiteral("READ NOT FROM KIVO %1 %2 / %3 %4 %5")
                            .arg(availableAtStart)
                            .arg(connection->bytesAvailable())
                            .arg(r.packet.magic.size() > 0 ? quint8(r.packet.magic.at(0)) : 0)
                            .arg(r.packet.magic.size() > 1 ? quint8(r.packet.magic.at(1)) : 0)
                            .arg(r.packet.magic.size() > 2 ? quint8(r.packet.magic.at(2)) : 0));
        return next();
    case tcpFrameRead::Malformed:
        // A frame whose array leaves bytes over reads well: only what
        // is left is worth a line.
        if (r.streamStatus != QDataStream::Ok)
            m_serving.debug(QStringLiteral("datastream status: %1").arg(r.streamStatus));
        m_serving.debug(QStringLiteral("conn->bytesAvailable: %1, !dsr.atEnd()").arg(connection->bytesAvailable()));
        return next();
    case tcpFrameRead::Ok:
        break;
    }
    packetTcp &packet = r.packet;
    // The sender and the code are judged before the payload is inflated.
    if (!loggedIn && packet.code != Enums::RC_Login) {
        m_serving.debug(
            QStringLiteral("frame %1 from %2 before its login ignored").arg(packet.code).arg(connection->peerKey()));
        return next();
    }
    packet.payload = PayloadCodec::uncompress(
        r.compressed, loggedIn ? LanExchange::maxRequestPayloadSize : TcpServer::maxLoginPayloadSize, &r.payloadOk);
    if (!r.payloadOk) {
        m_host->writeToLog(QStringLiteral("payload of a frame (code %1) from %2 does not uncompress, dropped")
                               .arg(packet.code).arg(connection->peerKey()));
        return next();
    }
    if (m_serving.verbose())
        m_serving.debug(QStringLiteral("tcpClientReadyRead %1/%2 #%3 %4")
                            .arg(packet.code).arg(packet.subCode).arg(packet.packetNumber).arg(connection->peerKey()));

    const int number = m_clients.lanTcpNumber(connection);
    if (number < 0) {
        if (packet.code == Enums::RC_Login)
            logins().loginLanTcp(connection, packet);
        if (guard && connection->parkedLogin)
            return RequestTurns::Blocked;
        return next();
    }
    const quint8 n = quint8(number);
    if (sessions().endsLanSession(n, packet.code))
        return RequestTurns::Idle;
    connection->lastReceiveTime = m_serving.now();
    outbox().writeFrame(connection, ServingOutbox::tcpAckFrame());
    const quint8 code = packet.code == Enums::RC_FromClient ? packet.subCode : quint8(packet.code);
    // On TCP a keep-alive is acknowledged and dispatched like any other
    // code, as on the relayed TCP road: nothing echoes it. It is no work.
    if (code != Enums::RC_KeepAlive)
        connection->lastWorkTime = connection->lastReceiveTime;
    m_host->processRequest(n, false, code, packet.packetNumber, packet.payload);
    if (!guard || m_clients.lanTcpNumber(connection) != number)
        return RequestTurns::Idle;
    return next();
}

void TcpIntake::resumeReading()
{
    // Frames that arrived while reading was paused wait in the buffers;
    // no new readyRead may come for them.
    if (TcpServer *server = m_serving.tcpServer()) {
        const QList<TcpClient *> connections = server->findChildren<TcpClient *>();
        for (TcpClient *connection : connections) {
            if (connection->bytesAvailable() > 0)
                m_serving.turns()->post(quintptr(connection), connection);
        }
    }
}

void TcpIntake::disconnected(TcpClient *connection)
{
    m_serving.debug(QStringLiteral("clientDisconnected %1").arg(connection->peerKey()));
    const int n = m_clients.lanTcpNumber(connection);
    if (n >= 0) {
        sessions().cleanLANClient(quint8(n), true, false);
    } else {
        // Never logged in: nothing to log, only the connection to release.
        connectClient(connection, false);
        connection->deleteLater();
    }
}

