#pragma once

#include "SocketPoll.h"

#include <QAbstractEventDispatcher>
#include <QHash>

#include <atomic>
#include <deque>
#include <vector>

class QSocketNotifier;

// The event dispatcher of a project's thread. One epoll descriptor holds
// Qt's socket notifiers and the descriptors of the thread's SocketPoll, so
// that a wake costs one epoll_wait: Qt's own dispatcher passes every
// notifier to a ppoll at each wake, and the poll then made an epoll_wait of
// its own. Timers keep Qt's order and its whole-millisecond waits.
class EpollDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    // The dispatcher of that thread when it is one of these.
    static EpollDispatcher *of(QThread *thread);
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;
    void flush() override;

    // A SocketPoll's descriptors; the interest and event bits are its own.
    // The id is 0 when the descriptor cannot be watched.
    quint64 addWatch(int fd, SocketPoll::Watcher *watcher, quint32 interest);
    void changeWatch(quint64 id, int fd, quint32 interest);
    void removeWatch(quint64 id, int fd);

private:
    struct Descriptor {
        QSocketNotifier *notifiers[3] = {nullptr, nullptr, nullptr};
        SocketPoll::Watcher *watcher = nullptr;
        quint64 watchId = 0;
        quint32 watchInterest = 0;
        quint32 registered = 0;   // the events epoll holds, once added
        bool added = false;
        bool dirty = false;
        bool alwaysReady = false; // a file epoll cannot watch: ready, as poll says
    };
    struct Pending {
        QSocketNotifier *notifier;   // null for a watch, or once unregistered
        quint64 watchId;
        int fd;
        quint32 events;
    };
    struct Timer {
        int id;
        int interval;
        Qt::TimerType type;
        QObject *object;
        qint64 deadline;   // ns of the monotonic clock
        Timer **activeRef; // while its event is being sent
    };

    static quint32 wanted(const Descriptor &d);
    // epoll_ctl with the descriptor as the event's data.
    int control(int op, int fd, quint32 events);
    void changed(int fd, Descriptor &d);
    void dropIfUnused(int fd);
    void applyChanges();
    void take(int fd, quint32 events);
    int deliver();
    void insertTimer(Timer *t);
    void forget(Timer *t);
    int timerWaitMs() const;
    int activateTimers();
    void consumeWake();

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_interrupt{false};
    // The thread that runs the passes, known from its first one: until then
    // every wake goes through the descriptor.
    std::atomic<Qt::HANDLE> m_waiter{nullptr};
    bool m_postedHere = false; // by that thread, since its pass began
    QHash<int, Descriptor> m_fds;
    std::vector<int> m_dirty;
    std::vector<int> m_alwaysReady;
    std::deque<Pending> m_pending;
    quint64 m_lastWatchId = 0;
    std::vector<Timer *> m_timers;   // by deadline, the earlier first
    const Timer *m_firstTimer = nullptr; // of the pass being sent
};
