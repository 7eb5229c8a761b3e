/*
 * Gives LAN logins their client numbers and ends LAN and relayed sessions. Each end of a session
 * goes through cleanLANClient or cleanMidClient, which take the record out of the client table,
 * log the exit, close what belongs to the client and release its ledger items and holds.
 * numberForLogin uses the same road to free a number for a new login. The list functions and the
 * idle pass hold back the notice for each client and send one client list at the end.
 */
#include "ServingSessions.h"

#include "ClientTable.h"
#include "DtlsAssociation.h"
#include "DtlsIntake.h"
#include "DtlsServer.h"
#include "Logger.h"
#include "ProjectServing.h"
#include "ServingHost.h"
#include "ServingOutbox.h"
#include "TcpClient.h"
#include "TcpIntake.h"
#include "Translator.h"
#include "VirtClient.h"

#include <QTimer>

namespace {

// Codes for the action log entry of a session's end: 1000 after a goodbye or a lost connection,
// 1003 when the session is removed, gives way or is ended by a repeated login.
constexpr int actionExit = 1000;
constexpr int actionRemoved = 1003;

} // namespace

ServingSessions::ServingSessions(ProjectServing &serving)
    : ServingPart(serving)
{
}

void ServingSessions::createIdleTimer(int intervalMs)
{
    // The serving object owns the timer as its Qt parent; it is neither started nor connected
    // here.
    m_idleTimer = new QTimer(&m_serving);
    m_idleTimer->setInterval(intervalMs);
}

// May end another session to make room, so pointers to client records must not be kept across this
// call. The reason stays untouched when a number is found.
int ServingSessions::numberForLogin(const QString &peerAddress, const PeerLedger::Holder &holder, QString *reason)
{
    // Strips the prefix of an IPv4-mapped IPv6 address; the result is used only in log lines.
    const QString address = QString(peerAddress).remove(QStringLiteral("::ffff:"));
    const QDateTime time = m_serving.now();
    const bool tcpMode = m_host->isTcpMode();
    // Reads both times from the table of the current mode. When no client has the number it
    // returns false and leaves the outputs as they were.
    const auto record = [&](quint8 n, QDateTime *work, QDateTime *receive) {
        if (tcpMode) {
            const TcpClient *c = m_clients.lanTcpClientByNumber(n);
            if (!c)
                return false;
            *work = c->lastWorkTime;
            *receive = c->lastReceiveTime;
        } else {
            const VirtClient *c = m_clients.lanUdpClientByNumber(n);
            if (!c)
                return false;
            *work = c->lastWorkTime;
            *receive = c->lastReceiveTime;
        }
        return true;
    };
    // A login (or, without logins, an address) at its share may only replace
    // one of its own sessions; else a free number, else a session of the
    // holder of most that is silent past the silence limit: a live session
    // never gives way to another login. Either has done no work for a while.
    const qint64 own = m_ledger.held(PeerLedger::Sessions, holder);
    // With a share of 4, a login holding 3 sessions may still get a free number; one holding 4 may
    // not.
    const bool atShare = own >= m_host->sessionsPerAddress();
    // All projects' sessions past the host's ceiling, this one beyond its
    // fair part: as if every number were taken.
    const bool hostFull = !atShare && !m_ledger.fits(PeerLedger::Sessions, holder);
    // The -1 skips the free numbers, so a login at its share or a full host goes on to the search
    // for a session to replace.
    const int number = atShare || hostFull ? -1 : m_clients.nextClientNumber();
    if (number >= 0)
        return number;
    // Ledger items for sessions are the client number plus 1, so client 0 is item 1 and a zero
    // result can mean that nobody gives way.
    const PeerLedger::Item giver = m_ledger.giveWay(
        PeerLedger::Sessions,
        [&](PeerLedger::Item item) {
            QDateTime work, receive;
            if (!record(quint8(item - 1), &work, &receive) || work.secsTo(time) < ProjectServing::giveWayIdleSecs)
                return false;
            // At its share, a login replaces only a session of the same holder, and lack of work
            // is enough. Otherwise the session may be another holder's, so it must also be silent.
            return atShare ? m_ledger.holderOf(PeerLedger::Sessions, item) == holder
                           : receive.secsTo(time) > ProjectServing::silenceLimitSecs;
        },
        [&](PeerLedger::Item item) {
            QDateTime work, receive;
            record(quint8(item - 1), &work, &receive);
            // The session that has gone longest without work has the smallest value.
            return work.toMSecsSinceEpoch();
        });
    if (giver) {
        // The times are read before the clean-up, which removes the record they come from. A giver
        // of 8 is client 7.
        QDateTime work, receive;
        record(quint8(giver - 1), &work, &receive);
        m_host->writeToLog(QStringLiteral("session #%1, idle for %2 s, gives way to a login from %3")
                               .arg(giver - 1).arg(work.secsTo(time)).arg(address));
        cleanLANClient(quint8(giver - 1), true, true);
        return m_clients.nextClientNumber();
    }
    if (atShare) {
        *reason = (holder.login ? Translator::translate(QStringLiteral("No free session: this login already holds %1 sessions"))
                                : Translator::translate(QStringLiteral("No free session: this address already holds %1 sessions")))
                      .arg(own);
        m_host->writeToLog(QStringLiteral("login from %1 refused: %2 holds %3 sessions, at most %4")
                               .arg(address, holder.login ? QStringLiteral("its login") : QStringLiteral("the address"))
                               .arg(own).arg(m_host->sessionsPerAddress()));
    } else {
        *reason = Translator::translate(QStringLiteral("No free session: every client number is in use, try again later"));
        // The client gets the same text in both cases; only the log tells the host's ceiling from
        // a project without free numbers.
        if (hostFull)
            m_host->writeToLog(QStringLiteral("login from %1 refused: the sessions of all projects are at the "
                                              "host's ceiling, this project holds %2 of them")
                                   .arg(address).arg(m_ledger.total(PeerLedger::Sessions)));
        else
            m_host->writeToLog(QStringLiteral("login from %1 refused: every client number is taken").arg(address));
    }
    return -1;
}

// A logged-in LAN client that sends a login again, or a goodbye, ends its
// session; true when the packet was one of those.
bool ServingSessions::endsLanSession(quint8 clientId, qint8 code)
{
    // The login packet is used up here: on TCP the connection is closed and serveTurn stops, so
    // the packet never reaches loginLanTcp.
    if (code == Enums::RC_Login) {
        m_serving.debug(QStringLiteral("code == RC_Login, clean"));
        cleanLANClient(clientId, false, true);
        return true;
    }
    if (code == Enums::RC_ClientGoodbye) {
        m_serving.debug(QStringLiteral("code == RC_ClientGoodbye, clean"));
        // A client that has gone reads nothing more: its queued replies go.
        const VirtClient *client = m_clients.lanUdpClientByNumber(clientId);
        // This has to come before cleanLANClient, which deletes the record holding the address and
        // port. Replies on TCP are dropped in cleanLANClient itself.
        if (client && dtls())
            dtls()->dropQueued(client->hostAddress, client->port);
        cleanLANClient(clientId, true, false);
        return true;
    }
    return false;
}

// The removed flag only chooses the logged code, and informMiddler whether the client list goes
// out now. The releases at the end run even when no record has the number. Callers must not use
// the client's record afterwards.
void ServingSessions::cleanLANClient(quint8 clientId, bool informMiddler, bool removed)
{
    m_serving.debug(QStringLiteral("cleanLANClient %1").arg(clientId));
    const int action = removed ? actionRemoved : actionExit;
    if (!m_host->isTcpMode()) {
        dtlsIntake().forgetTurns(clientId);
        // Once taken, the record belongs to this function. It has to leave the table before the
        // reply charge is updated, the list is sent and the address is checked, or the departing
        // client would still count.
        VirtClient *client = m_clients.takeLanUdp(clientId);
        outbox().chargeDtlsReplies(clientId);
        if (client) {
            m_host->actionLog()->addClientEntryLater(client->osTaggedName(), client->displayName(),
                                                     client->addressText(), action);
            emit m_serving.ClientExit(m_host->projectName());
            if (informMiddler)
                outbox().sendClientList();
            // A client that logged in again from the same port still uses
            // the DTLS session: it stays until no record refers to it.
            if (dtls() && !m_clients.lanUdpAddressInUse(client->address, client->port))
                dtls()->removePeer(client->hostAddress, client->port);
            // Deleted last, because removePeer still needs its address and port.
            delete client;
        }
    } else if (TcpClient *connection = m_clients.takeLanTcp(clientId)) {
        // Detached before close(), whose disconnected signal would otherwise run
        // TcpIntake::disconnected for a connection already being released here.
        tcpIntake().connectClient(connection, false);
        m_host->actionLog()->addClientEntryLater(connection->osTaggedName(), connection->displayName(),
                                                 connection->peerKey(), action);
        emit m_serving.ClientExit(m_host->projectName());
        if (informMiddler)
            outbox().sendClientList();
        // A Qt socket closed with unwritten data first tries to send it, so queued replies are
        // dropped before close().
        connection->dropReplies();
        connection->close();
        // Deletion is deferred because serveTurn can be running for this very connection when it
        // is cleaned.
        connection->deleteLater();
    }
    m_ledger.release(PeerLedger::Sessions, ProjectServing::sessionItem(clientId));
    m_ledger.release(PeerLedger::ChunkBytes, DtlsIntake::chunkItem(clientId));
    m_host->releaseClientHolds(clientId, false);
}

// A relayed client has no connection of its own to close, as it shares the relay's. No Sessions
// item is released here, unlike for a LAN client.
void ServingSessions::cleanMidClient(quint8 clientId, bool informMiddler, bool removed)
{
    m_serving.debug(QStringLiteral("cleanMidClient %1").arg(clientId));
    if (VirtClient *client = m_clients.takeRelayed(clientId)) {
        m_host->actionLog()->addClientEntryLater(client->osTaggedName(), client->displayName(),
                                                    client->addressText(), removed ? actionRemoved : actionExit);
        emit m_serving.ClientExit(m_host->projectName());
        if (informMiddler)
            outbox().sendClientList();
        delete client;
    }
    m_ledger.release(PeerLedger::ChunkBytes, DtlsIntake::relayedChunkItem(clientId));
    // The flag tells a relayed client's holds from those of a LAN client with the same number.
    m_host->releaseClientHolds(clientId, true);
}

void ServingSessions::cleanLANClients(const QList<quint8> &clientIds, bool informMiddler)
{
    if (clientIds.isEmpty())
        return;
    m_serving.debug(QStringLiteral("cleanLanClients"));
    for (quint8 n : clientIds) {
        // Numbers whose session has already ended are skipped. Each clean-up keeps quiet about the
        // list, so five numbers cause one notice after the loop, not five.
        if (m_clients.lanHolds(n))
            cleanLANClient(n, false, true);
    }
    if (informMiddler)
        outbox().sendClientList();
}

void ServingSessions::cleanMidClients(const QList<quint8> &clientIds, bool informMiddler)
{
    if (clientIds.isEmpty())
        return;
    m_serving.debug(QStringLiteral("cleanMidClients"));
    // No check is needed for numbers already gone: without a record cleanMidClient logs nothing
    // and only releases.
    for (quint8 n : clientIds)
        cleanMidClient(n, false, true);
    if (informMiddler)
        outbox().sendClientList();
}

void ServingSessions::cleanIdleClients()
{
    emit m_serving.idleCleanupStarting();
    // Signs of life that wait unread while the thread was busy count: a
    // session is silent only when its client was.
    if (dtls() && !m_host->isTcpMode())
        dtls()->readWaiting();
    DtlsAssociation *relay = outbox().relayAssociation();
    if (relay && relay->isEncrypted())
        relay->readWaiting();
    // Taken after the waiting datagrams are read, so that what they brought is measured against a
    // later time. The whole pass uses this one moment.
    const QDateTime time = m_serving.now();
    const qint64 limit = m_host->inactivityLimit();
    bool dropped = false;
    if (!m_host->isTcpMode()) {
        for (quint8 n : m_clients.lanUdpNumbers()) {
            const VirtClient *client = m_clients.lanUdpClientByNumber(n);
            const qint64 silence = client->lastReceiveTime.secsTo(time);
            const qint64 idle = client->lastWorkTime.secsTo(time);
            // Silence counts from the last packet received, idleness from the last work, so a
            // client can be heard from and still be dropped as idle. Both limits are exclusive:
            // with an inactivity limit of 600 seconds, 600 stays and 601 goes.
            if (silence > ProjectServing::silenceLimitSecs || idle > limit) {
                m_serving.debug(QStringLiteral("clean LAN UDP client - delta hb/work: %1/%2.").arg(silence).arg(idle));
                // Only a silent client loses its queued datagrams here; one that is merely idle
                // may still be reading. The record must still exist for its address.
                if (silence > ProjectServing::silenceLimitSecs && dtls())
                    dtls()->dropQueued(client->hostAddress, client->port);
                cleanLANClient(n, false, true);
                dropped = true;
            }
        }
    } else {
        for (quint8 n : m_clients.lanTcpNumbers()) {
            TcpClient *connection = m_clients.lanTcpClientByNumber(n);
            // When this returns true the session has already been cleaned, without a client list,
            // so the connection is left alone and only the notice is noted.
            if (tcpIntake().closeOverdueFrame(connection)) {
                dropped = true;
                continue;
            }
            const qint64 delta = connection->lastReceiveTime.secsTo(time);
            // TCP clients are measured by their last received frame against the inactivity limit
            // alone; the shorter check on silence is not made, and a lost connection is reported
            // by its disconnected signal.
            if (delta > limit) {
                m_serving.debug(QStringLiteral("clean LAN TCP client - deltaSecs: %1").arg(delta));
                cleanLANClient(n, false, true);
                dropped = true;
            }
        }
    }
    // Relayed clients keep the LAN's silence limit too: one that vanished
    // without a goodbye would hold its subscription and locks for the whole
    // inactivity limit.
    for (quint8 n : m_clients.relayedNumbers()) {
        const VirtClient *client = m_clients.relayedClientByNumber(n);
        const qint64 silence = client->lastReceiveTime.secsTo(time);
        // Checked first, so a client past both limits is logged as inactive; the clean-up is the
        // same either way.
        if (client->lastWorkTime.secsTo(time) > limit) {
            m_serving.debug(QStringLiteral("clean mid client - lat: %1")
                                .arg(client->lastWorkTime.toString(QStringLiteral("HH:mm:ss"))));
        } else if (silence > ProjectServing::silenceLimitSecs) {
            m_serving.debug(QStringLiteral("clean mid client - silent: %1").arg(silence));
        } else {
            continue;
        }
        cleanMidClient(n, false, true);
        dropped = true;
    }
    // One list covers the LAN and relayed clients dropped in this pass, and none is sent when
    // nobody was.
    if (dropped)
        outbox().sendClientList();
}

