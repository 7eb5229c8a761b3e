#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// Spacing of datagrams per peer without blocking the thread: a peer's
// datagrams leave in their order, each at least its gap after the one
// before it, from a timer of the event loop; datagrams of other peers and
// incoming datagrams are served in between.
class DatagramPacer : public QObject
{
    Q_OBJECT
public:
    // Writes one datagram to its peer (encrypting it on the way).
    using Writer = std::function<void(const QByteArray &datagram)>;
    // A peer's lane: its address in binary (IPv6 form) and its port, kept
    // from the receive, so that no datagram makes or hashes a text.
    struct Lane {
        quint64 high = 0;
        quint64 low = 0;
        quint32 port = 0;
        bool operator==(const Lane &o) const { return high == o.high && low == o.low && port == o.port; }
    };
    friend uint qHash(const Lane &lane, uint seed) { return qHash(lane.high ^ (lane.low * 31) ^ lane.port, seed); }

    explicit DatagramPacer(QObject *parent = nullptr);
    ~DatagramPacer() override;

    // Queues datagrams for one peer behind what it already has queued; the
    // first leaves at once when the peer's last gap is over. The writer
    // replaces the peer's earlier one (the peer's current connection).
    // `tag` (not 0) names whom the datagrams are for within the lane, so
    // that their bytes are known and may be dropped on their own.
    void enqueue(const Lane &peer, const QList<QByteArray> &datagrams, int gapMs, const Writer &writer,
                 quint16 tag = 0);
    // A lone datagram for a peer with nothing queued and its gap over leaves
    // at once through write, with no writer kept: true when it did; false
    // when it must be queued with enqueue.
    template <typename Write>
    bool writeNow(const Lane &peer, const QByteArray &datagram, int gapMs, Write &&write)
    {
        auto it = m_lanes.find(peer);
        if (it != m_lanes.end() && (!it->items.isEmpty() || it->nextNs > clockNs()))
            return false;
        if (++m_enqueues % 1024 == 0)
            dropIdleLanes();
        write(datagram);
        // The gap counts from the end of the write, as for a queued one.
        m_lanes[peer].nextNs = clockNs() + gapToNs(gapMs);
        return true;
    }
    // A datagram that writeNow let pass left only now (held back by its
    // caller): the peer's gap counts from here.
    void wrote(const Lane &peer, int gapMs)
    {
        const auto it = m_lanes.find(peer);
        if (it != m_lanes.end())
            it->nextNs = qMax(it->nextNs, clockNs() + gapToNs(gapMs));
    }
    // Everything queued leaves now, still spaced (blocks the thread).
    void flush();
    void clear();
    void dropPeer(const Lane &peer);

    int pending() const;
    int pending(const Lane &peer) const;
    // Bytes of the datagrams waiting (all peers, or one).
    qint64 pendingBytes() const { return m_pendingBytes; }
    qint64 pendingBytes(const Lane &peer) const;
    qint64 pendingBytes(const Lane &peer, quint16 tag) const;
    // The tag's datagrams leave the lane unsent.
    void dropTag(const Lane &peer, quint16 tag);
    // Told when a tag's bytes grow, when they have shrunk by reportStepBytes
    // since last told, and when none are left.
    using TagBytesChanged = std::function<void(quint16 tag, qint64 bytes)>;
    void setTagBytesChanged(TagBytesChanged changed) { m_tagChanged = std::move(changed); }
    static constexpr qint64 reportStepBytes = 64 * 1024;

    // The pause byte counts microseconds, spaced as whole milliseconds.
    static int gapForPause(quint8 pause) { return pause / 1000 + 1; }

    // The pacer's clock (ns), when its timer is set to wake (-1: not set) and
    // when a peer's next datagram may leave (-1: none queued).
    qint64 clockNs() const;
    qint64 wakeNs() const { return m_wakeNs; }
    qint64 dueNs(const Lane &peer) const;

private:
    static qint64 gapToNs(int gapMs) { return qint64(qMax(gapMs, 0)) * 1000000; }
    struct Item {
        QByteArray datagram;
        qint64 gapNs;
        quint16 tag;
    };
    struct Tagged {
        qint64 bytes = 0;
        qint64 told = 0;   // as last reported
    };
    struct Queue {
        QQueue<Item> items;
        qint64 nextNs = 0;   // when the next datagram may leave
        qint64 bytes = 0;
        QHash<quint16, Tagged> tagged;
        Writer writer;
    };

    void writeDue();
    void writeOne(const Lane &peer);
    // Earliest time a lane needs the timer, -1 for none.
    qint64 nextWake() const;
    void arm();
    // Sets the timer for a time of the pacer's clock, to the nanosecond
    // where the system has a timer descriptor.
    void wakeAt(qint64 ns);
    void stopTimer();
    void timerFired();
    void dropIdleLanes();
    void tagWent(Queue &lane, quint16 tag, qint64 bytes);
    // Tags of a lane that goes: each is told it has none left.
    void tellGone(const Queue &lane);

    QHash<Lane, Queue> m_lanes;
    QSet<Lane> m_busy;   // peers whose lanes hold datagrams
    QElapsedTimer m_clock;
    QTimer m_timer;                         // without a timer descriptor
    int m_timerFd = -1;
    QSocketNotifier *m_timerNotifier = nullptr;
    qint64 m_wakeNs = -1;
    int m_pending = 0;
    qint64 m_pendingBytes = 0;
    quint32 m_enqueues = 0;
    TagBytesChanged m_tagChanged;
};
