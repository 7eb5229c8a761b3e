/*
 * Registers sockets with one of two epolls and calls their watchers when they are ready. The first
 * isValid call picks the backend for good: the thread's EpollDispatcher, or an epoll descriptor of
 * its own watched by a notifier. add, change and remove then follow that choice, and dispatch
 * serves only the second kind.
 */
#include "SocketPoll.h"

#include "EpollDispatcher.h"

#include <QSocketNotifier>
#include <QThread>

#ifdef Q_OS_LINUX
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {
#ifdef Q_OS_LINUX
epoll_event eventFor(quint64 id, quint32 interest)
{
    epoll_event ev{};
    ev.events = ((interest & SocketPoll::Read) ? EPOLLIN : 0u) | ((interest & SocketPoll::Write) ? EPOLLOUT : 0u);
    ev.data.u64 = id;
    return ev;
}
#endif
}

SocketPoll::SocketPoll(QObject *parent)
    : QObject(parent)
{
}

bool SocketPoll::isValid()
{
    if (m_backend != Backend::Unchosen)
        return m_backend != Backend::None;
    // Made where the poll is used: it may be made on one thread and moved.
    EpollDispatcher *dispatcher = EpollDispatcher::of(thread());
    // The dispatcher is used only from the thread this object lives in; a call from elsewhere
    // falls through to an epoll of its own.
    if (dispatcher && dispatcher->isValid() && thread() == QThread::currentThread()) {
        m_dispatcher = dispatcher;
        m_backend = Backend::Dispatcher;
        return true;
    }
#ifdef Q_OS_LINUX
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SocketPoll::dispatch);
        m_backend = Backend::Own;
        return true;
    }
#endif
    m_backend = Backend::None;
    return false;
}

SocketPoll::~SocketPoll()
{
    // The notifier watches m_epoll, so it goes before the descriptor is closed.
    delete m_notifier;
#ifdef Q_OS_LINUX
    if (m_epoll >= 0)
        ::close(m_epoll);
#endif
}

quint64 SocketPoll::add(int fd, Watcher *watcher, quint32 interest)
{
    if (!isValid())
        return 0;
    if (m_backend == Backend::Dispatcher)
        return m_dispatcher ? m_dispatcher->addWatch(fd, watcher, interest) : 0;
#ifdef Q_OS_LINUX
    // Ids start at 1, leaving 0 for failure, and are not reused. The system does reuse descriptor
    // numbers, so an event keyed by descriptor could reach the wrong watcher.
    const quint64 id = ++m_lastId;
    epoll_event ev = eventFor(id, interest);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return 0;
    m_watchers.insert(id, watcher);
    return id;
#else
    Q_UNUSED(fd)
    Q_UNUSED(watcher)
    Q_UNUSED(interest)
    return 0;
#endif
}

void SocketPoll::change(quint64 id, int fd, quint32 interest)
{
    if (m_backend == Backend::Dispatcher) {
        if (m_dispatcher)
            m_dispatcher->changeWatch(id, fd, interest);
        return;
    }
    if (m_epoll < 0)
        return;
#ifdef Q_OS_LINUX
    epoll_event ev = eventFor(id, interest);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
#else
    Q_UNUSED(id)
    Q_UNUSED(fd)
    Q_UNUSED(interest)
#endif
}

void SocketPoll::remove(quint64 id, int fd)
{
    if (m_backend == Backend::Dispatcher) {
        if (m_dispatcher)
            m_dispatcher->removeWatch(id, fd);
        return;
    }
    if (m_epoll < 0)
        return;
    // Events of this wake already taken for it find no watcher.
    m_watchers.remove(id);
#ifdef Q_OS_LINUX
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
#else
    Q_UNUSED(fd)
#endif
}

void SocketPoll::dispatch()
{
#ifdef Q_OS_LINUX
    epoll_event events[64];
    // The timeout is 0 because the notifier has already reported readiness. If more than 64
    // sockets are ready, the rest wake the notifier again.
    const int n = ::epoll_wait(m_epoll, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        // A watcher may close itself or another one while it is served.
        Watcher *watcher = m_watchers.value(events[i].data.u64);
        if (!watcher)
            continue;
        const quint32 e = events[i].events;
        // epoll reports hang-ups and errors even when nobody asked for them. They are passed on as
        // readable, so the watcher learns the cause from its next read.
        watcher->socketReady(((e & (EPOLLIN | EPOLLHUP | EPOLLERR)) ? Readable : 0u)
                             | ((e & EPOLLOUT) ? Writable : 0u));
    }
#endif
}
