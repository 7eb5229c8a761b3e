#pragma once

#include "PeerLedger.h"

#include <QHash>
#include <QString>
#include <QVector>

// Failed logins, counted per peer address and per login name: after a few,
// each further wrong answer waits longer, up to a stated delay, so that
// passwords cannot be guessed at the speed of the thread. The caller delays
// the answer with a timer (never a sleep); while it waits, the next logins
// of that channel (a connection, a DTLS peer's address and port, a relayed
// number) for that name wait too, and all of an address's logins for other
// names once it has answers waiting for its share of names. A name's wrong
// answers from all addresses together leave one at a time past its free
// failures, so that many addresses guess a name no faster than one. A login
// on another channel is checked at once, so a right password is answered at
// once beside a guesser, on its own address too. Counts are kept under a
// keyed hash of the address or name, never the text, in tables with a
// ceiling; counts that have not grown for a while are forgotten. Times are
// milliseconds of a clock the caller keeps.
class LoginGuard
{
public:
    LoginGuard();
    // It may point into itself (its own ledger).
    LoginGuard(const LoginGuard &) = delete;
    LoginGuard &operator=(const LoginGuard &) = delete;

    static constexpr int freeFailures = 3;
    static constexpr int firstDelayMs = 250;
    static constexpr int maxDelayMs = 8000;
    // What failures on a name from other addresses add to an answer at most:
    // the guesser's own address pays the full delay, a typo elsewhere does not.
    static constexpr int nameDelayMs = 1000;
    // Past its free failures, a name's wrong answers leave at least this far
    // apart, from all addresses and relayed numbers together: one that is
    // due sooner takes the first gap, so that a typo elsewhere need not wait
    // behind a guesser's longest delay.
    static constexpr int nameAnswerSpacingMs = 250;
    static constexpr qint64 forgetAfterMs = 15 * 60 * 1000;
    // Ceiling of the count tables together (addresses and names), charged in
    // the peer ledger to the address each came from: at the ceiling the
    // address that holds most entries loses its idlest first, so fresh names
    // only ever push out their own sender's counts.
    static constexpr int maxEntries = 8192;
    // Charges the entries in the serving thread's ledger (it gets the bound);
    // without one the guard keeps its own.
    void setLedger(PeerLedger *ledger);
    // Names whose wrong answers may wait at once for one address; past it
    // the address's logins for other names wait.
    static constexpr int waitingAnswersPerAddress = 4;

    // Records a failed login (an empty login: one that names nobody, such as
    // a refused version, counted for the address only); the delay before it
    // is answered.
    int failed(const QString &address, const QString &login, qint64 nowMs);
    // The delay a count of failures earns.
    int delayFor(int failures) const;

    // What a waiting answer holds: the address, the channel it came on and
    // the name, as keys (no text is kept while it waits).
    struct Held {
        quint64 address = 0;
        quint64 channel = 0;
        quint64 name = 0;
    };
    // An answer to the channel of the address for that name is waiting.
    Held hold(const QString &address, const QString &channel, const QString &login);
    void release(const Held &held);
    // A login on the channel for the name waits until its answer has gone
    // out; so does one of the address for a name beyond its share.
    bool mustWait(const QString &address, const QString &channel, const QString &login) const;
    // The address has answers waiting for its share of names: a login of it
    // for another name (or one not read yet) waits.
    bool addressWaits(const QString &address) const;
    bool addressWaits(const QString &address, const QString &login) const;

    // The text-log line of an address's failures, at most one a minute;
    // empty when none is due.
    QString logLine(const QString &address, qint64 nowMs, int delayMs);

    // Logins one address may have checked: a burst, then a steady rate (the
    // figures of the TCP accepts), and all addresses together (the relay's
    // clients among them) the same again twice, so that neither one address
    // nor many together can repeat logins at the speed of the thread, and
    // the action log's login rows stay bounded. Zero: check one now (call
    // admit); else the milliseconds until one may be.
    static constexpr int loginBurst = 256;
    static constexpr int loginsPerSecond = 128;
    static constexpr int totalLoginBurst = 512;
    static constexpr int totalLoginsPerSecond = 256;
    // Each address's share of the logins checked in all: the addresses that
    // logged in within the last second share half of the total rate and
    // burst between them (each at most the figures above, at least one
    // login), so that a few busy addresses leave the other half to the rest.
    static constexpr int activeWindowMs = 1000;
    // Buckets kept (one an address); only an address family as wide as IPv6
    // reaches it, and then the idlest bucket goes.
    static constexpr int maxBuckets = 4096;
    int admitWaitMs(const QString &address, qint64 nowMs);
    // Takes a login from both buckets; false: drop this one (the client
    // sends it again) or let it wait admitWaitMs.
    bool admit(const QString &address, qint64 nowMs);

    // Entries the guard holds, all tables together.
    int entries() const;

    // Tests shorten the delays (1 keeps them as stated).
    void setDelayScale(double scale) { m_scale = scale; }

private:
    struct Count {
        int failures = 0;
        qint64 lastMs = 0;
        int held = 0;
        int unlogged = 0;
        qint64 loggedMs = -1;
        int heldNames = 0;        // of an address: names with answers waiting
        QVector<qint64> answerTimes;   // of a name: its wrong answers to come, in order
    };
    // The first time from earliest on that is nameAnswerSpacingMs from each
    // of the name's answers to come, taken for a new one.
    qint64 takeAnswerTime(Count &name, qint64 earliest, qint64 nowMs) const;
    // Counts by key, each charged in the ledger to the address it came from.
    class Table
    {
    public:
        explicit Table(quint64 salt) : m_salt(salt) {}
        Count *find(quint64 key);
        const Count *find(quint64 key) const;
        Count *findItem(PeerLedger::Item item) { return find(item ^ m_salt); }
        Count &touch(LoginGuard &guard, quint64 key, const PeerLedger::Holder &owner);
        bool dropItem(LoginGuard &guard, PeerLedger::Item item);
        void forgetOld(LoginGuard &guard, qint64 nowMs);
        int size() const { return int(m_counts.size()); }

    private:
        // A keyed hash is never the salt itself but by a 2^-64 chance.
        PeerLedger::Item item(quint64 key) const { return key ^ m_salt; }
        quint64 m_salt;
        QHash<quint64, Count> m_counts;
    };
    struct Bucket {
        double tokens = loginBurst;
        qint64 lastMs = 0;
    };
    static void refill(Bucket &bucket, qint64 nowMs, double burst, double perSecond);
    // Addresses that took a login within activeWindowMs (at least one).
    int activeAddresses(qint64 nowMs);
    double addressBurst(qint64 nowMs);
    double addressRate(qint64 nowMs);

    quint64 key(const QString &text) const;
    static quint64 pairKey(quint64 first, quint64 name) { return first * 0x9E3779B97F4A7C15ULL ^ name; }
    void forgetOld(qint64 nowMs);

    uint m_seeds[2];
    PeerLedger::Holder holder(const QString &address);
    // The entry that gives way for a newcomer goes from whichever table holds it.
    void admitEntry(PeerLedger::Item item, const PeerLedger::Holder &owner);

    PeerLedger m_ownLedger;
    PeerLedger *m_ledger = &m_ownLedger;
    Table m_addresses{0x5a5a5a5a00000000ULL};
    Table m_names{0xa5a5a5a5ffffffffULL};
    // Waiting answers per address and name (at most waitingAnswersPerAddress
    // names an address) and per channel and name, gone when answered.
    QHash<quint64, int> m_heldPairs;
    QHash<quint64, int> m_heldChannels;
    QHash<quint64, Bucket> m_admissions;
    Bucket m_total{double(totalLoginBurst), 0};
    double m_scale = 1.0;
    qint64 m_sweptMs = 0;
    qint64 m_nowMs = 0;
    int m_active = 1;
    qint64 m_activeCountedMs = -1;
};
