/*
 * Keeps three sums in step for each kind: per item, per holder and for the whole ledger, and
 * mirrors the last into a host account shared by several ledgers. Charging, releasing and moving
 * all go through add, so a change to one sum cannot miss the others. The questions (fits,
 * overCeiling, giveWay, expired) only read; admit charges first and then names an item to give up,
 * which stays charged until the caller releases it.
 */
#include "PeerLedger.h"

PeerLedger::Holder PeerLedger::addressHolder(const QHostAddress &address)
{
    const Q_IPV6ADDR a = address.toIPv6Address();
    quint64 high = 0, low = 0;
    // The address bytes are folded in with the most significant first, eight to each half. An IPv4
    // address in its mapped form leaves high at 0.
    for (int i = 0; i < 8; ++i) {
        high = (high << 8) | a[i];
        low = (low << 8) | a[i + 8];
    }
    return addressHolder(high, low);
}

PeerLedger::Holder PeerLedger::addressHolder(quint64 high, quint64 low)
{
    Holder h;
    h.high = high;
    h.low = low;
    return h;
}

PeerLedger::Holder PeerLedger::loginHolder(const QString &login)
{
    // Only logins that passed their check come here: the table is bounded
    // by the project's users.
    auto it = m_logins.find(login);
    // Entries are never removed from m_logins, so size + 1 is a number not yet given: the first
    // login gets 1, the second 2. The login flag keeps these numbers apart from addresses with the
    // same low half.
    if (it == m_logins.end())
        it = m_logins.insert(login, quint64(m_logins.size()) + 1);
    Holder h;
    h.low = it.value();
    h.login = true;
    return h;
}

PeerLedger::HostAccount &PeerLedger::hostAccount()
{
    // Built on first use, which C++ makes safe between threads, and never deleted, so that a
    // ledger destroyed late in the process can still subtract its totals. FileConnections keeps a
    // ceiling of 0 and is therefore not counted for the host.
    static HostAccount *account = [] {
        auto *made = new HostAccount;
        for (const Kind kind : {FrameBytes, WaitingBytes, ReplyBytes, ChunkBytes})
            made->ceilings[kind] = defaultHostCeiling;
        made->ceilings[Associations] = defaultHostAssociations;
        made->ceilings[GuardEntries] = defaultHostGuardEntries;
        made->ceilings[Sessions] = defaultHostSessions;
        return made;
    }();
    return *account;
}

void PeerLedger::setHostCeiling(qint64 bytes)
{
    HostAccount &account = hostAccount();
    for (const Kind kind : {FrameBytes, WaitingBytes, ReplyBytes, ChunkBytes})
        account.ceilings[kind] = bytes;
}

void PeerLedger::setHostCountCeiling(Kind kind, qint64 count)
{
    // add skips the host total of a kind whose ceiling is 0. Raising such a ceiling while ledgers
    // hold items would start from a total that lacks them, and later releases would push it below
    // zero.
    hostAccount().ceilings[kind] = count;
}

void PeerLedger::setHostAccount(HostAccount *account)
{
    if (account == m_host)
        return;
    // What this ledger already holds moves from the old account to the new one. The destructor
    // passes null, which takes back whatever was never released.
    for (int kind = 0; kind < KindCount; ++kind) {
        if (m_host && m_host->ceilings[kind] > 0)
            m_host->totals[kind].fetch_sub(m_kinds[kind].total, std::memory_order_relaxed);
        if (account && account->ceilings[kind] > 0)
            account->totals[kind].fetch_add(m_kinds[kind].total, std::memory_order_relaxed);
    }
    if (m_host)
        m_host->ledgers.fetch_sub(1, std::memory_order_relaxed);
    if (account)
        account->ledgers.fetch_add(1, std::memory_order_relaxed);
    m_host = account;
}

bool PeerLedger::overHost(Kind kind, qint64 amount) const
{
    if (!m_host || m_host->ceilings[kind] <= 0)
        return false;
    // Both conditions must hold. With a ceiling of 128 MiB and 4 ledgers the fair part is 32 MiB:
    // once the host is full, a ledger holding 40 MiB is over, while one holding 10 MiB may still
    // grow.
    return m_host->totals[kind].load(std::memory_order_relaxed) + amount > m_host->ceilings[kind]
        && m_kinds[kind].total + amount > m_host->fairPart(kind);
}

bool PeerLedger::overCeiling(Kind kind) const
{
    // Asked after charging, hence the amount of 0 for the host. A total equal to the ceiling is
    // not yet over it.
    const Account &account = m_kinds[kind];
    return (account.bound.ceiling > 0 && account.total > account.bound.ceiling) || overHost(kind, 0);
}

void PeerLedger::add(Account &account, const Holder &holder, qint64 delta)
{
    account.total += delta;
    // The kind is recovered from the account's position in m_kinds, so account must be an element
    // of that array and not a copy.
    if (m_host && delta != 0 && m_host->ceilings[&account - m_kinds] > 0)
        m_host->totals[&account - m_kinds].fetch_add(delta, std::memory_order_relaxed);
    auto it = account.byHolder.find(holder);
    if (it == account.byHolder.end()) {
        if (delta != 0)
            account.byHolder.insert(holder, delta);
        return;
    }
    *it += delta;
    // Holders that are back at zero are erased; otherwise the table would keep an entry for every
    // address ever seen.
    if (*it == 0)
        account.byHolder.erase(it);
}

void PeerLedger::charge(Kind kind, Item item, const Holder &holder, qint64 amount)
{
    Account &account = m_kinds[kind];
    auto it = account.items.find(item);
    const qint64 now = nowMs();
    if (it == account.items.end()) {
        Entry entry;
        entry.holder = holder;
        entry.since = now;
        it = account.items.insert(item, entry);
    } else if (it->holder != holder) {
        // The item changed hands: all it held so far goes to the new holder before the new amount
        // is added. since is left alone, so further charges do not prolong an item's lifetime.
        add(account, it->holder, -it->amount);
        add(account, holder, it->amount);
        it->holder = holder;
    }
    it->amount += amount;
    it->lastActive = now;
    add(account, holder, amount);
}

void PeerLedger::setAmount(Kind kind, Item item, const Holder &holder, qint64 amount)
{
    Account &account = m_kinds[kind];
    const auto it = account.items.constFind(item);
    // Only the difference is charged: an item at 300 set to 100 is charged -200. An unchanged
    // amount still counts as activity.
    charge(kind, item, holder, amount - (it == account.items.constEnd() ? 0 : it->amount));
}

void PeerLedger::release(Kind kind, Item item)
{
    Account &account = m_kinds[kind];
    const auto it = account.items.find(item);
    if (it == account.items.end())
        return;
    // The sums are corrected while the entry still exists, since erasing it invalidates the
    // iterator. A second release of the same item finds nothing and changes nothing.
    add(account, it->holder, -it->amount);
    account.items.erase(it);
}

void PeerLedger::move(Kind kind, Item item, const Holder &holder)
{
    Account &account = m_kinds[kind];
    const auto it = account.items.find(item);
    if (it == account.items.end() || it->holder == holder)
        return;
    add(account, it->holder, -it->amount);
    add(account, holder, it->amount);
    it->holder = holder;
}

void PeerLedger::touch(Kind kind, Item item)
{
    Account &account = m_kinds[kind];
    const auto it = account.items.find(item);
    if (it != account.items.end())
        it->lastActive = nowMs();
}

void PeerLedger::renew(Kind kind, Item item)
{
    Account &account = m_kinds[kind];
    const auto it = account.items.find(item);
    if (it != account.items.end())
        it->since = nowMs();
}

qint64 PeerLedger::amount(Kind kind, Item item) const
{
    return m_kinds[kind].items.value(item).amount;
}

PeerLedger::Holder PeerLedger::holderOf(Kind kind, Item item) const
{
    return m_kinds[kind].items.value(item).holder;
}

qint64 PeerLedger::idleMs(Kind kind, Item item) const
{
    const auto it = m_kinds[kind].items.constFind(item);
    return it == m_kinds[kind].items.constEnd() ? 0 : nowMs() - it->lastActive;
}

bool PeerLedger::withinShare(Kind kind, const Holder &holder, qint64 amount) const
{
    const Account &account = m_kinds[kind];
    return account.bound.share <= 0 || account.byHolder.value(holder) + amount <= account.bound.share;
}

bool PeerLedger::fits(Kind kind, const Holder &holder, qint64 amount) const
{
    const Account &account = m_kinds[kind];
    // amount is what would come on top: with a share of 100 and 90 held, 10 more fits and 11 does
    // not.
    return withinShare(kind, holder, amount)
        && (account.bound.ceiling <= 0 || account.total + amount <= account.bound.ceiling)
        && !overHost(kind, amount);
}

PeerLedger::Item PeerLedger::giveWay(Kind kind, const Eligible &eligible, const LastActive &lastActive) const
{
    const Account &account = m_kinds[kind];
    Item chosen = 0;
    qint64 chosenHeld = 0, chosenActive = 0;
    for (auto it = account.items.cbegin(); it != account.items.cend(); ++it) {
        if (eligible && !eligible(it.key()))
            continue;
        // With items of 1 each, a holder of three loses its idlest item before a holder of one
        // loses any, however long that one has been idle. Items that are not eligible still count
        // towards their holder's sum.
        const qint64 n = account.byHolder.value(it->holder);
        const qint64 active = lastActive ? lastActive(it.key()) : it->lastActive;
        if (!chosen || n > chosenHeld || (n == chosenHeld && active < chosenActive)) {
            chosen = it.key();
            chosenHeld = n;
            chosenActive = active;
        }
    }
    return chosen;
}

PeerLedger::Item PeerLedger::admit(Kind kind, Item item, const Holder &holder, qint64 amount,
                                   const Eligible &eligible)
{
    // Charging first lets the newcomer weigh on its own holder: one that held 2 and brings a third
    // ranks above another holding 2. The newcomer itself is kept out of the choice. One item is
    // named per call, even when releasing it does not bring the total below the ceiling.
    charge(kind, item, holder, amount);
    if (!overCeiling(kind))
        return 0;
    const Item victim = giveWay(kind, [&](Item i) { return i != item && (!eligible || eligible(i)); });
    if (!victim) {
        release(kind, item);
        return item;
    }
    return victim;
}

QVector<PeerLedger::Item> PeerLedger::expired(Kind kind) const
{
    const Account &account = m_kinds[kind];
    QVector<Item> out;
    if (account.bound.lifetimeMs <= 0)
        return out;
    const qint64 now = nowMs();
    for (auto it = account.items.cbegin(); it != account.items.cend(); ++it) {
        if (!it->holder.login && now - it->since > account.bound.lifetimeMs)
            out.append(it.key());
    }
    return out;
}
