#pragma once

#include <QDateTime>

// The local time for stamps made many times a second (logins, log entries).
// QDateTime::currentDateTime asks the C library for the zone on every call,
// which reads the zone file's state each time; this looks the offset up at
// most once a second per thread.
class LocalClock
{
public:
    static QDateTime now();
};
