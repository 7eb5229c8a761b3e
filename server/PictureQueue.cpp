/*
 * Runs picture jobs on a few worker threads and lets their holders take turns. Each job is called
 * once: with true by a worker when its turn comes, or with false when it is refused or dropped by
 * stop. m_mutex guards the queues, the count and the thread list, and jobs are called outside it.
 * A holder stands in m_turns once as long as it has jobs waiting.
 */
#include "PictureQueue.h"

#include "PictureDecoder.h"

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

bool PictureQueue::enqueue(const QString &holder, Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<Job> &jobs = m_jobs[holder];
        if (!m_stopped && int(jobs.size()) < maxWaitingPerHolder && m_waiting < maxWaiting) {
            if (jobs.empty())
                m_turns.push_back(holder);
            // With A holding jobs 1 and 2 and B holding 3, m_turns is A, B and they run as 1, 3,
            // 2.
            jobs.push_back(std::move(job));
            ++m_waiting;
            if (m_threads.empty()) {
                for (int i = 0; i < workers; ++i)
                    m_threads.emplace_back([this] { work(); });
            }
            m_wake.notify_one();
            return true;
        }
        if (jobs.empty())
            m_jobs.remove(holder);
    }
    job(false);
    return false;
}

void PictureQueue::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopped || !m_turns.empty(); });
            if (m_stopped)
                return;
            const QString holder = m_turns.front();
            m_turns.pop_front();
            std::deque<Job> &jobs = m_jobs[holder];
            job = std::move(jobs.front());
            jobs.pop_front();
            --m_waiting;
            if (jobs.empty())
                m_jobs.remove(holder);
            else
                m_turns.push_back(holder);   // its next one after every other holder's
        }
        job(true);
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
        m_waiting = 0;
        // Swapped out so that the joins happen without the lock, which a worker needs to see
        // m_stopped and return.
        threads.swap(m_threads);
    }
    PictureDecoder::abandonAll();
    m_wake.notify_all();
    for (Job &job : dropped)
        job(false);
    for (std::thread &thread : threads)
        thread.join();
}
