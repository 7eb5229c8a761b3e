#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

// One account of what every peer holds on a serving thread, kind by kind:
// each held thing (an association, a connection, a frame's bytes, a session)
// is an item charged to its holder, the peer's address before login and its
// login after it. Each kind has a ceiling for all holders together, a share
// per holder and, for items of no login, a lifetime. The roads ask here
// whether a newcomer fits and, at the ceiling, which item gives way: one of
// the holder of most, the one idle longest among the tied holders.
// Not thread-safe: one ledger per thread. Lookups are by binary key, so that
// the per-datagram path does no string work.
class PeerLedger
{
public:
    enum Kind : int {
        Associations,    // DTLS associations
        FileConnections, // file-server connections
        FrameBytes,      // bytes of unfinished frames after login
        WaitingBytes,    // inflated requests waiting for their turn
        ReplyBytes,      // replies queued to leave
        Sessions,        // client numbers
        GuardEntries,    // the login guard's counts of failed logins
        ChunkBytes,      // chunks of unfinished datagram packets after login
        KindCount
    };

    // An address (IPv4 in its mapped IPv6 form) or a login.
    struct Holder {
        quint64 high = 0;
        quint64 low = 0;
        bool login = false;
        bool operator==(const Holder &o) const { return high == o.high && low == o.low && login == o.login; }
        bool operator!=(const Holder &o) const { return !(*this == o); }
    };
    static Holder addressHolder(const QHostAddress &address);
    static Holder addressHolder(quint64 high, quint64 low);
    // A login's holder: a login name is interned once, at its login.
    Holder loginHolder(const QString &login);

    struct Bound {
        qint64 ceiling = 0;    // all holders together; 0: none
        qint64 share = 0;      // one holder; 0: none
        qint64 lifetimeMs = 0; // an item of no login; 0: none
    };
    void setBound(Kind kind, const Bound &bound) { m_kinds[kind].bound = bound; }
    const Bound &bound(Kind kind) const { return m_kinds[kind].bound; }

    // What the ledgers of all serving threads hold together, for the bytes
    // kinds: a host-wide ceiling whatever the number of projects. At it, a
    // ledger that holds more than its fair part (the ceiling shared by the
    // ledgers attached) gives way as at its own ceiling; one below it never
    // has to. Thread-safe and lock-free.
    struct HostAccount {
        std::atomic<qint64> totals[KindCount] = {};
        qint64 ceilings[KindCount] = {};
        std::atomic<int> ledgers{0};
        qint64 fairPart(Kind kind) const { return ceilings[kind] / qMax(1, ledgers.load(std::memory_order_relaxed)); }
    };
    // The account of the process, its ceilings set once.
    static HostAccount &hostAccount();
    static constexpr qint64 defaultHostCeiling = 128 * 1024 * 1024;
    // The byte kinds' host-wide ceiling, before any ledger is attached.
    static void setHostCeiling(qint64 bytes);
    // Count kinds bounded for the whole host as well: a project's DTLS
    // associations (about 85 KB each, held before any login), the login
    // guard's entries and the LAN sessions (which a project without users
    // gives to anyone), one and a half to two projects' ceilings, so that
    // however many projects serve, what no password holds stays that of a few.
    static constexpr qint64 defaultHostAssociations = 1536;
    static constexpr qint64 defaultHostGuardEntries = 16384;
    static constexpr qint64 defaultHostSessions = 512;
    // Another host-wide ceiling of a count kind, before any ledger is attached.
    static void setHostCountCeiling(Kind kind, qint64 count);
    void setHostAccount(HostAccount *account);
    // Whether the kind is past this ledger's ceiling or, for this ledger
    // beyond its fair part, past the host's: something must give way.
    bool overCeiling(Kind kind) const;

    // The caller names each item (never 0) and keeps it unique in its kind.
    using Item = quint64;

    // Adds to an item's amount, creating it; sets what it holds to amount.
    void charge(Kind kind, Item item, const Holder &holder, qint64 amount = 1);
    void setAmount(Kind kind, Item item, const Holder &holder, qint64 amount);
    void release(Kind kind, Item item);
    // After login the item counts for the login; its lifetime no longer runs.
    void move(Kind kind, Item item, const Holder &holder);
    void touch(Kind kind, Item item);
    // The item's lifetime starts again (an answer it was given).
    void renew(Kind kind, Item item);
    bool holds(Kind kind, Item item) const { return m_kinds[kind].items.contains(item); }
    qint64 amount(Kind kind, Item item) const;
    Holder holderOf(Kind kind, Item item) const;
    qint64 held(Kind kind, const Holder &holder) const { return m_kinds[kind].byHolder.value(holder); }
    qint64 total(Kind kind) const { return m_kinds[kind].total; }
    int count(Kind kind) const { return m_kinds[kind].items.size(); }
    qint64 idleMs(Kind kind, Item item) const;

    // Whether the holder may take amount more within its share and the ceiling.
    bool withinShare(Kind kind, const Holder &holder, qint64 amount = 1) const;
    bool fits(Kind kind, const Holder &holder, qint64 amount = 1) const;

    // The item that gives way at the ceiling: of the eligible items, one of
    // the holder that holds the most (all its items counted), among tied
    // holders the item idle longest; 0 when none is eligible.
    // lastActive, when given, tells an item's last activity (any scale where
    // less is longer ago) in place of the ledger's own.
    using Eligible = std::function<bool(Item)>;
    using LastActive = std::function<qint64(Item)>;
    Item giveWay(Kind kind, const Eligible &eligible = {}, const LastActive &lastActive = {}) const;
    // Charges a newcomer's item (its holder counted with it); past the
    // ceiling, the item that gives way for it, which the caller releases
    // (0 when none needs to). When none may, the newcomer is released again
    // and its own item returned: it is refused.
    Item admit(Kind kind, Item item, const Holder &holder, qint64 amount = 1, const Eligible &eligible = {});
    // Items of no login charged longer ago than the kind's lifetime.
    QVector<Item> expired(Kind kind) const;

    qint64 nowMs() const { return m_clock.elapsed(); }

private:
    struct Entry {
        Holder holder;
        qint64 amount = 0;
        qint64 since = 0;
        qint64 lastActive = 0;
    };
    struct Account {
        Bound bound;
        QHash<Item, Entry> items;
        QHash<Holder, qint64> byHolder;
        qint64 total = 0;
    };
    void add(Account &account, const Holder &holder, qint64 delta);
    friend uint qHash(const Holder &h, uint seed)
    {
        return ::qHash(h.high ^ (h.low * 0x9E3779B97F4A7C15ull) ^ (h.login ? 1u : 0u), seed);
    }

    bool overHost(Kind kind, qint64 amount) const;

    Account m_kinds[KindCount];
    QHash<QString, quint64> m_logins;
    QElapsedTimer m_clock;
    HostAccount *m_host = nullptr;

public:
    PeerLedger() { m_clock.start(); }
    ~PeerLedger() { setHostAccount(nullptr); }
    PeerLedger(const PeerLedger &) = delete;
    PeerLedger &operator=(const PeerLedger &) = delete;
};
