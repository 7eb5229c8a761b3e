/*
 * Turns login requests into sessions over three roads: LAN DTLS, LAN TCP and the relay. Each road
 * parses the request, asks the login guard whether it may proceed now, lets checkLogin decide, and
 * then either refuses or fills the client record, enters it in the client table and sends the
 * login reply and the new client list. checkLogin sends nothing itself; wrong logins and refused
 * versions go through delayRefusal, which may hold the answer back on a timer. The roads share the
 * guard, its clock and the last reason why logins could not be checked. A record must be in the
 * table before sendLoginReply, which looks the client up by number.
 */
#include "ServingLogins.h"

#include "ClientTable.h"
#include "DtlsServer.h"
#include "Logger.h"
#include "ProjectServing.h"
#include "ServingHost.h"
#include "ServingOutbox.h"
#include "ServingSessions.h"
#include "Str.h"
#include "TcpClient.h"
#include "TcpIntake.h"
#include "TcpServer.h"
#include "Translator.h"
#include "VirtClient.h"
#include "loginRequest.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int actionEnter = 2;

// Who logged in: the identity of the login request, the computer parts read
// from its "Comp".
template <typename Client>
void takeIdentity(Client *client, const loginRequest &request)
{
    // Runs after checkLogin, which may have changed the request: in a project without a users
    // object the login stored here is empty, whatever name the client sent.
    client->os = request.os;
    client->login = request.login;
    client->password = request.password;
    client->version = request.version;
    client->setComp(request.comp);
}

// A client without a socket of its own: its receive, work and connection
// times start at the login.
void takeVirtLogin(VirtClient *client, const loginRequest &request, const QDateTime &time)
{
    // All three times get the same instant, so idle time counts from the login and not from when
    // the record was made.
    takeIdentity(client, request);
    client->lastReceiveTime = time;
    client->lastWorkTime = time;
    client->connectionTime = time;
}

} // namespace

ServingLogins::ServingLogins(ProjectServing &serving)
    : ServingPart(serving)
{
    // Guard times are milliseconds on this one running clock, not ServingHost or session time:
    // replacing the clock of ProjectServing does not move the guard's delays.
    m_guardClock.start();
    // The guard's counts are charged with everything else a peer holds.
    m_loginGuard.setLedger(&m_ledger);
}

bool ServingLogins::versionAllowed(const QStringList &allowed, const QString &version)
{
    // The whole text must match, case included: with "2.1" allowed, "2.1.0" is refused.
    return allowed.isEmpty() || allowed.contains(version, Qt::CaseSensitive);
}

// Error 0 means the login passed. A login that could not be checked carries RC_AuthFailed as well
// as the text in unchecked, so callers look at unchecked first; otherwise a failing database would
// be counted as a wrong password. The request is taken by reference because its login may be
// cleared here.
ServingLogins::loginOutcome ServingLogins::checkLogin(loginRequest &request, LoginPath path)
{
    const bool relayed = path == RelayedLogin;
    loginOutcome out;
    if (!versionAllowed(m_host->allowedVersions(), request.version)) {
        out.error = Enums::RC_VersionMismatch;
        return out;
    }
    // Without a users object everybody enters with every form. Clearing the name makes holderFor
    // charge the session to the address, so a client cannot choose its holder by sending a made-up
    // login.
    if (m_host->usersOid() == -1) {
        request.login.clear();
        out.allowedForms = m_host->objectOrder().join(QLatin1Char(','));
        return out;
    }
    // Empty credentials are refused without asking the database, unless the request sets
    // authEmpty: then the empty pair goes through the normal check like any other.
    if (request.login.isEmpty() && request.password.isEmpty() && request.authEmpty == 0) {
        if (relayed)
            m_serving.debug(QStringLiteral("Auth empty creds"));
        else if (path == LanTcpLogin)
            m_serving.debug(QStringLiteral("clientSockRR auth empty creds"));
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    const ServingHost::LoginCheck check = m_host->checkLogin(request.login, request.password, &out.unchecked);
    if (check == ServingHost::LoginUnchecked) {
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    if (check == ServingHost::LoginRefused) {
        // A definite refusal shows that the check works again, so the remembered reason is dropped
        // and the next failure is logged anew, even if its text is the same.
        m_uncheckedReason.clear();
        m_serving.debug((relayed ? QStringLiteral("Auth Fail %1") : QStringLiteral("clientSockRR auth Fail %1"))
                            .arg(request.login));
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    m_serving.debug(
        (relayed ? QStringLiteral("Auth OK %1") : QStringLiteral("clientSockRR auth OK %1")).arg(request.login));
    out.userData = m_host->userData(request.login, request.password);
    // An empty list has two meanings, told apart by the failure text: with text the statement
    // failed and the login counts as unchecked, without it the login may open no form and gets
    // RC_NoForms.
    const QStringList forms = m_host->allowedForms(request.login, request.password, &out.unchecked);
    if (!out.unchecked.isEmpty()) {
        out.error = Enums::RC_AuthFailed;
        return out;
    }
    // Cleared after the forms were read too: a login that passes the check while the forms
    // statement keeps failing must not reset the reason, or each attempt would write the log
    // again.
    m_uncheckedReason.clear();
    if (forms.isEmpty()) {
        out.error = Enums::RC_NoForms;
        return out;
    }
    out.allowedForms = forms.join(QLatin1Char(','));
    return out;
}

void ServingLogins::loginLanDtls(const packetUdp &packet, const QString &address, quint16 port)
{
    if (m_host->isTcpMode()) {
        // LAN clients of the TCP link are served over TCP only.
        m_serving.debug(QStringLiteral("DTLS login on the TCP link ignored"));
        return;
    }
    loginRequest request = loginRequest::parse(packet.payload);
    if (!request.valid)
        return;
    // While a wrong answer to this address and port for the name waits, or
    // the address waits for its share of names, the login is dropped; the
    // client sends it again.
    const QString channel = QStringLiteral("%1|%2").arg(address).arg(port);
    // Tested before the request is logged or checked, so a login that has to wait costs no
    // database statement.
    if (m_loginGuard.mustWait(address, channel, request.login))
        return;
    if (!m_loginGuard.admit(address, m_guardClock.elapsed())) {
        m_serving.debug(QStringLiteral("login from %1 dropped: more than %2 a second")
                            .arg(address)
                            .arg(LoginGuard::loginsPerSecond));
        return;
    }
    // A provisional number, used in refusals; a negative result becomes 0 so that it fits the
    // quint8 of the packet. The session's real number comes from numberForLogin further down.
    int number = qMax(0, m_clients.nextClientNumber());
    if (m_serving.verbose())
        m_serving.debug(QStringLiteral("clientSockRR RC_Login %1")
                            .arg(QString::fromLatin1(loginRequest::loggable(packet.payload))));

    const loginOutcome outcome = checkLogin(request, LanDtlsLogin);
    if (outcome.error == Enums::RC_VersionMismatch) {
        // The answer may run after a delay, when the packet reference is no longer valid, so what
        // it needs is copied. This refusal goes out under the number the client sent, not under
        // the provisional one.
        const quint8 clientId = packet.clientId;
        const quint8 packetNumber = packet.packetNumber;
        const auto answer = [this, clientId, packetNumber, address, port] {
            outbox().sendErrorLanUdp(clientId, Enums::RC_VersionMismatch, packetNumber,
                            m_host->allowedVersions().join(QLatin1Char(',')).toUtf8(), address, port);
        };
        // Charged as a wrong login, to the address only: it names nobody.
        if (delayRefusal(address, channel, QString(), answer) <= 0)
            answer();
        return;
    }
    // Answered at once and not counted by the guard: the client did nothing wrong when the project
    // cannot check.
    if (!outcome.unchecked.isEmpty()) {
        outbox().sendErrorLanUdp(quint8(number), outcome.error, packet.packetNumber,
                                 uncheckedRefusal(outcome.unchecked), address, port);
        return;
    }
    if (outcome.error != 0) {
        const quint8 packetNumber = packet.packetNumber;
        const qint8 error = outcome.error;
        const auto answer = [this, number, error, packetNumber, address, port] {
            outbox().sendErrorLanUdp(quint8(number), error, packetNumber, QByteArray::number(error), address, port);
        };
        // The order of the condition matters: for an error such as RC_NoForms delayRefusal is not
        // called, so nothing is counted and the answer leaves at once. For a wrong login a
        // positive delay means the timer now owns the answer, and sending here too would answer
        // twice.
        if (error != Enums::RC_AuthFailed || delayRefusal(address, channel, request.login, answer) <= 0)
            answer();
        return;
    }
    QString reason;
    const PeerLedger::Holder holder = holderFor(request.login, address);
    // Asked only after the credentials passed, so a wrong login cannot claim a number. A negative
    // result means no session can be opened; the reason goes to the client under number 0.
    number = sessions().numberForLogin(address, holder, &reason);
    if (number < 0) {
        outbox().sendErrorLanUdp(0, Enums::RC_AuthFailed, packet.packetNumber, reason.toUtf8(), address, port);
        return;
    }

    auto *client = new VirtClient(quint8(number), address, port);
    takeVirtLogin(client, request, m_serving.now());

    // Sent once the number is final, since the acknowledgement carries it.
    outbox().sendLanDatagrams(ServingOutbox::udpAck(Enums::RC_Ack, packet.packetNumber, quint8(number)), address,
                              port, 1);
    m_clients.insertLanUdp(client);
    m_ledger.charge(PeerLedger::Sessions, ProjectServing::sessionItem(quint8(number)), holder);
    if (dtls())
        dtls()->setLoggedIn(QHostAddress(address), port, holder);
    m_host->actionLog()->addClientEntry(client->osTaggedName(), client->displayName(),
                                           client->addressText(), actionEnter);
    sendLoginReply(quint8(number), false, packet.packetNumber, outcome.allowedForms, outcome.userData);
    emit m_serving.ClientEnter(m_host->projectName());
    outbox().sendClientList();
}

// Logs a reason once while it stays the same: ten logins failing with one error write one log line
// and one monitor record, and a different error writes again. The client gets a general text; the
// reason itself stays in the project's logs.
QByteArray ServingLogins::uncheckedRefusal(const QString &reason)
{
    if (reason != m_uncheckedReason) {
        m_uncheckedReason = reason;
        const Logger::AddressScope unlimited{QString()};
        m_host->writeToLog(QStringLiteral("logins cannot be checked: %1").arg(reason));
        m_host->addMonitorRecord(Translator::translate(QStringLiteral("Logins cannot be checked")), reason);
    }
    return Translator::translate(QStringLiteral("This project cannot check logins yet, try again later")).toUtf8();
}

// Sessions of one login count together whatever address they come from; without a login the
// address stands in, so all nameless clients of one address share a holder.
PeerLedger::Holder ServingLogins::holderFor(const QString &login, const QString &address)
{
    return login.isEmpty() ? PeerLedger::addressHolder(QHostAddress(address)) : m_ledger.loginHolder(login);
}

// Counts the failure, then either returns 0, and the caller must send the answer itself, or keeps
// the answer for the timer and returns the delay in milliseconds. An empty login charges the
// address alone.
int ServingLogins::delayRefusal(const QString &address, const QString &channel, const QString &login,
                                std::function<void()> answer)
{
    const qint64 nowMs = m_guardClock.elapsed();
    const int delayMs = m_loginGuard.failed(address, login, nowMs);
    const QString line = m_loginGuard.logLine(address, nowMs, delayMs);
    if (!line.isEmpty()) {
        // Already one a minute per address: never left out by the address's share.
        const Logger::AddressScope unlimited{QString()};
        m_host->writeToLog(line);
    }
    if (delayMs <= 0)
        return 0;
    // A timer, never a sleep: the thread serves the others meanwhile.
    const LoginGuard::Held held = m_loginGuard.hold(address, channel, login);
    // Tied to m_serving, so the callback does not run once that object is gone. The answer is
    // moved into the callback and must own what it uses, because the caller's locals have ended by
    // then.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, &m_serving, [this, held, answer = std::move(answer)] {
        // Released before answering: the TCP answer posts a turn that may serve the client's next
        // login at once, and a hold still in place would make that login wait again.
        m_loginGuard.release(held);
        answer();
    });
    return delayMs;
}

void ServingLogins::loginLanTcp(TcpClient *connection, const packetTcp &packet)
{
    if (!m_host->isTcpMode()) {
        // LAN clients of the DTLS link are served over DTLS only.
        m_serving.debug(QStringLiteral("TCP login on the DTLS link ignored"));
        return;
    }
    loginRequest request = loginRequest::parse(packet.payload);
    if (!request.valid) {
        tcpIntake().connectClient(connection, false);
        connection->abort();
        // Deleted from the event loop and not here, since callers further up the stack may still
        // be using the connection.
        connection->deleteLater();
        return;
    }
    const QString address = connection->addressText();
    // The address waits for its share of names, or the logins' bucket is
    // empty: this login waits, its connection unread meanwhile.
    if (m_loginGuard.mustWait(address, connection->peerKey(), request.login)
        || !m_loginGuard.admit(address, m_guardClock.elapsed())) {
        // The DTLS road drops such a login and relies on the client sending it again. Here the
        // frame has already been taken from the stream, so the whole packet is kept with its name
        // to be tried later.
        connection->parkedLogin = TcpClient::ParkedLogin{request.login, packet};
        if (tcp()) {
            tcp()->loginAnswered(connection, LoginGuard::maxDelayMs);
            tcp()->loginParked();   // what it holds now counts in the room's budget
        }
        return;
    }
    if (m_serving.verbose())
        m_serving.debug(QStringLiteral("clientSockRR RC_Login %1")
                            .arg(QString::fromLatin1(loginRequest::loggable(packet.payload))));

    const loginOutcome outcome = checkLogin(request, LanTcpLogin);
    if (!outcome.unchecked.isEmpty()) {
        if (tcp())
            tcp()->loginAnswered(connection);
        outbox().sendErrorLanTcp(connection, outcome.error, false, uncheckedRefusal(outcome.unchecked));
        return;
    }
    if (outcome.error == Enums::RC_AuthFailed || outcome.error == Enums::RC_VersionMismatch) {
        // Refused, it stays connected and may try again in a new period.
        const qint8 error = outcome.error;
        const QByteArray payload = error == Enums::RC_VersionMismatch
            ? m_host->allowedVersions().join(QLatin1Char(',')).toUtf8()
            : QByteArray();
        // The connection may close and be deleted while the refusal waits; the pointer then turns
        // null and the answer does nothing.
        const QPointer<TcpClient> guard(connection);
        const auto answer = [this, guard, error, payload] {
            if (!guard)
                return;
            guard->answerWaits = false;
            // The object can outlive its connection for a while, so a live pointer alone does not
            // mean there is still someone to write to.
            if (guard->state() != QAbstractSocket::ConnectedState)
                return;
            if (tcp())
                tcp()->loginAnswered(guard);
            outbox().sendErrorLanTcp(guard, error, false, payload);
            // Data that arrived during the wait may bring no further signal, so a turn is posted
            // to have the connection looked at again.
            m_serving.turns()->post(quintptr(guard.data()), guard);
        };
        // A refused version is charged as a wrong login, to the address only.
        const int delayMs = delayRefusal(address, connection->peerKey(),
                                         error == Enums::RC_AuthFailed ? request.login : QString(), answer);
        if (delayMs <= 0) {
            answer();
        } else {
            // Set only when the timer holds the answer; the answer clears it. An answer given at
            // once, as above, leaves it untouched.
            connection->answerWaits = true;
            if (tcp())
                tcp()->loginAnswered(connection, delayMs);
        }
        return;
    }
    if (outcome.error != 0) {
        // Refused, it stays connected and may try again in a new period.
        if (tcp())
            tcp()->loginAnswered(connection);
        outbox().sendErrorLanTcp(connection, outcome.error, false, QByteArray());
        return;
    }
    QString reason;
    const PeerLedger::Holder holder = holderFor(request.login, address);
    const int number = sessions().numberForLogin(address, holder, &reason);
    if (number < 0) {
        if (tcp())
            tcp()->loginAnswered(connection);
        outbox().sendErrorLanTcp(connection, Enums::RC_AuthFailed, false, reason.toUtf8());
        return;
    }
    // The number is set before the connection enters the table, where it is found by that number
    // when the login reply is sent.
    connection->clientId = quint8(number);
    takeIdentity(connection, request);
    connection->lastReceiveTime = m_serving.now();
    connection->lastWorkTime = connection->lastReceiveTime;
    connection->loggedIn = true;
    // Longer frames gather in the client record, counted in the budget.
    connection->setReadBufferSize(ProjectServing::readBufferSize);
    m_clients.insertLanTcp(connection);
    m_ledger.charge(PeerLedger::Sessions, ProjectServing::sessionItem(quint8(number)), holder);
    connection->budgetHolder = holder;
    connection->budgetHolderSet = true;
    m_host->actionLog()->addClientEntry(connection->osTaggedName(), connection->displayName(),
                                           connection->peerKey(), actionEnter);
    // The packet number is 0 because sendLoginReply does not use it on the TCP link.
    sendLoginReply(quint8(number), false, 0, outcome.allowedForms, outcome.userData);
    emit m_serving.ClientEnter(m_host->projectName());
    outbox().sendClientList();
}

// Takes over the record: every refusal or early exit deletes it, and success hands it to the
// relayed table, so the caller must not use it afterwards unless it finds it there.
void ServingLogins::relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber)
{
    loginRequest request = loginRequest::parse(payload);
    if (!request.valid) {
        delete record;
        return;
    }
    // On the TCP relay link the relay's frame header names the client; a
    // relay that leaves it 0 names it by "CID" inside the request.
    if (m_host->isTcpMode() && record->clientId == 0) {
        // Checked before narrowing to quint8, where 256 would become 0 and 257 would become 1, the
        // number of another client.
        if (request.relayClientId <= 0 || request.relayClientId > 255) {
            m_serving.debug(QStringLiteral("relayed login without a client number ignored"));
            delete record;
            return;
        }
        record->clientId = quint8(request.relayClientId);
        if (m_clients.relayedClientByNumber(record->clientId)) {
            // The number is another session's: that session goes on, and no
            // reply goes out under its number.
            m_serving.debug(QStringLiteral("relayed login under #%1 refused: the number has a session")
                                .arg(record->clientId));
            delete record;
            return;
        }
    }
    // Copied out because the record is deleted before a delayed refusal runs.
    const quint8 n = record->clientId;
    // The relay names no address of its clients: the guard knows a relayed
    // client by its number, and with its name as the pair that waits.
    const QString guardKey = QStringLiteral("relayed #%1").arg(n);
    if (m_loginGuard.mustWait(guardKey, guardKey, request.login)
        || !m_loginGuard.admit(guardKey, m_guardClock.elapsed())) {
        m_serving.debug(QStringLiteral("relayed login under #%1 dropped: an answer to it waits").arg(n));
        delete record;
        return;
    }
    const loginOutcome outcome = checkLogin(request, RelayedLogin);
    if (!outcome.unchecked.isEmpty()) {
        outbox().sendErrorRelayed(n, outcome.error, packetNumber, uncheckedRefusal(outcome.unchecked));
        delete record;
        return;
    }
    if (outcome.error != 0) {
        const QByteArray reason = outcome.error == Enums::RC_VersionMismatch
            ? m_host->allowedVersions().join(QLatin1Char(',')).toUtf8()
            : Str::ackFiller().toUtf8();
        const qint8 error = outcome.error;
        const auto answer = [this, n, error, packetNumber, reason] {
            // A session that took the number meanwhile gets no refusal.
            if (!m_clients.relayedClientByNumber(n))
                outbox().sendErrorRelayed(n, error, packetNumber, reason);
        };
        // A refused version is charged as a wrong login, to the number only.
        const bool counted = error == Enums::RC_AuthFailed || error == Enums::RC_VersionMismatch;
        // Other errors skip delayRefusal and are answered at once. The record is deleted below in
        // either case, as the answer holds its own copies.
        if (!counted
            || delayRefusal(guardKey, guardKey, error == Enums::RC_AuthFailed ? request.login : QString(), answer) <= 0)
            answer();
        delete record;
        return;
    }
    takeVirtLogin(record, request, m_serving.now());
    // Entered before the reply, which reads the send interval from the table. Unlike the LAN
    // roads, no session is charged to the ledger here.
    m_clients.insertRelayed(record);
    m_host->actionLog()->addClientEntry(record->osTaggedName(), record->displayName(), record->addressText(),
                                           actionEnter);
    sendLoginReply(n, true, packetNumber, outcome.allowedForms, outcome.userData);
    emit m_serving.ClientEnter(m_host->projectName());
    outbox().sendClientList();
}

// Picks one of four ways out by link type and by whether the client is relayed. A LAN client no
// longer in the table gets nothing.
void ServingLogins::sendLoginReply(quint8 clientId, bool isInet, quint8 packetNumber,
                                   const QString &allowedForms, const QString &userData)
{
    // The session's rights start with its reply.
    const ServingHost::LoginReply reply = m_host->loginReply(clientId, isInet, allowedForms, userData);
    const QByteArray &data = reply.json;
    if (!m_host->isTcpMode()) {
        if (isInet) {
            const VirtClient *client = m_clients.relayedClientByNumber(clientId);
            // The compressed form made by the host travels along, so the payload need not be
            // compressed again. If the record is not found, a send interval of 16 is used.
            outbox().sendUdpMidClient(Enums::RC_ToClient, Enums::RC_Login, packetNumber, clientId, data,
                                      client ? client->sendInterval : 16, reply.compressed);
        } else if (const VirtClient *client = m_clients.lanUdpClientByNumber(clientId)) {
            outbox().sendUdpLanClient(clientId, Enums::RC_Login, packetNumber, data, client->sendInterval,
                                      reply.compressed);
        }
        return;
    }
    if (isInet) {
        outbox().sendRelayTcp(Enums::RC_ToClient, Enums::RC_Login, clientId, data, reply.compressed);
    } else if (TcpClient *connection = m_clients.lanTcpClientByNumber(clientId)) {
        packetTcp packet(Enums::RC_Login, 0, data);
        packet.compressed = reply.compressed;
        outbox().writeFrame(connection, packet.toFrame());
    }
}

