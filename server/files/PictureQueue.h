#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Carries a finished decode's result to the thread that asked for it.
class PictureRelay : public QObject
{
    Q_OBJECT
signals:
    void done();
};

// The picture decodes of every road (file server previews, code 46 previews,
// code 12 thumbnails), done on threads of their own, a few at a time, so that
// no thread that serves clients waits for one. The holders that wait (the
// file server's addresses, the projects' clients) take turns, one decode
// each, so that one holder's many pictures never keep another's waiting.
class PictureQueue
{
public:
    // A holder's decodes run one at a time, and those of holders that have
    // not logged in (the file server's addresses) on one thread at most, so
    // that a logged-in client finds a thread free beside one busy holder of
    // each kind.
    static constexpr int workers = 3;
    static constexpr int anonymousWorkers = 1;
    enum Kind { Anonymous, LoggedIn };
    static constexpr int maxWaitingPerHolder = 16;
    static constexpr int maxWaiting = 512;

    static PictureQueue &instance();

    // Runs `work` on a decode thread, then `then` with its result in the
    // thread of `context`, unless `context` has gone meanwhile. False, and
    // neither runs, when the holder already has maxWaitingPerHolder decodes
    // waiting, the queue is full or it has stopped.
    template <class T>
    bool post(Kind kind, const QString &holder, QObject *context, std::function<T()> work, std::function<void(T)> then)
    {
        auto result = std::make_shared<T>();
        auto *relay = new PictureRelay;
        QObject::connect(relay, &PictureRelay::done, context, [result, then] { then(std::move(*result)); },
                         Qt::QueuedConnection);
        // Deleted by the decode thread, which has no event loop for it.
        relay->moveToThread(nullptr);
        return enqueue(kind, holder, [work, result, relay](bool run) {
            if (run) {
                *result = work();
                emit relay->done();
            }
            delete relay;
        });
    }

    // Decodes waiting now, of every holder.
    int waiting() const;
    // The program stops: waiting decodes are dropped, running ones abandoned
    // (their children ended), and the threads joined.
    void stop();

private:
    using Job = std::function<void(bool run)>;
    bool enqueue(Kind kind, const QString &holder, Job job);
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QHash<QString, std::deque<Job>> m_jobs;
    std::deque<QString> m_turns;   // holders with jobs, in the order of their next turn
    QHash<QString, Kind> m_kinds;
    int m_anonymousRunning = 0;
    QSet<QString> m_running;   // holders with a decode running
    int m_waiting = 0;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};
