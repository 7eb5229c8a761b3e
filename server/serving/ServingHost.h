#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Logger;

// What the serving side needs of the project it serves: its logs, the
// settings its rules read, the login check and reply, and the road of a
// request. The project's manager implements it; serving knows no more of it.
class ServingHost
{
public:
    // Unchecked: the check could not run (no statement template from the
    // relay yet, a failing statement, a damaged database).
    enum LoginCheck { LoginPassed, LoginRefused, LoginUnchecked };
    // The login reply's payload and its compressed form, as packets carry it.
    struct LoginReply {
        QByteArray json;
        QByteArray compressed;
    };

    virtual ~ServingHost() = default;

    virtual void writeToLog(const QString &text) const = 0;
    virtual void writeDebug(const QString &text) const = 0;
    virtual void addMonitorRecord(const QString &event, const QString &info = QString()) = 0;
    virtual Logger *actionLog() const = 0;

    virtual QString projectName() const = 0;
    virtual bool isTcpMode() const = 0;
    // Client input is ignored while set.
    virtual bool isStopped() const = 0;
    virtual bool isVerbose() const = 0;
    // LAN sessions one login (or, without logins, one address) may hold.
    virtual int sessionsPerAddress() const = 0;
    virtual int inactivityLimit() const = 0;
    // An empty list allows every version.
    virtual QStringList allowedVersions() const = 0;

    // -1 when the project has no users object: then nobody logs in by name.
    virtual int usersOid() const = 0;
    // Every object, the forms of a client when the project has no logins.
    virtual QStringList objectOrder() const = 0;
    virtual LoginCheck checkLogin(const QString &login, const QString &password, QString *reason) const = 0;
    virtual QString userData(const QString &login, const QString &password) const = 0;
    // Empty when the login may open no form; failure (when given) gets the
    // error of a statement that failed.
    virtual QStringList allowedForms(const QString &login, const QString &password, QString *failure) const = 0;
    // The reply that opens a session; the session's rights start with it.
    virtual LoginReply loginReply(quint8 clientId, bool isInet, const QString &allowedForms,
                                  const QString &userData) = 0;

    // Every packet of a logged-in client other than login, goodbye,
    // keep-alive and re-send request.
    virtual void processRequest(quint8 clientId, bool isInet, quint8 code, quint8 requestNumber,
                                const QByteArray &payload) = 0;
    // Frees what a departing client held.
    virtual void releaseClientHolds(quint8 clientId, bool isInet) = 0;
    // The relay link stops its timers and says goodbye.
    virtual void shutdownRelayLink() = 0;
};
