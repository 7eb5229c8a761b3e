/*
 * Runs a Qt event loop in a std::thread. start() blocks until the loop object exists, quit() posts
 * the end to it, and stop() waits for m_loopEnded before it joins. m_loop and m_loopEnded are
 * shared between the threads under m_mutex, and m_ended wakes the waiting stop().
 */
#include "JoinedThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>

#include <chrono>

#include <pthread.h>

JoinedThread::JoinedThread(const QString &name, DispatcherMaker dispatcher)
    : m_name(name)
    , m_makeDispatcher(std::move(dispatcher))
{
}

JoinedThread::~JoinedThread()
{
    stop();
}

void JoinedThread::start(std::function<void()> atEnd)
{
    if (m_system.joinable())
        return;
    m_loopEnded = false;
    QSemaphore ready;
    m_system = std::thread([this, &ready, atEnd = std::move(atEnd)] {
        // The system allows 15 bytes and the end byte.
        pthread_setname_np(pthread_self(), m_name.toUtf8().left(15).constData());
        if (m_makeDispatcher) {
            // Before anything asks for the thread's dispatcher; Qt deletes
            // it with the thread's data.
            if (QAbstractEventDispatcher *dispatcher = m_makeDispatcher())
                QThread::currentThread()->setEventDispatcher(dispatcher);
        }
        {
            // Made before the thread is announced, so that the loop's event
            // dispatcher exists for whatever is moved here.
            QEventLoop loop;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_loop = &loop;
                m_thread = QThread::currentThread();
            }
            ready.release();
            loop.exec();
            // Cleared under the lock before the loop is destroyed, so quit() cannot post to a dead
            // object.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_loop = nullptr;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (atEnd)
            atEnd();
        // Set after atEnd has run, so the time limit of stop() covers atEnd as well.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loopEnded = true;
        m_ended.notify_all();
    });
    // The lambda refers to the local semaphore, so start() must not return before the release.
    ready.acquire();
}

void JoinedThread::quit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Being queued, a quit sent before exec() begins waits in the event queue until the loop runs;
    // a direct call would be lost.
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
}

bool JoinedThread::stop(int waitMs)
{
    if (!m_system.joinable())
        return true;
    quit();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto ended = [this] { return m_loopEnded; };
        if (waitMs < 0)
            m_ended.wait(lock, ended);
        else if (!m_ended.wait_for(lock, std::chrono::milliseconds(waitMs), ended))
            return false;
    }
    // Only the thread's own teardown is left.
    m_system.join();
    m_thread = nullptr;
    return true;
}

bool JoinedThread::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_system.joinable() && !m_loopEnded;
}

void JoinedThread::abandon()
{
    quit();
    if (m_system.joinable())
        m_system.detach();
}
