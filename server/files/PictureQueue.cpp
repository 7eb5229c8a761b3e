/*
 * Queues jobs per holder and runs them on a few threads it starts itself. enqueue files a job
 * under its holder, and a worker takes the first holder in m_turns that may run, calling the job
 * with the mutex released. One mutex guards all of this state; a holder stands in m_turns once
 * while it has jobs waiting, and not at all otherwise. A job is called with true when it runs and
 * with false when it is refused or dropped, since that call also frees its relay.
 */
#include "PictureQueue.h"

#include "PictureDecoder.h"

#include <algorithm>

PictureQueue &PictureQueue::instance()
{
    // Never destroyed: a program that does not stop it ends its threads with it.
    static PictureQueue *queue = new PictureQueue;
    return *queue;
}

int PictureQueue::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

bool PictureQueue::enqueue(Kind kind, const QString &holder, Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kinds.insert(holder, kind);
        std::deque<Job> &jobs = m_jobs[holder];
        if (!m_stopped && int(jobs.size()) < maxWaitingPerHolder && m_waiting < maxWaiting) {
            if (jobs.empty())
                m_turns.push_back(holder);
            jobs.push_back(std::move(job));
            ++m_waiting;
            if (m_threads.empty()) {
                for (int i = 0; i < workers; ++i)
                    m_threads.emplace_back([this] { work(); });
            }
            m_wake.notify_all();
            return true;
        }
        // Looking the holder up made an empty entry for it; left there, refused newcomers would
        // pile up in both maps.
        if (jobs.empty()) {
            m_jobs.remove(holder);
            m_kinds.remove(holder);
        }
    }
    // Called outside the lock; the job is still whole, as only the accepted path moves from it.
    job(false);
    return false;
}

void PictureQueue::work()
{
    for (;;) {
        Job job;
        bool anonymous = false;
        QString running;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The first holder in turn that may run now.
            std::deque<QString>::iterator next;
            m_wake.wait(lock, [this, &next] {
                if (m_stopped)
                    return true;
                next = std::find_if(m_turns.begin(), m_turns.end(), [this](const QString &holder) {
                    return !m_running.contains(holder)
                           && (m_kinds.value(holder) == LoggedIn || m_anonymousRunning < anonymousWorkers);
                });
                return next != m_turns.end();
            });
            if (m_stopped)
                return;
            // Copied before the erase, which invalidates `next`. The lock has been held since the
            // predicate set it.
            const QString holder = *next;
            m_turns.erase(next);
            // Kept for the end of the job: by then the holder's entry in m_kinds may be gone or
            // changed, and the counter must go down just when it went up.
            anonymous = m_kinds.value(holder) == Anonymous;
            std::deque<Job> &jobs = m_jobs[holder];
            job = std::move(jobs.front());
            jobs.pop_front();
            --m_waiting;
            if (jobs.empty()) {
                m_jobs.remove(holder);
                m_kinds.remove(holder);
            } else {
                m_turns.push_back(holder);   // its next one after every other holder's
            }
            if (anonymous)
                ++m_anonymousRunning;
            running = holder;
            m_running.insert(holder);
        }
        job(true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (anonymous)
                --m_anonymousRunning;
            m_running.remove(running);
        }
        m_wake.notify_all();
    }
}

void PictureQueue::stop()
{
    std::vector<Job> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
            for (Job &job : it.value())
                dropped.push_back(std::move(job));
        }
        m_jobs.clear();
        m_turns.clear();
        m_kinds.clear();
        m_waiting = 0;
        // Joined only after the lock is released, because a worker needs the mutex to finish its
        // job. A decode thread must not call stop, as it would join itself.
        threads.swap(m_threads);
    }
    PictureDecoder::abandonAll();
    m_wake.notify_all();
    for (Job &job : dropped)
        job(false);
    for (std::thread &thread : threads)
        thread.join();
}
