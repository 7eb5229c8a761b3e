#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSqlDatabase>

#include <functional>

class DBManager;

// The transaction of one request on the dispatch road: one whole batch, or
// one single request (a packet of 26 or 34 with all its orders). The road
// opens it before the first handler runs and ends it once:
//
//   commit()    the request ended within the outer bound: its writes stand,
//               then the effects held for them run in order (change
//               notices, e-mail refresh, action-log entries, unlocks,
//               attachment folders to the recycle bin, late replies);
//   rollback()  the bound cut it: no write of it stands and the effects are
//               dropped, so nobody is told of a change that did not happen.
//
// A handler's own transaction is a savepoint inside it (Germ::beginWrite),
// so that one failed request of a batch undoes its own writes only.
class RequestTransaction
{
public:
    explicit RequestTransaction(DBManager *manager);
    ~RequestTransaction();
    RequestTransaction(const RequestTransaction &) = delete;
    RequestTransaction &operator=(const RequestTransaction &) = delete;

    // Held until commit(); dropped by rollback().
    void defer(std::function<void()> effect);
    // As defer, but an effect of a key already held is not held again: work
    // that one run covers for the whole request (an object's e-mail refresh).
    void deferOnce(const QString &key, std::function<void()> effect);
    bool hasEffects() const { return !m_effects.isEmpty(); }
    // The record lock taken by the request's client and entered at the
    // commit: until then it counts as held. Null when none was taken.
    void setPendingLock(const QString &key) { m_pendingLock = key; m_hasPendingLock = true; }
    const QString *pendingLock() const { return m_hasPendingLock ? &m_pendingLock : nullptr; }

    // False when the commit failed: then nothing stands and nothing ran.
    bool commit();
    void rollback();

private:
    QPointer<DBManager> m_manager;
    QSqlDatabase m_db;
    bool m_open = false;
    QList<std::function<void()>> m_effects;
    QSet<QString> m_onceKeys;
    QString m_pendingLock;
    bool m_hasPendingLock = false;
};
