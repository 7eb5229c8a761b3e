#include "RequestTurns.h"

RequestTurns::RequestTurns(QObject *parent)
    : QObject(parent)
    , m_retry(this)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(blockedRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RequestTurns::retryBlocked);
}

void RequestTurns::post(quintptr key, QObject *guard, bool atOnce)
{
    if (guard && !m_guards.contains(key)) {
        m_guards.insert(key, guard);
        connect(guard, &QObject::destroyed, this, [this, key] { forget(key); });
    }
    if (m_blocked.contains(key) || m_queued.contains(key))
        return;
    // Posted from within its own turn: it goes to the back after the turn,
    // behind the others posted meanwhile.
    if (m_running && key == m_serving) {
        m_postedInTurn = true;
        return;
    }
    // Nobody waits and no turn runs: its turn is now, without a trip
    // through the ring and its tables.
    if (atOnce && m_queued.isEmpty() && !m_running && !m_scheduled && m_serve) {
        runTurn(key);
        schedule();
        return;
    }
    enqueue(key);
    schedule();
}

void RequestTurns::enqueue(quintptr key)
{
    PeerLedger::Holder group;
    if (m_groupOf)
        group = m_groupOf(key);
    else
        group.low = key;
    m_queued.insert(key, group);
    QQueue<quintptr> &keys = m_groups[group];
    if (keys.isEmpty())
        m_ring.enqueue(group);
    keys.enqueue(key);
}

void RequestTurns::forget(quintptr key)
{
    const auto it = m_queued.find(key);
    if (it != m_queued.end()) {
        const PeerLedger::Holder group = it.value();
        m_queued.erase(it);
        const auto keys = m_groups.find(group);
        if (keys != m_groups.end()) {
            keys->removeOne(key);
            if (keys->isEmpty()) {
                m_groups.erase(keys);
                m_ring.removeOne(group);
            }
        }
    }
    m_blocked.remove(key);
    if (key == m_serving) {
        m_postedInTurn = false;
        // Closed in its own turn: whatever the turn returns, it is gone.
        m_forgottenInTurn = m_running;
    }
    if (const QPointer<QObject> guard = m_guards.take(key))
        disconnect(guard, &QObject::destroyed, this, nullptr);
}

void RequestTurns::schedule()
{
    if (m_scheduled || m_running || m_ring.isEmpty())
        return;
    m_scheduled = true;
    // Through the event loop: sockets and timers are served between turns.
    QMetaObject::invokeMethod(this, [this] {
        m_scheduled = false;
        serveNext();
    }, Qt::QueuedConnection);
}

void RequestTurns::serveNext()
{
    if (m_running || m_ring.isEmpty() || !m_serve)
        return;
    // The holder at the front serves its next key; it goes to the back of
    // the ring while it has more.
    const PeerLedger::Holder group = m_ring.dequeue();
    const auto keys = m_groups.find(group);
    if (keys == m_groups.end() || keys->isEmpty()) {
        m_groups.remove(group);
        schedule();
        return;
    }
    const quintptr key = keys->dequeue();
    if (keys->isEmpty())
        m_groups.erase(keys);
    else
        m_ring.enqueue(group);
    m_queued.remove(key);
    runTurn(key);
    schedule();
}

void RequestTurns::runTurn(quintptr key)
{
    // Its guard gone meanwhile: nothing to serve.
    const auto guard = m_guards.constFind(key);
    if (guard != m_guards.constEnd() && !guard.value()) {
        m_guards.remove(key);
        return;
    }
    m_running = true;
    m_serving = key;
    m_postedInTurn = false;
    m_forgottenInTurn = false;
    const Result result = m_serve(key);
    m_running = false;
    if (m_forgottenInTurn) {
        m_forgottenInTurn = false;
        return;
    }
    if ((result == More || (result == Idle && m_postedInTurn)) && !m_queued.contains(key)
        && !m_blocked.contains(key)) {
        enqueue(key);
    } else if (result == Blocked) {
        m_blocked.insert(key);
        if (!m_retry.isActive())
            m_retry.start();
    }
}

void RequestTurns::retryBlocked()
{
    const QSet<quintptr> blocked = m_blocked;
    m_blocked.clear();
    for (quintptr key : blocked) {
        if (!m_queued.contains(key))
            enqueue(key);
    }
    schedule();
}
