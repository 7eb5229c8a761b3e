#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class EpollDispatcher;
class QSocketNotifier;

// One epoll descriptor for a thread's many sockets, watched by a single
// notifier: a wake hands over only the sockets that are ready, where Qt's
// dispatcher would pass every socket of the thread to ppoll. Level
// triggered: whatever is left unread wakes it again. On a thread whose
// dispatcher is an EpollDispatcher the sockets go to the dispatcher's own
// epoll, and a wake is a single epoll_wait.
class SocketPoll : public QObject
{
    Q_OBJECT
public:
    class Watcher
    {
    public:
        virtual void socketReady(quint32 events) = 0;

    protected:
        ~Watcher() = default;
    };
    enum Interest : quint32 { Read = 1, Write = 2 };

    explicit SocketPoll(QObject *parent = nullptr);
    ~SocketPoll() override;
    // Chooses where the sockets go, on the first use in the poll's thread.
    bool isValid();

    // A registration's id; 0 when the descriptor could not be added.
    quint64 add(int fd, Watcher *watcher, quint32 interest);
    void change(quint64 id, int fd, quint32 interest);
    void remove(quint64 id, int fd);

    // What a watcher is handed: readable (or hung up, or in error), writable.
    static constexpr quint32 Readable = 1;
    static constexpr quint32 Writable = 2;

private:
    void dispatch();

    enum class Backend { Unchosen, Dispatcher, Own, None };
    Backend m_backend = Backend::Unchosen;
    QPointer<EpollDispatcher> m_dispatcher;
    int m_epoll = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<quint64, Watcher *> m_watchers;
    quint64 m_lastId = 0;
};
