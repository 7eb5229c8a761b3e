#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

class Germ;
class QSqlDatabase;
struct sqlite3;

// The operation time limit of the timed requests (15, 16, 17, 20, 27, 29,
// 33 and the list modes "L", "SL", "T"). Construct it when the work begins:
// it starts a monotonic clock and arms the project connection so that a
// statement still running at the limit is interrupted (the project thread
// is free again for the other clients). When the work is done, or when a
// statement failed, ask overrun() before replying:
//
//   OperationTimer timer(g);
//   QSqlQuery q(g.db());
//   const bool ok = sql.exec(q) && readRows(q);
//   if (timer.overrun(g.objectText(g.objId), QStringLiteral("<list>")))
//       return QString();              // notice sent, action log written
//   if (!ok) { g.sendError(...); return QString(); }
//   return replyText;
//
// overrun() is true past the limit (3001 ms or more): it writes the action
// log entry (action 0, the seconds taken) and sends the code-3 notice "18"
// "||;" "Allowed operation time exceeded (code %1)"; the result is dropped.
// One timer per request at a time: the connection has one progress handler.
// Inside the outer bound of the dispatch road (RequestBound) the timer also
// stops a statement once that bound has passed, and then leaves the report
// to the dispatch (overrun() is true without a notice of its own).
class RequestBound;

class OperationTimer
{
public:
    static constexpr qint64 limitMs = 3000;
    // How many virtual machine steps pass between two looks at the clock.
    static constexpr int progressSteps = 1000;

    explicit OperationTimer(const Germ &g);
    ~OperationTimer();
    OperationTimer(const OperationTimer &) = delete;
    OperationTimer &operator=(const OperationTimer &) = delete;

    qint64 elapsedMs() const;
    bool expired() const { return elapsedMs() > limitMs; }
    // A statement was stopped at the limit.
    bool interrupted() const { return m_interrupted; }
    bool overrun(const QString &objectText, const QString &recordKey, const QString &document = QString());

    // The notice payload for a request code.
    static QString noticeText(int code);

    // Milliseconds of a monotonic clock (the test clock when one is set), for
    // untimed requests that still log how long they took.
    static qint64 clockMs();

    // Tests only: a clock in milliseconds in place of the monotonic one
    // (none: the real clock).
    static void setTestClock(std::function<qint64()> clock);
    // The SQLite connection under a KSQLITE database, null for any other.
    static sqlite3 *connectionOf(const QSqlDatabase &db);

private:
    static int progress(void *self);

    const Germ &m_germ;
    RequestBound *m_outer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_startMs = 0;
    sqlite3 *m_connection = nullptr;
    bool m_interrupted = false;
    bool m_reported = false;
};
