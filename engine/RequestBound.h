#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

class DBManager;
struct sqlite3;

// The outer time bound of every request a client can start: the manager's
// "RequestBoundSecs" (default 60 s) over one single request or one whole
// batch. The dispatch road arms it, never a handler:
//
//   Germ::Dispatch      one bound per single request
//   Germ::processBatch  one bound over all requests of the batch, looked at
//                       before each request
//
// While it is armed, a statement of the project connection that still runs
// past the bound is interrupted (SQLite progress handler), no statement is
// prepared once it has passed (SQLite authorizer: only transaction control
// still runs, so a read cut at the bound is an error and no write can follow
// it), and the request's packets that a handler would send past it are held
// back (Germ::send). The request's transaction (RequestTransaction) is then
// rolled back, and the dispatch reports the overrun once, as the timed
// requests do: an action-log entry (action 0, the seconds taken) and the
// code-3 notice "Allowed operation time exceeded (code %1)" with the
// request's code.
//
// The timed requests run their own OperationTimer inside it; that timer
// watches this bound too and leaves the report to it once it has passed.
// The bound reads the monotonic clock only (never the test clock of
// OperationTimer): tests reach it through a small "RequestBoundSecs", or
// through setTestCut.
class RequestBound
{
public:
    RequestBound(DBManager *manager, qint64 limitMs);
    ~RequestBound();
    RequestBound(const RequestBound &) = delete;
    RequestBound &operator=(const RequestBound &) = delete;

    qint64 limitMs() const { return m_limitMs; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Past the bound, or a statement was stopped at it. Once true it stays
    // true.
    bool passed() const;
    // A statement was stopped at the bound, or a packet held back.
    bool cut() const { return m_interrupted || m_heldBack; }
    void noteHeldBack() { m_heldBack = true; }

    // Once: the action-log entry and the notice of the overrun, under
    // `code`, for the request of that client.
    void report(quint8 clientId, bool isInet, quint8 clientPN, int code, const QString &objectText,
                const QString &recordKey);
    bool reported() const { return m_reported; }

    // Arms the connection for this bound again (after a timer inside it).
    void arm();
    // The request has ended within the bound: the connection is free of it
    // (for the commit and what follows it).
    void disarm();
    // The progress handler's test: true stops the running statement.
    bool stopStatement();

    // Tests only: asked at every look of every bound, beside the clock; the
    // first true makes that bound pass there (a cut at a chosen point of a
    // request, whatever the speed of the machine). Empty: the clock alone.
    static void setTestCut(std::function<bool()> cut);

private:
    static int progress(void *self);
    static int authorize(void *self, int action, const char *, const char *, const char *, const char *);

    DBManager *m_manager;
    qint64 m_limitMs;
    QElapsedTimer m_clock;
    sqlite3 *m_connection = nullptr;
    mutable bool m_overTime = false;
    bool m_interrupted = false;
    bool m_heldBack = false;
    bool m_reported = false;
    bool m_armed = false;
};
