/*
 * Throttles logins by two means: growing delays for wrong answers, and token buckets that limit
 * how many logins are checked. admit() takes a token from the address's bucket and from the shared
 * one. A failure goes to failed(), which raises the counts of address and name and returns the
 * delay; hold() marks that answer as waiting until release() gets the same Held back, and
 * mustWait() reads those marks. The counts lie in two tables that share one ledger bound, so a new
 * entry in one may push out an entry of the other. No method reads a clock: the caller's nowMs
 * drives it all.
 */
#include "LoginGuard.h"

#include <QRandomGenerator>
#include <QtGlobal>


LoginGuard::LoginGuard()
{
    m_ownLedger.setBound(PeerLedger::GuardEntries, {maxEntries, 0, 0});
    // Keyed, so that a peer cannot choose names that meet in one count.
    m_seeds[0] = QRandomGenerator::system()->generate();
    m_seeds[1] = QRandomGenerator::system()->generate();
}

void LoginGuard::setLedger(PeerLedger *ledger)
{
    // Null goes back to the guard's own ledger. Charges already made are not moved to the new one,
    // so the ledger is to be set before the first failure is counted.
    m_ledger = ledger ? ledger : &m_ownLedger;
    m_ledger->setBound(PeerLedger::GuardEntries, {maxEntries, 0, 0});
}

PeerLedger::Holder LoginGuard::holder(const QString &address)
{
    const QHostAddress parsed(address);
    // A relayed client has no address here, only its number's text.
    return parsed.isNull() ? m_ledger->loginHolder(address) : PeerLedger::addressHolder(parsed);
}

// Acts on the ledger's answer: 0 means that nothing had to go, the item itself that no other entry
// could give way, and another value names the entry to drop. The lambda judges by m_nowMs, which
// failed() sets before it touches a table.
void LoginGuard::admitEntry(PeerLedger::Item item, const PeerLedger::Holder &owner)
{
    const PeerLedger::Item gone = m_ledger->admit(PeerLedger::GuardEntries, item, owner, 1, [this](PeerLedger::Item i) {
        // Neither an address whose answer waits nor a name whose answers are
        // still spaced gives way: its count would start afresh.
        const Count *c = m_addresses.findItem(i);
        const Count *n = m_names.findItem(i);
        return !(c && c->held > 0) && !(n && !n->answerTimes.isEmpty() && n->answerTimes.last() > m_nowMs);
    });
    if (gone == item) {
        // Every other entry waits on an answer: this one is counted anyway.
        m_ledger->charge(PeerLedger::GuardEntries, item, owner);
    } else if (gone != 0 && !m_addresses.dropItem(*this, gone) && !m_names.dropItem(*this, gone)) {
        // Neither table knew the entry, so just its charge is left to undo; dropItem() releases
        // the charge itself when it finds one.
        m_ledger->release(PeerLedger::GuardEntries, gone);
    }
}

quint64 LoginGuard::key(const QString &text) const
{
    // Two hashes under separate seeds fill the upper and lower half. The seeds are drawn in the
    // constructor, so a key means nothing to another guard or after a restart.
    return (quint64(qHash(text, m_seeds[0])) << 32) | qHash(text, m_seeds[1]);
}

int LoginGuard::delayFor(int failures) const
{
    if (failures <= freeFailures)
        return 0;
    // The first failure past the free ones earns the first delay, and each further one doubles it:
    // 4 failures give 250 ms, 5 give 500, 9 give 250 << 5 = 8000, the ceiling. Capping the steps
    // at 16 keeps the shift from overflowing on a long run of failures.
    const int steps = qMin(failures - freeFailures - 1, 16);
    const qint64 ms = qMin<qint64>(qint64(firstDelayMs) << steps, maxDelayMs);
    return int(ms * m_scale);
}

int LoginGuard::failed(const QString &address, const QString &login, qint64 nowMs)
{
    m_nowMs = nowMs;
    forgetOld(nowMs);
    const PeerLedger::Holder owner = holder(address);
    Count &byAddress = m_addresses.touch(*this, key(address), owner);
    byAddress.lastMs = nowMs;
    ++byAddress.failures;
    ++byAddress.unlogged;
    // Worked out before m_names.touch() below: that call may drop an entry of m_addresses, and
    // byAddress must not be used after it.
    int delay = delayFor(byAddress.failures);
    if (!login.isEmpty()) {
        Count &byName = m_names.touch(*this, key(login), owner);
        byName.lastMs = nowMs;
        ++byName.failures;
        // The name's part is capped, the address's is not. With a first failure from this address
        // (0 ms) and the tenth on the name (8000 ms), the answer waits 1000 ms.
        delay = qMax(delay, qMin(delayFor(byName.failures), int(nameDelayMs * m_scale)));
        if (byName.failures > freeFailures) {
            // One at a time for the name, whoever asks: many addresses guess
            // it no faster than one would.
            delay = int(takeAnswerTime(byName, nowMs + delay, nowMs) - nowMs);
        }
    }
    return delay;
}

qint64 LoginGuard::takeAnswerTime(Count &name, qint64 earliest, qint64 nowMs) const
{
    const qint64 gap = qMax<qint64>(1, qint64(nameAnswerSpacingMs * m_scale));
    QVector<qint64> &times = name.answerTimes;
    int passed = 0;
    // An answer whose gap has run out can no longer push a new one back. The times are in
    // ascending order, so the search stops at the first that still counts.
    while (passed < times.size() && times.at(passed) + gap <= nowMs)
        ++passed;
    times.remove(0, passed);
    qint64 at = earliest;
    int i = 0;
    // Moves the wanted time behind each answer it would crowd, until a gap is wide enough. With a
    // gap of 250, answers at 1000, 1250 and 2000 and an earliest time of 1100, it moves to 1250,
    // then 1500, and stays there because 2000 is at least 1750. Inserting at i keeps the list
    // sorted.
    for (; i < times.size(); ++i) {
        const qint64 t = times.at(i);
        if (t + gap <= at)
            continue;
        if (t >= at + gap)
            break;
        at = t + gap;
    }
    times.insert(i, at);
    return at;
}

LoginGuard::Held LoginGuard::hold(const QString &address, const QString &channel, const QString &login)
{
    const Held held{key(address), key(channel), key(login)};
    ++m_heldChannels[pairKey(held.channel, held.name)];
    // Several answers may wait for one address and name; the first of them alone adds to
    // heldNames, which counts names and not answers.
    const bool newName = m_heldPairs[pairKey(held.address, held.name)]++ == 0;
    // The address's count stays while its answers wait.
    Count *byAddress = m_addresses.find(held.address);
    if (!byAddress) {
        byAddress = &m_addresses.touch(*this, held.address, holder(address));
        // No time is passed in here, so the new count ages from the last sweep. While held is
        // above zero forgetOld() leaves it alone whatever its age.
        byAddress->lastMs = m_sweptMs;
    }
    ++byAddress->held;
    if (newName)
        ++byAddress->heldNames;
    return held;
}

void LoginGuard::release(const Held &held)
{
    const auto channel = m_heldChannels.find(pairKey(held.channel, held.name));
    if (channel != m_heldChannels.end() && --channel.value() <= 0)
        m_heldChannels.erase(channel);
    // Mirrors hold(): the name leaves the address's share when the last answer for that pair is
    // released, not with each answer.
    bool nameDone = false;
    const auto pair = m_heldPairs.find(pairKey(held.address, held.name));
    if (pair != m_heldPairs.end() && --pair.value() <= 0) {
        m_heldPairs.erase(pair);
        nameDone = true;
    }
    if (Count *byAddress = m_addresses.find(held.address)) {
        if (byAddress->held > 0)
            --byAddress->held;
        if (nameDone && byAddress->heldNames > 0)
            --byAddress->heldNames;
    }
}

bool LoginGuard::mustWait(const QString &address, const QString &channel, const QString &login) const
{
    // The first test is bound to the channel, so a login for the same name on another channel
    // passes it; the second looks at the address's share of names.
    return m_heldChannels.contains(pairKey(key(channel), key(login))) || addressWaits(address, login);
}

bool LoginGuard::addressWaits(const QString &address) const
{
    const Count *byAddress = m_addresses.find(key(address));
    return byAddress && byAddress->heldNames >= waitingAnswersPerAddress;
}

bool LoginGuard::addressWaits(const QString &address, const QString &login) const
{
    // A name the address already waits for adds nothing to its share.
    return addressWaits(address) && !m_heldPairs.contains(pairKey(key(address), key(login)));
}

QString LoginGuard::logLine(const QString &address, qint64 nowMs, int delayMs)
{
    Count *it = m_addresses.find(key(address));
    if (!it || it->unlogged == 0)
        return QString();
    // A loggedMs of -1 means no line yet, so the first failure is reported at once. Failures
    // within the minute stay in unlogged and are summed up in the next line.
    if (it->loggedMs >= 0 && nowMs - it->loggedMs < 60000)
        return QString();
    const QString line = QStringLiteral("failed logins from %1: %2 since the last line, %3 in all; "
                                        "the next answer waits %4 ms")
                             .arg(address).arg(it->unlogged).arg(it->failures).arg(delayMs);
    it->loggedMs = nowMs;
    it->unlogged = 0;
    return line;
}

void LoginGuard::refill(Bucket &bucket, qint64 nowMs, double burst, double perSecond)
{
    // Half a second at 128 a second adds 64 tokens. The cap also cuts down a bucket filled under a
    // larger burst, as happens when more addresses become active.
    bucket.tokens = qMin(burst, bucket.tokens + (nowMs - bucket.lastMs) * perSecond / 1000.0);
    bucket.lastMs = nowMs;
}

int LoginGuard::activeAddresses(qint64 nowMs)
{
    // Counted again now and then, not on every login.
    if (m_activeCountedMs < 0 || nowMs - m_activeCountedMs >= 100) {
        m_activeCountedMs = nowMs;
        int n = 0;
        for (const Bucket &b : qAsConst(m_admissions))
            n += nowMs - b.lastMs < activeWindowMs ? 1 : 0;
        // At least 1, because addressBurst() and addressRate() divide by it.
        m_active = qMax(1, n);
    }
    return m_active;
}

double LoginGuard::addressBurst(qint64 nowMs)
{
    // One active address gets 512 / 2 / 1 = 256 logins, four get 64 each, and a thousand would get
    // 0.256, which is raised to 1 so that a login can pass at all.
    return qBound(1.0, totalLoginBurst / 2.0 / activeAddresses(nowMs), double(loginBurst));
}

double LoginGuard::addressRate(qint64 nowMs)
{
    return qMin(double(loginsPerSecond), totalLoginsPerSecond / 2.0 / activeAddresses(nowMs));
}

int LoginGuard::admitWaitMs(const QString &address, qint64 nowMs)
{
    m_nowMs = nowMs;
    forgetOld(nowMs);
    refill(m_total, nowMs, totalLoginBurst, totalLoginsPerSecond);
    // The time until the bucket holds a whole token: with 0.5 tokens at 256 a second it is 1.95
    // ms. The longer of the two waits counts, and the return rounds it up, here to 2 ms, so that
    // the caller does not come back too early.
    double missing = m_total.tokens < 1 ? (1 - m_total.tokens) * 1000.0 / totalLoginsPerSecond : 0;
    // An address without a bucket is held to the shared one alone and gets no entry by asking;
    // admit() makes its bucket.
    const auto it = m_admissions.find(key(address));
    if (it != m_admissions.end()) {
        // Asking again, refused or not, keeps an address among those sharing.
        const double rate = addressRate(nowMs);
        refill(*it, nowMs, addressBurst(nowMs), rate);
        if (it->tokens < 1)
            missing = qMax(missing, (1 - it->tokens) * 1000.0 / rate);
    }
    return missing > 0 ? qMax(1, int(missing + 0.999)) : 0;
}

bool LoginGuard::admit(const QString &address, qint64 nowMs)
{
    if (admitWaitMs(address, nowMs) > 0)
        return false;
    const quint64 k = key(address);
    auto it = m_admissions.find(k);
    if (it == m_admissions.end()) {
        if (m_admissions.size() >= maxBuckets) {
            // Only an address family as wide as IPv6 gets here: the idlest goes.
            auto idlest = m_admissions.begin();
            for (auto b = m_admissions.begin(); b != m_admissions.end(); ++b) {
                if (b->lastMs < idlest->lastMs)
                    idlest = b;
            }
            m_admissions.erase(idlest);
        }
        // A newcomer is one more to share the rate with.
        ++m_active;
        it = m_admissions.insert(k, Bucket{addressBurst(nowMs), nowMs});
    }
    // Both buckets hold at least one token here: admitWaitMs() has just refilled and checked them,
    // and a new bucket starts with a burst of at least 1.
    it->tokens -= 1;
    m_total.tokens -= 1;
    return true;
}

int LoginGuard::entries() const
{
    return m_addresses.size() + m_names.size() + int(m_heldPairs.size()) + int(m_heldChannels.size())
        + int(m_admissions.size());
}

void LoginGuard::forgetOld(qint64 nowMs)
{
    // Now and then, not on every failure.
    if (nowMs - m_sweptMs < 10000)
        return;
    m_sweptMs = nowMs;
    // A bucket idle long enough to be full again is as good as none.
    for (auto it = m_admissions.begin(); it != m_admissions.end();) {
        // An empty bucket passes the first test after 2 s (256 tokens at 128 a second). The second
        // keeps buckets that activeAddresses() still counts.
        if ((nowMs - it->lastMs) * loginsPerSecond / 1000.0 + it->tokens >= loginBurst
            && nowMs - it->lastMs >= activeWindowMs)
            it = m_admissions.erase(it);
        else
            ++it;
    }
    m_addresses.forgetOld(*this, nowMs);
    m_names.forgetOld(*this, nowMs);
}

LoginGuard::Count *LoginGuard::Table::find(quint64 key)
{
    const auto it = m_counts.find(key);
    return it == m_counts.end() ? nullptr : &it.value();
}

const LoginGuard::Count *LoginGuard::Table::find(quint64 key) const
{
    const auto it = m_counts.constFind(key);
    return it == m_counts.constEnd() ? nullptr : &it.value();
}

LoginGuard::Count &LoginGuard::Table::touch(LoginGuard &guard, quint64 key, const PeerLedger::Holder &owner)
{
    auto it = m_counts.find(key);
    if (it != m_counts.end()) {
        guard.m_ledger->touch(PeerLedger::GuardEntries, item(key));
        return it.value();
    }
    it = m_counts.insert(key, Count());
    guard.admitEntry(item(key), owner);
    // The entry that gave way may have been a neighbour in this table: look again.
    return m_counts[key];
}

bool LoginGuard::Table::dropItem(LoginGuard &guard, PeerLedger::Item gone)
{
    // The item is the key XORed with the table's salt, so the same XOR gives the key back. An item
    // of the other table yields a key not found here, and admitEntry() tries the next table.
    if (m_counts.remove(gone ^ m_salt) == 0)
        return false;
    guard.m_ledger->release(PeerLedger::GuardEntries, gone);
    return true;
}

void LoginGuard::Table::forgetOld(LoginGuard &guard, qint64 nowMs)
{
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        if (it->held == 0 && nowMs - it->lastMs > forgetAfterMs) {
            // Released before the erase, while the iterator still gives the key; a charge left
            // behind would go on filling the bound for an entry that is gone.
            guard.m_ledger->release(PeerLedger::GuardEntries, item(it.key()));
            it = m_counts.erase(it);
        } else {
            ++it;
        }
    }
}
