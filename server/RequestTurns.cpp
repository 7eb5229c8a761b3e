/*
 * Gives many keys turns at one handler, m_serve, with one call per turn. post() queues a key,
 * serveNext() takes the front one and calls the handler, and schedule() posts the next turn. A key
 * that answers More goes to the back of the ring; one that answers Blocked waits outside it until
 * the retry timer brings it back. m_queued mirrors the ring, so a key stands there once however
 * often it is posted.
 */
#include "RequestTurns.h"

RequestTurns::RequestTurns(QObject *parent)
    : QObject(parent)
    , m_retry(this)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(blockedRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RequestTurns::retryBlocked);
}

void RequestTurns::post(quintptr key, QObject *guard)
{
    if (guard && !m_guards.contains(key)) {
        m_guards.insert(key, guard);
        connect(guard, &QObject::destroyed, this, [this, key] { forget(key); });
    }
    if (m_blocked.contains(key) || m_queued.contains(key))
        return;
    m_queued.insert(key);
    m_ring.enqueue(key);
    if (m_ring.size() == 1 && !m_running && !m_scheduled)
        serveNext();
    else
        schedule();
}

void RequestTurns::forget(quintptr key)
{
    if (m_queued.remove(key))
        m_ring.removeOne(key);
    m_blocked.remove(key);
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
    const quintptr key = m_ring.dequeue();
    m_queued.remove(key);
    const auto guard = m_guards.constFind(key);
    // An entry whose pointer has become null belonged to an object that is gone, so the turn
    // passes on without a call to the handler. A key posted without a guard has no entry and is
    // served.
    if (guard != m_guards.constEnd() && !guard.value()) {
        m_guards.remove(key);
        schedule();
        return;
    }
    m_running = true;
    const Result result = m_serve(key);
    m_running = false;
    if (result == More && !m_queued.contains(key) && !m_blocked.contains(key)) {
        m_queued.insert(key);
        m_ring.enqueue(key);
    } else if (result == Blocked) {
        m_blocked.insert(key);
        if (!m_retry.isActive())
            m_retry.start();
    }
    schedule();
}

void RequestTurns::retryBlocked()
{
    const QSet<quintptr> blocked = m_blocked;
    m_blocked.clear();
    for (quintptr key : blocked) {
        // A post during the handler's call may have queued the key before it answered Blocked; a
        // second entry would give it two turns a round.
        if (!m_queued.contains(key)) {
            m_queued.insert(key);
            m_ring.enqueue(key);
        }
    }
    schedule();
}
