#pragma once

#include "ServingHarness.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <memory>

// The demo project "Demo" served with the request engine and the relay
// double's statement templates, for tests that speak to the engine as
// clients do: log in, send requests, read the replies and the notices.
class EngineProject
{
public:
    struct Reply {
        int code = 0;
        QString text;
        QByteArray bytes;   // the payload as it came
    };

    // LAN clients over TCP frames, or over DTLS datagrams.
    explicit EngineProject(ClientSession::Transport transport = ClientSession::Tcp);
    ~EngineProject();

    // Makes the demo folder (records per object as kivo-demo makes them),
    // lets `prepare` change the project database first, then starts serving.
    bool start(const std::function<bool(QSqlDatabase &db)> &prepare = {}, QString *error = nullptr);
    bool stop();

    // A session logged in as one of the demo accounts (the password is the
    // login); null on failure.
    ClientSession *login(const QString &user);
    ClientSession *login(const QString &user, const QString &password);

    // Sends one packet and returns every packet that answered it (same
    // request number, or number 0 with the request's code; acknowledgements
    // left out), in arrival order. A
    // request sent right after marks the end: the project answers in order.
    QList<Reply> exchange(ClientSession *session, int code, const QString &payload, int number = -1);
    // The last reply of an exchange that expects one packet of `code`.
    QString request(ClientSession *session, int code, const QString &payload);
    // A request whose one reply may come after later requests' (a picture
    // decoded beside the project's thread): waits for that reply alone;
    // empty when none came.
    QList<Reply> awaitReply(ClientSession *session, int code, const QString &payload);
    // Change notices (code 23) that reached the session so far; taken once.
    QStringList takeNotices(ClientSession *session);
    // Waits until everything sent to the session so far has arrived.
    void sync(ClientSession *session);

    // One value of an independent query on the project database (before
    // start or after stop).
    QVariant scalar(const QString &sql) const;
    QString databasePath() const;
    QString projectPath() const;
    QString appPath() const { return m_app.path(); }

    std::unique_ptr<ServingRun> run;

private:
    QList<ClientSession::Packet> drain(ClientSession *session, quint8 mark);
    // Request numbers per session, counting 1 to 255 and round again.
    quint8 nextNumber(ClientSession *session);

    QTemporaryDir m_app;
    ClientSession::Transport m_transport;
    QHash<ClientSession *, QStringList> m_notices;
    QHash<ClientSession *, quint8> m_numbers;
};
