#pragma once

#include <QHash>
#include <QString>

// Failed logins, counted per peer address and per login name: after a few,
// each further wrong answer waits longer, up to a stated delay, so that
// passwords cannot be guessed at the speed of the thread. The caller delays
// the answer with a timer (never a sleep) and reads nothing more of that
// address meanwhile; a right password is answered at once. Counts that have
// not grown for a while are forgotten. Times are milliseconds of a clock the
// caller keeps.
class LoginGuard
{
public:
    static constexpr int freeFailures = 3;
    static constexpr int firstDelayMs = 250;
    static constexpr int maxDelayMs = 8000;
    static constexpr qint64 forgetAfterMs = 15 * 60 * 1000;

    // Records a failed login; the delay before it is answered.
    int failed(const QString &address, const QString &login, qint64 nowMs);
    // The delay a count of failures earns.
    int delayFor(int failures) const;

    // An answer to the address is waiting: its next logins wait too.
    void hold(const QString &address) { ++m_addresses[address].held; }
    void release(const QString &address);
    bool held(const QString &address) const { return m_addresses.value(address).held > 0; }

    // The text-log line of an address's failures, at most one a minute;
    // empty when none is due.
    QString logLine(const QString &address, qint64 nowMs, int delayMs);

    // Logins one address may have checked: a burst, then a steady rate (the
    // figures of the TCP accepts), so that logins cannot be repeated at the
    // speed of the thread; false: drop this one (the client sends it again).
    static constexpr int loginBurst = 256;
    static constexpr int loginsPerSecond = 128;
    bool admit(const QString &address, qint64 nowMs);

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
    void forgetOld(qint64 nowMs);

    QHash<QString, Count> m_addresses;
    QHash<QString, Count> m_logins;
    struct Bucket {
        double tokens = loginBurst;
        qint64 lastMs = 0;
    };
    QHash<QString, Bucket> m_admissions;
    double m_scale = 1.0;
    qint64 m_sweptMs = 0;
};
