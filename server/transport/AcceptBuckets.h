#pragma once

#include <QHash>
#include <QString>

#include <functional>

// New connections per address: a burst, then a steady rate. An address that
// comes faster is refused, and its refusals are counted for one log line a
// second. Addresses whose bucket is full again are forgotten; the table holds
// at most maxAddresses, and at that bound the fullest bucket gives way (it
// loses least by starting afresh).
class AcceptBuckets
{
public:
    static constexpr int maxAddresses = 4096;

    AcceptBuckets(int burst, int perSecond);
    void setLimit(int burst, int perSecond);
    int perSecond() const { return m_perSecond; }

    // Takes one accept of the address at nowMs; false when it has none left.
    bool allow(const QString &address, qint64 nowMs);
    // Whether the address has none left at nowMs, taking nothing.
    bool exhausted(const QString &address, qint64 nowMs) const;
    // Every second at most, per address: how many were refused since the last
    // report; full buckets are forgotten.
    void report(qint64 nowMs, const std::function<void(const QString &address, int refused)> &line);
    int size() const { return m_buckets.size(); }

private:
    struct Bucket {
        double tokens = 0;
        qint64 lastMs = 0;
        qint64 loggedMs = -1000000;
        int refused = 0;
    };
    double tokensAt(const Bucket &bucket, qint64 nowMs) const;

    int m_burst;
    int m_perSecond;
    QHash<QString, Bucket> m_buckets;
};
