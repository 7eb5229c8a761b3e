/*
 * Slows down repeated wrong logins and limits how often an address may log in. A failure counts
 * against the address and, when given, the login name; the larger count sets the delay. The login
 * rate has its own table of token buckets, which failures do not touch. Both paths sweep out old
 * entries first, so their times must come from one clock.
 */
#include "LoginGuard.h"

#include <QtGlobal>

int LoginGuard::delayFor(int failures) const
{
    if (failures <= freeFailures)
        return 0;
    // The fourth failure gives step 0 and 250 ms, the fifth 500 ms, the ninth 8000 ms, the
    // ceiling. The cap of 16 keeps the shift in range however high the count.
    const int steps = qMin(failures - freeFailures - 1, 16);
    const qint64 ms = qMin<qint64>(qint64(firstDelayMs) << steps, maxDelayMs);
    return int(ms * m_scale);
}

int LoginGuard::failed(const QString &address, const QString &login, qint64 nowMs)
{
    // Comes before the references are taken, as an erase could leave them dangling.
    forgetOld(nowMs);
    Count &byAddress = m_addresses[address];
    ++byAddress.failures;
    byAddress.lastMs = nowMs;
    ++byAddress.unlogged;
    int failures = byAddress.failures;
    if (!login.isEmpty()) {
        Count &byLogin = m_logins[login];
        ++byLogin.failures;
        byLogin.lastMs = nowMs;
        failures = qMax(failures, byLogin.failures);
    }
    return delayFor(failures);
}

void LoginGuard::release(const QString &address)
{
    const auto it = m_addresses.find(address);
    if (it != m_addresses.end() && it->held > 0)
        --it->held;
}

QString LoginGuard::logLine(const QString &address, qint64 nowMs, int delayMs)
{
    const auto it = m_addresses.find(address);
    if (it == m_addresses.end() || it->unlogged == 0)
        return QString();
    // loggedMs is -1 until the first line, so that one is due at once; later failures add up in
    // unlogged meanwhile.
    if (it->loggedMs >= 0 && nowMs - it->loggedMs < 60000)
        return QString();
    const QString line = QStringLiteral("failed logins from %1: %2 since the last line, %3 in all; "
                                        "the next answer waits %4 ms")
                             .arg(address).arg(it->unlogged).arg(it->failures).arg(delayMs);
    it->loggedMs = nowMs;
    it->unlogged = 0;
    return line;
}

bool LoginGuard::admit(const QString &address, qint64 nowMs)
{
    forgetOld(nowMs);
    auto it = m_admissions.find(address);
    if (it == m_admissions.end())
        it = m_admissions.insert(address, Bucket{double(loginBurst), nowMs});
    it->tokens = qMin<double>(loginBurst, it->tokens + (nowMs - it->lastMs) * loginsPerSecond / 1000.0);
    // Moves on even when the login is refused: the time up to now is already credited.
    it->lastMs = nowMs;
    if (it->tokens < 1)
        return false;
    it->tokens -= 1;
    return true;
}

void LoginGuard::forgetOld(qint64 nowMs)
{
    // Now and then, not on every failure.
    if (nowMs - m_sweptMs < 10000)
        return;
    m_sweptMs = nowMs;
    // A bucket idle long enough to be full again is as good as none.
    for (auto it = m_admissions.begin(); it != m_admissions.end();) {
        if ((nowMs - it->lastMs) * loginsPerSecond / 1000.0 + it->tokens >= loginBurst)
            it = m_admissions.erase(it);
        else
            ++it;
    }
    for (QHash<QString, Count> *table : {&m_addresses, &m_logins}) {
        for (auto it = table->begin(); it != table->end();) {
            // A held entry stays whatever its age, so release still finds it.
            if (it->held == 0 && nowMs - it->lastMs > forgetAfterMs)
                it = table->erase(it);
            else
                ++it;
        }
    }
}
