#include "DatagramPacer.h"

#include <QSocketNotifier>
#include <QThread>
#include <QVarLengthArray>

#include <utility>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_LINUX
qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
#endif
} // namespace

DatagramPacer::DatagramPacer(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DatagramPacer::timerFired);
#ifdef Q_OS_LINUX
    // A QTimer counts whole milliseconds: a 1 ms gap rounded up became 1 to
    // 2 ms. A timer descriptor wakes at the asked nanosecond.
    m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0) {
        m_timerNotifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_timerNotifier, &QSocketNotifier::activated, this, &DatagramPacer::timerFired);
    }
#endif
}

DatagramPacer::~DatagramPacer()
{
    delete m_timerNotifier;
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0)
        ::close(m_timerFd);
#endif
}

qint64 DatagramPacer::clockNs() const
{
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0)
        return monotonicNs();
#endif
    return m_clock.nsecsElapsed();
}

qint64 DatagramPacer::dueNs(const Lane &peer) const
{
    const auto it = m_lanes.constFind(peer);
    return it == m_lanes.constEnd() || it->items.isEmpty() ? -1 : it->nextNs;
}

void DatagramPacer::wakeAt(qint64 ns)
{
    m_wakeNs = ns;
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0) {
        itimerspec spec{};
        const qint64 at = qMax<qint64>(ns, 1);   // 0 would disarm it
        spec.it_value.tv_sec = time_t(at / 1000000000);
        spec.it_value.tv_nsec = long(at % 1000000000);
        timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
        return;
    }
#endif
    const qint64 waitNs = ns - clockNs();
    // Whole milliseconds, rounded up: an early wake would only re-arm.
    m_timer.start(waitNs <= 0 ? 0 : int((waitNs + 999999) / 1000000));
}

void DatagramPacer::stopTimer()
{
    // Not set, or fired (a one-shot timer is then unset): most datagrams
    // leave at once and would otherwise cost a system call each.
    if (m_wakeNs < 0)
        return;
    m_wakeNs = -1;
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0) {
        const itimerspec none{};
        timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &none, nullptr);
        return;
    }
#endif
    m_timer.stop();
}

void DatagramPacer::timerFired()
{
#ifdef Q_OS_LINUX
    if (m_timerFd >= 0) {
        quint64 expirations = 0;
        if (::read(m_timerFd, &expirations, sizeof expirations) < 0 && m_wakeNs > clockNs())
            return;   // a wake already moved later
    }
#endif
    m_wakeNs = -1;
    writeDue();
}

void DatagramPacer::enqueue(const Lane &peer, const QList<QByteArray> &datagrams, int gapMs,
                            const Writer &writer, quint16 tag)
{
    if (datagrams.isEmpty())
        return;
    // Lanes of peers gone quiet are dropped now and then, not on a timer.
    if (++m_enqueues % 1024 == 0)
        dropIdleLanes();
    Queue &lane = m_lanes[peer];
    lane.writer = writer;
    const qint64 gap = gapToNs(gapMs);
    qint64 added = 0;
    for (const QByteArray &datagram : datagrams) {
        lane.items.enqueue(Item{datagram, gap, tag});
        added += datagram.size();
    }
    lane.bytes += added;
    m_pendingBytes += added;
    m_pending += datagrams.size();
    if (tag != 0) {
        Tagged &tagged = lane.tagged[tag];
        tagged.bytes += added;
        tagged.told = tagged.bytes;
        if (m_tagChanged)
            m_tagChanged(tag, tagged.bytes);
    }
    m_busy.insert(peer);
    const qint64 now = clockNs();
    if (lane.items.size() == datagrams.size() && lane.nextNs <= now)
        writeOne(peer);
    // A set timer already wakes for the earliest lane: only this lane can
    // make it earlier. Walking every busy lane per datagram made queueing cost
    // grow with the backlog (change notices to many clients).
    const auto it = m_lanes.constFind(peer);
    if (m_wakeNs >= 0 && it != m_lanes.constEnd()) {
        if (!it->items.isEmpty() && it->nextNs < m_wakeNs)
            wakeAt(it->nextNs);
        return;
    }
    arm();
}

void DatagramPacer::writeOne(const Lane &peer)
{
    auto it = m_lanes.find(peer);
    if (it == m_lanes.end() || it->items.isEmpty())
        return;
    const Item item = it->items.dequeue();
    --m_pending;
    it->bytes -= item.datagram.size();
    m_pendingBytes -= item.datagram.size();
    if (it->items.isEmpty())
        m_busy.remove(peer);
    // The writer may queue more or drop the peer: it runs on a copy, and the
    // lane is looked up again afterwards.
    const Writer writer = it->writer;
    if (writer)
        writer(item.datagram);
    // The gap counts from the end of this write, so that the next datagram
    // never leaves sooner than the gap after this one, however long the
    // write took.
    it = m_lanes.find(peer);
    if (it == m_lanes.end())
        return;
    it->nextNs = clockNs() + item.gapNs;
    if (item.tag != 0)
        tagWent(*it, item.tag, item.datagram.size());
}

void DatagramPacer::writeDue()
{
    // The lanes due are picked first: a writer could queue more and so
    // change the table under an iteration.
    const qint64 now = clockNs();
    QVarLengthArray<Lane, 32> due;
    for (const Lane &peer : qAsConst(m_busy)) {
        const auto it = m_lanes.constFind(peer);
        if (it != m_lanes.constEnd() && !it->items.isEmpty() && it->nextNs <= now)
            due.append(peer);
    }
    for (const Lane &peer : due) {
        writeOne(peer);
    }
    arm();
}

qint64 DatagramPacer::nextWake() const
{
    // Only lanes with datagrams waiting: most peers have none most of the time.
    qint64 wake = -1;
    for (const Lane &peer : m_busy) {
        const auto it = m_lanes.constFind(peer);
        if (it != m_lanes.constEnd() && !it->items.isEmpty() && (wake < 0 || it->nextNs < wake))
            wake = it->nextNs;
    }
    return wake;
}

void DatagramPacer::tagWent(Queue &lane, quint16 tag, qint64 bytes)
{
    const auto it = lane.tagged.find(tag);
    if (it == lane.tagged.end())
        return;
    it->bytes -= bytes;
    const qint64 left = it->bytes;
    bool tell = false;
    if (left <= 0) {
        lane.tagged.erase(it);
        tell = true;
    } else if (it->told - left >= reportStepBytes) {
        it->told = left;
        tell = true;
    }
    if (tell && m_tagChanged)
        m_tagChanged(tag, qMax<qint64>(left, 0));
}

void DatagramPacer::tellGone(const Queue &lane)
{
    if (!m_tagChanged)
        return;
    const QList<quint16> tags = lane.tagged.keys();
    for (quint16 tag : tags)
        m_tagChanged(tag, 0);
}

qint64 DatagramPacer::pendingBytes(const Lane &peer, quint16 tag) const
{
    const auto it = m_lanes.constFind(peer);
    return it == m_lanes.constEnd() ? 0 : it->tagged.value(tag).bytes;
}

void DatagramPacer::dropTag(const Lane &peer, quint16 tag)
{
    auto it = m_lanes.find(peer);
    if (it == m_lanes.end() || tag == 0 || !it->tagged.contains(tag))
        return;
    QQueue<Item> kept;
    for (const Item &item : qAsConst(it->items)) {
        if (item.tag == tag) {
            --m_pending;
            it->bytes -= item.datagram.size();
            m_pendingBytes -= item.datagram.size();
        } else {
            kept.enqueue(item);
        }
    }
    it->items.swap(kept);
    it->tagged.remove(tag);
    if (it->items.isEmpty())
        m_busy.remove(peer);
    if (m_tagChanged)
        m_tagChanged(tag, 0);
    arm();
}

void DatagramPacer::dropIdleLanes()
{
    const qint64 now = clockNs();
    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
        if (it->items.isEmpty() && it->nextNs <= now)
            it = m_lanes.erase(it);
        else
            ++it;
    }
}

void DatagramPacer::arm()
{
    const qint64 wake = nextWake();
    if (wake < 0) {
        stopTimer();
        return;
    }
    if (m_wakeNs >= 0 && m_wakeNs <= wake)
        return;
    wakeAt(wake);
}

void DatagramPacer::flush()
{
    while (m_pending > 0) {
        qint64 wake = -1;
        const QList<Lane> peers = m_lanes.keys();
        for (const Lane &peer : peers) {
            auto it = m_lanes.find(peer);
            if (it == m_lanes.end() || it->items.isEmpty())
                continue;
            if (it->nextNs <= clockNs()) {
                writeOne(peer);
                it = m_lanes.find(peer);
                if (it == m_lanes.end())
                    continue;
            }
            if (!it->items.isEmpty() && (wake < 0 || it->nextNs < wake))
                wake = it->nextNs;
        }
        const qint64 now = clockNs();
        if (wake > now)
            QThread::usleep(quint64((wake - now + 999) / 1000));
    }
    m_lanes.clear();
    m_busy.clear();
    m_pendingBytes = 0;
    stopTimer();
}

void DatagramPacer::clear()
{
    const QHash<Lane, Queue> gone = std::exchange(m_lanes, {});
    m_busy.clear();
    m_pending = 0;
    m_pendingBytes = 0;
    stopTimer();
    for (const Queue &lane : gone)
        tellGone(lane);
}

void DatagramPacer::dropPeer(const Lane &peer)
{
    auto it = m_lanes.find(peer);
    if (it == m_lanes.end())
        return;
    m_pending -= it->items.size();
    m_pendingBytes -= it->bytes;
    const Queue gone = it.value();
    m_lanes.erase(it);
    m_busy.remove(peer);
    tellGone(gone);
    arm();
}

int DatagramPacer::pending() const
{
    return m_pending;
}

int DatagramPacer::pending(const Lane &peer) const
{
    const auto it = m_lanes.constFind(peer);
    return it == m_lanes.constEnd() ? 0 : it->items.size();
}

qint64 DatagramPacer::pendingBytes(const Lane &peer) const
{
    const auto it = m_lanes.constFind(peer);
    return it == m_lanes.constEnd() ? 0 : it->bytes;
}
