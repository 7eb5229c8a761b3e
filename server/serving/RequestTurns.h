#pragma once

#include "PeerLedger.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QTimer>

#include <functional>

// Clients served in turn, one request each per turn of the event loop: a
// client that pipelined many requests waits behind the others after each of
// them instead of holding the project thread until all have run. Turns go
// to holders (a login, or an address), not to connections: the keys of one
// holder take its turns in their own turn, so many sessions of one login
// count as one. A client is named by a key; a key tied to an object is
// forgotten when the object goes.
// A client whose replies wait (Blocked) is left unread and tried again a
// little later, so that its requests stop while it does not read.
class RequestTurns : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Idle,     // nothing more waiting from this client
        More,     // more may be waiting: a turn at the back of the ring
        Blocked   // replies wait unread: tried again after blockedRetryMs
    };
    using Serve = std::function<Result(quintptr key)>;

    explicit RequestTurns(QObject *parent = nullptr);
    void setServe(Serve serve) { m_serve = std::move(serve); }
    // Whose turns a key takes, asked each time it is queued (by default
    // every key is its own holder).
    using GroupOf = std::function<PeerLedger::Holder(quintptr key)>;
    void setGroupOf(GroupOf groupOf) { m_groupOf = std::move(groupOf); }

    // The client has something to serve: served at once when nobody is
    // waiting and no turn is running (unless atOnce is false: then on the
    // next turn of the event loop), else at its turn.
    void post(quintptr key, QObject *guard = nullptr, bool atOnce = true);
    void forget(quintptr key);
    bool holds(quintptr key) const { return m_queued.contains(key) || m_blocked.contains(key); }
    int waiting() const { return m_queued.size(); }
    int blocked() const { return m_blocked.size(); }

    static constexpr int blockedRetryMs = 20;

private:
    void serveNext();
    void runTurn(quintptr key);   // the key's turn, unless its guard is gone; what it leaves is queued or blocked
    void schedule();
    void retryBlocked();
    void enqueue(quintptr key);

    Serve m_serve;
    GroupOf m_groupOf;
    QQueue<PeerLedger::Holder> m_ring;                       // holders in turn
    QHash<PeerLedger::Holder, QQueue<quintptr>> m_groups;    // each one's keys in turn
    QHash<quintptr, PeerLedger::Holder> m_queued;
    QHash<quintptr, QPointer<QObject>> m_guards;
    QSet<quintptr> m_blocked;
    QTimer m_retry;
    bool m_running = false;
    quintptr m_serving = 0;       // the key whose turn is running
    bool m_postedInTurn = false;  // it was posted again meanwhile
    bool m_forgottenInTurn = false;  // it was forgotten meanwhile (its connection closed)
    bool m_scheduled = false;
};
