#pragma once

#include "ServingPart.h"
#include "LoginGuard.h"
#include "PeerLedger.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>

class ClientTable;
class DtlsServer;
class ProjectServing;
class TcpIntake;
class ServingSessions;
class ServingOutbox;
class ServingHost;
class TcpClient;
class TcpServer;
class VirtClient;
class packetTcp;
class packetUdp;
struct loginRequest;

// The logins of the three roads (LAN DTLS, LAN TCP, relayed): each judged
// by the guard before its check, checked through the host, refused with
// the guard's delay or given a session and its login reply.
class ServingLogins : public ServingPart
{
public:
    explicit ServingLogins(ProjectServing &serving);

    // An empty list allows every version; otherwise the text must match exactly.
    static bool versionAllowed(const QStringList &allowed, const QString &version);

    void loginLanDtls(const packetUdp &packet, const QString &address, quint16 port);
    void loginLanTcp(TcpClient *connection, const packetTcp &packet);
    void relayedLogin(VirtClient *record, const QByteArray &payload, quint8 packetNumber);

    LoginGuard &guard() { return m_loginGuard; }
    // The time the guard's spacing reads.
    qint64 guardNow() const { return m_guardClock.elapsed(); }

private:
    struct loginOutcome {
        qint8 error = 0;         // 0 accepted, else the error code to send
        QString allowedForms;
        QString userData;
        QString unchecked;       // the login could not be checked: why (error is -100)
    };
    enum LoginPath { LanDtlsLogin, LanTcpLogin, RelayedLogin };
    loginOutcome checkLogin(loginRequest &request, LoginPath path);
    // The answer to a login that could not be checked; the reason goes to
    // the text log and the monitor once, until logins can be checked again.
    QByteArray uncheckedRefusal(const QString &reason);
    // Counts a refused login in the guard and, when it earns a delay, sends
    // its answer by a timer; the delay (0: the caller answers now).
    int delayRefusal(const QString &address, const QString &channel, const QString &login,
                     std::function<void()> answer);
    // The login reply of an accepted client.
    void sendLoginReply(quint8 clientId, bool isInet, quint8 packetNumber, const QString &allowedForms,
                        const QString &userData);
    // Whom a logged-in client's holdings count for: its login, or its
    // address when the project has no logins.
    PeerLedger::Holder holderFor(const QString &login, const QString &address);

    LoginGuard m_loginGuard;
    QElapsedTimer m_guardClock;
    QString m_uncheckedReason;
};
