#include "EpollDispatcher.h"
#include "JoinedThread.h"
#include "SocketPoll.h"

#include <QtTest>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>

#include <sys/socket.h>
#include <unistd.h>

// The project thread's event dispatcher, driven by Qt's own objects in a
// thread of its own, the way a project uses it.
class tst_dispatcher : public QObject
{
    Q_OBJECT

private:
    struct Watch : SocketPoll::Watcher {
        std::function<void(quint32)> onReady;
        void socketReady(quint32 events) override { onReady(events); }
    };
    static void drain(int fd)
    {
        char buf[16];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }
    // Runs f in the thread and returns once it has run.
    static void inThread(QObject *context, const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(context, f, Qt::BlockingQueuedConnection);
    }
    struct Thread {
        JoinedThread thread{QStringLiteral("dispatcher"), [] { return new EpollDispatcher; }};
        QObject *context = nullptr;
        Thread()
        {
            thread.start([this] { delete context; });
            context = new QObject;
            context->moveToThread(thread.thread());
        }
    };

private slots:
    void isTheThreadsDispatcher();
    void timersInOrderAndKilledWhileDue();
    void timerMovesToAnotherThread();
    void qtSocketsEchoAMegabyte();
    void postedByTheThreadItselfRunWithoutAWake();
    void watchRemovedWithinAPassIsNotCalled();
    void deletedLaterFromAWatch();
};

void tst_dispatcher::isTheThreadsDispatcher()
{
    Thread t;
    bool ours = false;
    bool pollUsesIt = false;
    inThread(t.context, [&] {
        EpollDispatcher *d = EpollDispatcher::of(QThread::currentThread());
        ours = d && d->isValid();
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        Watch nobody;
        nobody.onReady = [](quint32) {};
        SocketPoll poll;
        const quint64 id = poll.add(fds[0], &nobody, SocketPoll::Read);
        // The poll made no epoll of its own: its socket is the dispatcher's.
        pollUsesIt = id != 0 && !poll.findChild<QSocketNotifier *>();
        poll.remove(id, fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
    });
    QVERIFY(ours);
    QVERIFY(pollUsesIt);
}

// Timers fire by deadline; one killed by another's event while both are due
// is not sent, and a timer that kills itself in its event is gone.
void tst_dispatcher::timersInOrderAndKilledWhileDue()
{
    Thread t;
    struct Timers : QObject {
        QStringList fired;
        int early = 0, late = 0, victim = 0, self = 0, selfCount = 0;
        void timerEvent(QTimerEvent *e) override
        {
            if (e->timerId() == early) {
                fired << QStringLiteral("early");
                killTimer(early);
                // Due by now as well, and sent after this one if it were kept.
                killTimer(victim);
            } else if (e->timerId() == late) {
                fired << QStringLiteral("late");
                killTimer(late);
            } else if (e->timerId() == victim) {
                fired << QStringLiteral("victim");
            } else if (e->timerId() == self) {
                if (++selfCount == 3)
                    killTimer(self);
            }
        }
    };
    Timers *timers = nullptr;
    inThread(t.context, [&] {
        timers = new Timers;
        timers->late = timers->startTimer(60, Qt::PreciseTimer);
        timers->victim = timers->startTimer(20, Qt::PreciseTimer);
        timers->early = timers->startTimer(10, Qt::PreciseTimer);
        timers->self = timers->startTimer(1, Qt::PreciseTimer);
        // Both early and victim are due when the thread next looks.
        QThread::msleep(30);
    });
    QStringList fired;
    int selfCount = 0;
    int remaining = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 inThread(t.context, [&] {
                                     fired = timers->fired;
                                     selfCount = timers->selfCount;
                                 });
                                 return fired.size() >= 2;
                             }()),
                             20000);
    inThread(t.context, [&] {
        remaining = QAbstractEventDispatcher::instance()->registeredTimers(timers).size();
        delete timers;
    });
    QCOMPARE(fired, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
    QCOMPARE(selfCount, 3);
    QCOMPARE(remaining, 0);
}

// Qt moves an object's timers with it through the dispatcher's list.
void tst_dispatcher::timerMovesToAnotherThread()
{
    Thread t;
    QTimer *timer = nullptr;
    int left = -2;
    inThread(t.context, [&] {
        timer = new QTimer;
        timer->setSingleShot(true);
        timer->start(50);
        left = timer->remainingTime();
        timer->moveToThread(QCoreApplication::instance()->thread());
    });
    QVERIFY2(left >= 0 && left <= 50, qPrintable(QString::number(left)));
    QSignalSpy fired(timer, &QTimer::timeout);
    QVERIFY(fired.wait(20000));
    delete timer;
}

// Qt's sockets turn their notifiers off and on as buffers fill and drain.
void tst_dispatcher::qtSocketsEchoAMegabyte()
{
    Thread t;
    quint16 port = 0;
    inThread(t.context, [&] {
        auto *server = new QTcpServer(t.context);
        if (!server->listen(QHostAddress::LocalHost))
            return;
        port = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [server] {
            while (QTcpSocket *s = server->nextPendingConnection()) {
                s->setReadBufferSize(16 * 1024);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            }
        });
    });
    QVERIFY(port != 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(20000));
    QByteArray sent(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 4096);
    client.write(sent);
    QByteArray echoed;
    for (int i = 0; i < 10000 && echoed.size() < sent.size(); ++i) {
        if (!client.waitForReadyRead(20000))
            break;
        echoed += client.readAll();
    }
    QCOMPARE(echoed.size(), sent.size());
    QVERIFY(echoed == sent);
}

// Calls the thread queues for itself, from a call it runs and from a
// socket's event, run without anything else waking the thread.
void tst_dispatcher::postedByTheThreadItselfRunWithoutAWake()
{
    Thread t;
    std::atomic<int> chain{0};
    std::atomic<bool> fromSocket{false};
    int fds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    std::function<void()> next;
    inThread(t.context, [&] {
        next = [&] {
            if (++chain < 1000)
                QMetaObject::invokeMethod(t.context, next, Qt::QueuedConnection);
        };
        QMetaObject::invokeMethod(t.context, next, Qt::QueuedConnection);
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return;
        notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, t.context);
        QObject::connect(notifier, &QSocketNotifier::activated, t.context, [&] {
            notifier->setEnabled(false);
            QMetaObject::invokeMethod(t.context, [&] { fromSocket = true; }, Qt::QueuedConnection);
        });
        (void)!::write(fds[1], "x", 1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(chain == 1000 && fromSocket, 20000);
    inThread(t.context, [&] {
        delete notifier;
        ::close(fds[0]);
        ::close(fds[1]);
    });
}

// Two sockets ready in one wake: the first one's watcher ends the second,
// which must then not be called, also when its descriptor number comes back
// at once for a new watch.
void tst_dispatcher::watchRemovedWithinAPassIsNotCalled()
{
    Thread t;
    std::atomic<int> firstCalls{0}, secondCalls{0}, thirdCalls{0};
    SocketPoll *poll = nullptr;
    Watch first, second, third;
    int a[2] = {-1, -1}, b[2] = {-1, -1}, c[2] = {-1, -1};
    quint64 idA = 0, idB = 0, idC = 0;
    inThread(t.context, [&] {
        poll = new SocketPoll(t.context);
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, a) != 0
            || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, b) != 0)
            return;
        first.onReady = [&](quint32) {
            ++firstCalls;
            drain(a[0]);
            // Whichever of the two is served first ends the other.
            if (idB) {
                poll->remove(idB, b[0]);
                ::close(b[0]);
                idB = 0;
                // The number is free again and taken by a new socket.
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, c) == 0)
                    idC = poll->add(c[0], &third, SocketPoll::Read);
            }
        };
        second.onReady = [&](quint32) {
            ++secondCalls;
            drain(b[0]);
            if (idA) {
                poll->remove(idA, a[0]);
                idA = 0;
            }
        };
        third.onReady = [&](quint32) { ++thirdCalls; };
        idA = poll->add(a[0], &first, SocketPoll::Read);
        idB = poll->add(b[0], &second, SocketPoll::Read);
        // Both readable before the thread waits again.
        (void)!::write(a[1], "x", 1);
        (void)!::write(b[1], "y", 1);
    });
    QVERIFY(idA != 0 || idB != 0);
    QTRY_VERIFY_WITH_TIMEOUT(firstCalls + secondCalls >= 1, 20000);
    // One more pass of the thread, after the one that served them.
    inThread(t.context, [] {});
    inThread(t.context, [&] {
        for (const auto &w : {qMakePair(idA, a[0]), qMakePair(idB, b[0]), qMakePair(idC, c[0])}) {
            if (w.first)
                poll->remove(w.first, w.second);
        }
        for (int fd : {a[0], a[1], b[1], c[0], c[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        if (idB)
            ::close(b[0]);
    });
    QCOMPARE(firstCalls + secondCalls, 1);
    // The new socket on the freed number heard nothing of the old one.
    QCOMPARE(thirdCalls.load(), 0);
}

// An object a watcher lets go of with deleteLater() is deleted by the loop
// that runs, as it is from a slot.
void tst_dispatcher::deletedLaterFromAWatch()
{
    Thread t;
    Watch watch;
    std::atomic<bool> destroyed{false};
    int fds[2] = {-1, -1};
    SocketPoll *poll = nullptr;
    quint64 id = 0;
    inThread(t.context, [&] {
        poll = new SocketPoll(t.context);
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return;
        auto *doomed = new QObject;
        QObject::connect(doomed, &QObject::destroyed, [&] { destroyed = true; });
        watch.onReady = [&, doomed](quint32) {
            drain(fds[0]);
            poll->remove(id, fds[0]);
            id = 0;
            doomed->deleteLater();
        };
        id = poll->add(fds[0], &watch, SocketPoll::Read);
        (void)!::write(fds[1], "x", 1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, 20000);
    inThread(t.context, [&] {
        if (id)
            poll->remove(id, fds[0]);
        ::close(fds[0]);
        ::close(fds[1]);
    });
}

QTEST_GUILESS_MAIN(tst_dispatcher)
#include "tst_dispatcher.moc"
