/*
 * Keeps a token count per address, refilled by arithmetic when looked at, so no timer is needed.
 * allow spends tokens and counts refusals; report hands those counts out and erases idle entries.
 * Both need nowMs from one clock that does not run back.
 */
#include "AcceptBuckets.h"

#include <QtGlobal>

AcceptBuckets::AcceptBuckets(int burst, int perSecond)
{
    setLimit(burst, perSecond);
}

void AcceptBuckets::setLimit(int burst, int perSecond)
{
    m_burst = qMax(1, burst);
    m_perSecond = qMax(1, perSecond);
}

double AcceptBuckets::tokensAt(const Bucket &bucket, qint64 nowMs) const
{
    // At 5 per second, 2 tokens become 5 after 600 ms, if the burst allows as many.
    return qMin<double>(m_burst, bucket.tokens + (nowMs - bucket.lastMs) * m_perSecond / 1000.0);
}

bool AcceptBuckets::allow(const QString &address, qint64 nowMs)
{
    auto it = m_buckets.find(address);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= maxAddresses) {
            auto fullest = m_buckets.begin();
            for (auto b = m_buckets.begin(); b != m_buckets.end(); ++b) {
                if (tokensAt(b.value(), nowMs) > tokensAt(fullest.value(), nowMs))
                    fullest = b;
            }
            m_buckets.erase(fullest);
        }
        it = m_buckets.insert(address, Bucket{double(m_burst), nowMs, -1000000, 0});
    }
    Bucket &bucket = it.value();
    bucket.tokens = tokensAt(bucket, nowMs);
    bucket.lastMs = nowMs;
    // A refusal keeps the fraction gained: at 2 per second an empty bucket holds 0.5 after 250 ms
    // and passes at 500 ms.
    if (bucket.tokens < 1) {
        ++bucket.refused;
        return false;
    }
    bucket.tokens -= 1;
    return true;
}

bool AcceptBuckets::exhausted(const QString &address, qint64 nowMs) const
{
    const auto it = m_buckets.constFind(address);
    return it != m_buckets.constEnd() && tokensAt(it.value(), nowMs) < 1;
}

void AcceptBuckets::report(qint64 nowMs, const std::function<void(const QString &, int)> &line)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        Bucket &bucket = it.value();
        if (bucket.refused > 0 && nowMs - bucket.loggedMs >= 1000) {
            bucket.loggedMs = nowMs;
            // line must not call allow: an insert could invalidate the iterator.
            line(it.key(), bucket.refused);
            bucket.refused = 0;
        }
        // Erasing sooner after a line would lose loggedMs, and the address could get a second line
        // within the same second.
        if (tokensAt(bucket, nowMs) >= m_burst && bucket.refused == 0 && nowMs - bucket.loggedMs >= 1000)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}
