#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QAbstractEventDispatcher;
class QEventLoop;
class QThread;

// A system thread running a Qt event loop, joined when it stops. Qt 5's
// QThread::wait() returns once the loop and the deferred deletions are over,
// while the system thread still runs its thread-local teardown (Qt's thread
// data, thread_local objects, OpenSSL's per-thread state): a process that
// returns from main right after may tear down what that teardown still uses.
// Objects are moved to thread() and reached by queued calls, as with QThread.
class JoinedThread
{
public:
    using DispatcherMaker = std::function<QAbstractEventDispatcher *()>;
    // The name is the system thread's, for debuggers and crash reports. The
    // loop runs on the dispatcher `dispatcher` makes, in the thread; Qt's
    // own without it.
    explicit JoinedThread(const QString &name, DispatcherMaker dispatcher = {});
    // Stops the loop and joins, however long that takes.
    ~JoinedThread();
    JoinedThread(const JoinedThread &) = delete;
    JoinedThread &operator=(const JoinedThread &) = delete;

    // Starts the thread; returns once its QThread exists. `atEnd` runs in
    // the thread after the loop and its deferred deletions.
    void start(std::function<void()> atEnd = {});
    // For moveToThread and invocations; null before start() and once joined.
    QThread *thread() const { return m_thread; }
    // Ends the loop after the calls queued before this one.
    void quit();
    // quit(), then waits up to waitMs (-1: no limit) for the loop to end and
    // joins the system thread. False when the loop still runs; stop() may be
    // called again.
    bool stop(int waitMs = -1);
    bool isRunning() const;
    // Lets a thread that would not stop go on alone: the process may end
    // without it. The object must then outlive the thread: it is not deleted.
    void abandon();

private:
    const QString m_name;
    const DispatcherMaker m_makeDispatcher;
    std::thread m_system;
    QThread *m_thread = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    QEventLoop *m_loop = nullptr;   // under m_mutex; null once the loop has ended
    bool m_loopEnded = false;
};
