/*
 * Joins a fresh clock reading to a UTC offset cached per thread.
 */
#include "LocalClock.h"

QDateTime LocalClock::now()
{
    thread_local qint64 checkedAt = 0;
    thread_local int utcOffset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // A clock set back makes the difference negative, so that case forces a new lookup.
    if (checkedAt == 0 || ms - checkedAt >= 1000 || ms < checkedAt) {
        utcOffset = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        checkedAt = ms;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utcOffset);
}
