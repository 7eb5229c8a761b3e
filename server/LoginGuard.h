#pragma once

#include "PeerLedger.h"

#include <QHash>
#include <QString>

// Failed logins, counted per peer address and per login name: after a few,
// each further wrong answer waits longer, up to a stated delay, so that
// passwords cannot be guessed at the speed of the thread. The caller delays
// the answer with a timer (never a sleep); while it waits, the next logins
// of that address for that name wait too, and so do all of the address's
// logins once it has its share of waiting answers. A login for another name,
// or from another address, is checked at once, so a right password is
// answered at once beside a guesser. Counts are kept under a keyed hash of
// the address or name, never the text, in tables with a ceiling; counts
// that have not grown for a while are forgotten. Times are milliseconds of a
// clock the caller keeps.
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
    static constexpr qint64 forgetAfterMs = 15 * 60 * 1000;
    // Ceiling of the count tables together (addresses and names), charged in
    // the peer ledger to the address each came from: at the ceiling the
    // address that holds most entries loses its idlest first, so fresh names
    // only ever push out their own sender's counts.
    static constexpr int maxEntries = 8192;
    // Charges the entries in the serving thread's ledger (it gets the bound);
    // without one the guard keeps its own.
    void setLedger(PeerLedger *ledger);
    // Wrong answers that may wait at once for one address, each for its own
    // name; past it the address's next logins wait.
    static constexpr int waitingAnswersPerAddress = 4;

    // Records a failed login; the delay before it is answered.
    int failed(const QString &address, const QString &login, qint64 nowMs);
    // The delay a count of failures earns.
    int delayFor(int failures) const;

    // An answer to the address for that name is waiting.
    void hold(const QString &address, const QString &login);
    void release(const QString &address, const QString &login);
    // A login of the address for the name waits until answers have gone out.
    bool mustWait(const QString &address, const QString &login) const;
    // The address has its share of waiting answers: every login of it waits.
    bool addressWaits(const QString &address) const;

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
    };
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
    static void refill(Bucket &bucket, qint64 nowMs, int burst, int perSecond);

    quint64 key(const QString &text) const;
    quint64 pairKey(const QString &address, const QString &login) const;
    void forgetOld(qint64 nowMs);

    uint m_seeds[2];
    PeerLedger::Holder holder(const QString &address);
    // The entry that gives way for a newcomer goes from whichever table holds it.
    void admitEntry(PeerLedger::Item item, const PeerLedger::Holder &owner);

    PeerLedger m_ownLedger;
    PeerLedger *m_ledger = &m_ownLedger;
    Table m_addresses{0x5a5a5a5a00000000ULL};
    Table m_names{0xa5a5a5a5ffffffffULL};
    // Waiting answers per address and name: at most waitingAnswersPerAddress
    // an address, and gone when answered.
    QHash<quint64, int> m_heldPairs;
    QHash<quint64, Bucket> m_admissions;
    Bucket m_total{double(totalLoginBurst), 0};
    double m_scale = 1.0;
    qint64 m_sweptMs = 0;
};
