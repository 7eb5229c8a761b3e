/*
 * Runs a thread's event loop on one epoll descriptor: a pass sends posted events, may wait, then
 * delivers descriptor events and due timers. Changed interest is marked dirty and reaches epoll
 * just before the next wait, except that a new watch is added, and an unused descriptor removed,
 * at once. Ready descriptors go through a queue, so that handlers may unregister notifiers and
 * watches while it is served. From another thread, wakeUp() and interrupt() use the atomics and
 * the wake descriptor; the containers have no lock and belong to the thread that runs the passes.
 */
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#ifdef Q_OS_LINUX
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace {
// The wake descriptor's events carry this mark instead of a descriptor.
constexpr quint64 wakeMark = quint64(1) << 40;

// The monotonic clock, so that setting the system time neither fires timers early nor holds them
// back.
qint64 nowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whole milliseconds until a deadline, rounded up, as Qt's dispatcher
// waits: never woken before the time.
qint64 msUntil(qint64 deadlineNs)
{
    const qint64 left = deadlineNs - nowNs();
    // With 2000001 ns left this gives 3 ms; plain division would give 2 and wake the pass 1 ns
    // early.
    return left <= 0 ? 0 : (left + 999999) / 1000000;
}

#ifdef Q_OS_LINUX
// Which events wake each kind of notifier, as Qt's own dispatcher reads poll.
constexpr quint32 notifierEvents[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                       EPOLLPRI | EPOLLHUP | EPOLLERR};
// Hang-ups and errors are left out because epoll reports them whether asked or not. The index is
// the notifier's type: read, write, exception.
constexpr quint32 notifierInterest[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
#endif
}

EpollDispatcher::EpollDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
{
#ifdef Q_OS_LINUX
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = wakeMark;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
            ::close(m_wake);
            // Back to -1 so that isValid() turns false and the destructor does not close the
            // number a second time.
            m_wake = -1;
        }
    }
#endif
}

EpollDispatcher::~EpollDispatcher()
{
    // The list owns its timers through raw pointers: those not unregistered by now are freed here.
    qDeleteAll(m_timers);
#ifdef Q_OS_LINUX
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
#endif
}

EpollDispatcher *EpollDispatcher::of(QThread *thread)
{
    // Null when the thread has no dispatcher or one of another class.
    return qobject_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance(thread));
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Cleared before the posted events are sent, so that an interrupt() from one of their handlers
    // still ends this pass below.
    m_interrupt.store(false);
    m_waiter.store(QThread::currentThreadId(), std::memory_order_relaxed);
    emit awake();
    m_postedHere = false;
    QCoreApplication::sendPostedEvents();

    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withSockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // Events this thread posted while they were sent wait for the next pass.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupt.load() && !m_postedHere;
    if (canWait)
        emit aboutToBlock();
    // Tested again because a slot of aboutToBlock() may have interrupted. From here on, an
    // interrupt from another thread ends the wait through the wake descriptor.
    if (m_interrupt.load())
        return false;

    int timeoutMs = 0;
    if (canWait) {
        // Without timers no deadline limits the wait, and -1 blocks until a descriptor is ready.
        timeoutMs = withTimers ? timerWaitMs() : -1;
        if (withSockets && !m_alwaysReady.empty())
            timeoutMs = 0;
    }

    int handled = 0;
#ifdef Q_OS_LINUX
    if (withSockets) {
        applyChanges();
        epoll_event events[64];
        // A signal gives -1: the loop is skipped and the pass goes on. Registrations are
        // level-triggered, so descriptors beyond the 64 stay ready for the next call.
        const int n = ::epoll_wait(m_epoll, events, 64, timeoutMs);
        for (int i = 0; i < n; ++i) {
            // control() stores a descriptor in the low 32 bits, so none can equal the mark at bit
            // 40.
            if (events[i].data.u64 == wakeMark) {
                consumeWake();
                ++handled;
            } else {
                take(int(events[i].data.u64), events[i].events);
            }
        }
        for (int fd : m_alwaysReady)
            take(fd, EPOLLIN | EPOLLOUT);
        // Handlers run only after the whole batch is queued, so one that unregisters a notifier
        // can still take its entry out of the queue.
        handled += deliver();
    } else {
        // Only the wake: the notifiers are left for a later pass.
        pollfd p{m_wake, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            consumeWake();
            ++handled;
        }
    }
#endif
    if (withTimers)
        handled += activateTimers();
    return handled > 0;
}

bool EpollDispatcher::hasPendingEvents()
{
    return m_wakePending.load() || m_postedHere;
}

void EpollDispatcher::wakeUp()
{
    // The thread itself is not waiting: its next pass begins by sending
    // what was posted, and does not wait while something is left.
    if (QThread::currentThreadId() == m_waiter.load(std::memory_order_relaxed)) {
        // A plain bool is enough, as only the thread that runs the passes gets here.
        m_postedHere = true;
        return;
    }
#ifdef Q_OS_LINUX
    // Only the call that turns the flag from false to true writes: ten wakes before the next
    // consumeWake() cost one write.
    if (!m_wakePending.exchange(true))
        ::eventfd_write(m_wake, 1);
#endif
}

void EpollDispatcher::consumeWake()
{
#ifdef Q_OS_LINUX
    // Read before the flag is cleared: a wake in between is then either
    // read here or written again, never lost.
    eventfd_t value = 0;
    ::eventfd_read(m_wake, &value);
#endif
    m_wakePending.store(false);
}

// The flag stops a pass that has not begun to wait; the wake ends the wait of one that has.
void EpollDispatcher::interrupt()
{
    m_interrupt.store(true);
    wakeUp();
}

void EpollDispatcher::flush()
{
}

// Descriptors

quint32 EpollDispatcher::wanted(const Descriptor &d)
{
    // May stay 0, for a watcher with no interest: the descriptor is still registered, and epoll
    // still reports its hang-ups and errors.
    quint32 events = 0;
#ifdef Q_OS_LINUX
    for (int t = 0; t < 3; ++t) {
        if (d.notifiers[t])
            events |= notifierInterest[t];
    }
    if (d.watcher) {
        if (d.watchInterest & SocketPoll::Read)
            events |= EPOLLIN;
        if (d.watchInterest & SocketPoll::Write)
            events |= EPOLLOUT;
    }
#else
    Q_UNUSED(d)
#endif
    return events;
}

void EpollDispatcher::changed(int fd, Descriptor &d)
{
    // Applied before the next wait, so that a notifier turned off and on
    // again within a pass costs nothing.
    if (!d.dirty) {
        d.dirty = true;
        // The number is kept, not a pointer, because the entry may be gone from m_fds before the
        // change is applied.
        m_dirty.push_back(fd);
    }
}

void EpollDispatcher::dropIfUnused(int fd)
{
    const auto it = m_fds.find(fd);
    if (it == m_fds.end() || it->watcher || it->notifiers[0] || it->notifiers[1] || it->notifiers[2])
        return;
    // At once: the caller may close the descriptor next, and a copy of it
    // elsewhere would keep the registration alive beyond our reach.
#ifdef Q_OS_LINUX
    if (it->added && !it->alwaysReady)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
#endif
    if (it->alwaysReady)
        m_alwaysReady.erase(std::remove(m_alwaysReady.begin(), m_alwaysReady.end(), fd), m_alwaysReady.end());
    // The number may still stand in m_dirty; applyChanges() skips those it no longer finds.
    m_fds.erase(it);
}

int EpollDispatcher::control(int op, int fd, quint32 events)
{
#ifdef Q_OS_LINUX
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = quint64(quint32(fd));
    return ::epoll_ctl(m_epoll, op, fd, &ev);
#else
    Q_UNUSED(op)
    Q_UNUSED(fd)
    Q_UNUSED(events)
    return -1;
#endif
}

void EpollDispatcher::applyChanges()
{
#ifdef Q_OS_LINUX
    for (int fd : m_dirty) {
        const auto it = m_fds.find(fd);
        if (it == m_fds.end())
            continue;
        Descriptor &d = *it;
        // Cleared whatever the outcome: a descriptor that fails below is tried again only after
        // its next change.
        d.dirty = false;
        if (d.alwaysReady)
            continue;
        const quint32 events = wanted(d);
        if (d.added && events == d.registered)
            continue;
        int rc = control(d.added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, events);
        // epoll forgets a descriptor once it is fully closed, so the added flag can be out of date
        // when the number is used again. ENOENT therefore turns a change into an add, and EEXIST
        // an add into a change.
        if (rc != 0 && errno == ENOENT)
            rc = control(EPOLL_CTL_ADD, fd, events);
        else if (rc != 0 && errno == EEXIST)
            rc = control(EPOLL_CTL_MOD, fd, events);
        if (rc == 0) {
            d.added = true;
            d.registered = events;
        } else if (errno == EPERM) {
            // EPERM is epoll's answer for files that do not support polling, such as regular ones.
            // They are kept in a list of their own and taken as ready in each pass that serves
            // sockets.
            d.alwaysReady = true;
            m_alwaysReady.push_back(fd);
        } else {
            qWarning("EpollDispatcher: cannot watch descriptor %d (%s)", fd, strerror(errno));
        }
    }
#endif
    m_dirty.clear();
}

void EpollDispatcher::take(int fd, quint32 events)
{
#ifdef Q_OS_LINUX
    const auto it = m_fds.constFind(fd);
    if (it == m_fds.constEnd())
        return;
    const Descriptor &d = *it;
    // A hang-up alone matches all three masks, so each notifier set on the descriptor is queued.
    for (int t = 0; t < 3; ++t) {
        QSocketNotifier *n = d.notifiers[t];
        if (n && (events & notifierEvents[t])) {
            // The queue may hold entries of an outer pass when a handler runs a nested one; a
            // notifier still waiting there is not queued twice.
            const bool queued = std::any_of(m_pending.begin(), m_pending.end(),
                                            [n](const Pending &p) { return p.notifier == n; });
            if (!queued)
                m_pending.push_back({n, 0, fd, 0});
        }
    }
    if (d.watcher) {
        quint32 bits = 0;
        // A hang-up or error counts as readable even without read interest, so that the watcher
        // hears of it.
        if ((events & (EPOLLHUP | EPOLLERR)) || ((events & EPOLLIN) && (d.watchInterest & SocketPoll::Read)))
            bits |= SocketPoll::Readable;
        if ((events & EPOLLOUT) && (d.watchInterest & SocketPoll::Write))
            bits |= SocketPoll::Writable;
        if (bits)
            m_pending.push_back({nullptr, d.watchId, fd, bits});
    }
#else
    Q_UNUSED(fd)
    Q_UNUSED(events)
#endif
}

int EpollDispatcher::deliver()
{
    int delivered = 0;
    QEvent event(QEvent::SockAct);
    while (!m_pending.empty()) {
        // Copied and removed before the call, since the handler may change the queue or drain it
        // in a nested pass.
        const Pending p = m_pending.front();
        m_pending.pop_front();
        if (p.notifier) {
            QCoreApplication::sendEvent(p.notifier, &event);
            ++delivered;
        } else if (p.watchId != 0) {
            // A watcher may close itself or another one while it is served.
            const auto it = m_fds.constFind(p.fd);
            // The id decides, not the descriptor: if 7 was closed and is watched again under a new
            // id, events queued for the old watch are dropped.
            if (it == m_fds.constEnd() || it->watchId != p.watchId || !it->watcher)
                continue;
            it->watcher->socketReady(p.events);
            ++delivered;
        }
    }
    return delivered;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int type = int(notifier->type());
    if (type < 0 || type > 2)
        return;
    const int fd = int(notifier->socket());
    // Creates the entry when the descriptor is new; a notifier and a watch on the same descriptor
    // share one entry.
    Descriptor &d = m_fds[fd];
    d.notifiers[type] = notifier;
    changed(fd, d);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    // Done before the early return below: the notifier may be in its destructor, and deliver()
    // must not send to it afterwards.
    for (Pending &p : m_pending) {
        if (p.notifier == notifier)
            p.notifier = nullptr;
    }
    const int type = int(notifier->type());
    const int fd = int(notifier->socket());
    const auto it = m_fds.find(fd);
    if (type < 0 || type > 2 || it == m_fds.end() || it->notifiers[type] != notifier)
        return;
    it->notifiers[type] = nullptr;
    changed(fd, *it);
    dropIfUnused(fd);
}

quint64 EpollDispatcher::addWatch(int fd, SocketPoll::Watcher *watcher, quint32 interest)
{
#ifdef Q_OS_LINUX
    if (!isValid() || fd < 0)
        return 0;
    Descriptor &d = m_fds[fd];
    // One watch for each descriptor; a second is refused and the first left as it was.
    if (d.watcher)
        return 0;
    d.watcher = watcher;
    // Ids start at 1 and are not reused, which leaves 0 to mean no watch.
    d.watchId = ++m_lastWatchId;
    d.watchInterest = interest;
    if (!d.added) {
        // Added at once, so that a descriptor epoll refuses is refused here.
        const quint32 events = wanted(d);
        if (control(EPOLL_CTL_ADD, fd, events) != 0) {
            // Undone first, so that dropIfUnused() removes an entry made by this call but keeps
            // one that has notifiers.
            d.watcher = nullptr;
            d.watchId = 0;
            dropIfUnused(fd);
            return 0;
        }
        d.added = true;
        d.registered = events;
    } else {
        changed(fd, d);
    }
    return d.watchId;
#else
    Q_UNUSED(fd)
    Q_UNUSED(watcher)
    Q_UNUSED(interest)
    return 0;
#endif
}

void EpollDispatcher::changeWatch(quint64 id, int fd, quint32 interest)
{
    const auto it = m_fds.find(fd);
    // Another id means the number now belongs to a later watch, which must not be changed through
    // the old one.
    if (it == m_fds.end() || it->watchId != id || it->watchInterest == interest)
        return;
    it->watchInterest = interest;
    changed(fd, *it);
}

void EpollDispatcher::removeWatch(quint64 id, int fd)
{
    const auto it = m_fds.find(fd);
    if (it == m_fds.end() || it->watchId != id)
        return;
    it->watcher = nullptr;
    // This also voids events already queued for the watch, as deliver() compares the ids.
    it->watchId = 0;
    it->watchInterest = 0;
    changed(fd, *it);
    dropIfUnused(fd);
}

// Timers, in Qt's order: by deadline, a timer not sent again while its own
// event runs, none sent twice in one pass.

void EpollDispatcher::insertTimer(Timer *t)
{
    // The place after equal deadlines, so that timers due at the same moment fire in the order
    // they were inserted.
    const auto at = std::upper_bound(m_timers.begin(), m_timers.end(), t->deadline,
                                     [](qint64 deadline, const Timer *other) { return deadline < other->deadline; });
    m_timers.insert(at, t);
}

void EpollDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    if (timerId < 1 || interval < 0 || !object)
        return;
    // Widened before multiplying: 3000 ms is 3000000000 ns, more than an int holds.
    auto *t = new Timer{timerId, interval, timerType, object, nowNs() + qint64(interval) * 1000000, nullptr};
    insertTimer(t);
}

// Frees the timer but leaves its pointer in m_timers, so the caller must erase that element at
// once.
void EpollDispatcher::forget(Timer *t)
{
    // Clears the local pointer in activateTimers(), which tells it after the event that the timer
    // is gone.
    if (t->activeRef)
        *t->activeRef = nullptr;
    if (m_firstTimer == t)
        m_firstTimer = nullptr;
    delete t;
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer *t) { return t->id == timerId; });
    if (it == m_timers.end())
        return false;
    forget(*it);
    m_timers.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        Timer *t = *it;
        if (t->object != object) {
            ++it;
            continue;
        }
        forget(t);
        it = m_timers.erase(it);
        any = true;
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer *t : m_timers) {
        if (t->object == object)
            list.append(TimerInfo(t->id, t->interval, t->type));
    }
    return list;
}

// An overdue timer gives 0, an unknown id -1.
int EpollDispatcher::remainingTime(int timerId)
{
    for (const Timer *t : m_timers) {
        if (t->id == timerId)
            return int(qMin<qint64>(msUntil(t->deadline), INT_MAX));
    }
    return -1;
}

int EpollDispatcher::timerWaitMs() const
{
    // The first timer whose event is not being sent; -1: none to wait for.
    for (const Timer *t : m_timers) {
        // Counting it would make a nested pass spin: once overdue it gives a wait of 0, yet its
        // event is not sent again.
        if (t->activeRef)
            continue;
        // Capped at one day: for a timer 30 days off the pass wakes daily, finds nothing due and
        // waits again.
        return int(qMin<qint64>(msUntil(t->deadline), 24 * 3600 * 1000));
    }
    return -1;
}

int EpollDispatcher::activateTimers()
{
    if (m_timers.empty())
        return 0;
    const qint64 now = nowNs();
    int due = 0;
    // Counted before any event is sent, so that timers of interval 0, due again at once, cannot
    // keep the loop going.
    for (const Timer *t : m_timers) {
        if (t->deadline > now)
            break;
        ++due;
    }
    int activated = 0;
    m_firstTimer = nullptr;
    while (due-- > 0 && !m_timers.empty()) {
        Timer *t = m_timers.front();
        if (t->deadline > now)
            break;
        // The round also ends when the remembered timer comes to the front again. The mark moves
        // to a later timer whose interval is equal or shorter.
        if (!m_firstTimer)
            m_firstTimer = t;
        else if (m_firstTimer == t)
            break;
        else if (t->interval <= m_firstTimer->interval)
            m_firstTimer = t;
        // Moved to its next place before the event is sent, so that a handler which unregisters
        // timers or runs a nested pass finds a complete, sorted list.
        m_timers.erase(m_timers.begin());
        // Counted from the old deadline, so that small delays do not add up. In ms, a 100 ms timer
        // due at 1000 and served at 1030 is next due at 1100; served at 1250, it has missed 1100
        // and is set to 1350.
        t->deadline += qint64(t->interval) * 1000000;
        if (t->deadline < now)
            t->deadline = now + qint64(t->interval) * 1000000;
        insertTimer(t);
        // Timers of interval 0 are sent but not counted, so a pass that served only those reports
        // nothing handled.
        if (t->interval > 0)
            ++activated;
        if (!t->activeRef) {
            Timer *current = t;
            // From here t may be freed by the handler; only current tells whether it still exists.
            t->activeRef = &current;
            QTimerEvent event(t->id);
            QCoreApplication::sendEvent(t->object, &event);
            // Unregistered while its event ran: then it is gone.
            if (current)
                current->activeRef = nullptr;
        }
    }
    m_firstTimer = nullptr;
    return activated;
}
