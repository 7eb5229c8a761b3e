#pragma once

#include <QElapsedTimer>
#include <QString>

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
// past the bound is interrupted (SQLite progress handler), and the request's
// packets that a handler would send past it are held back (Germ::send). The
// dispatch then reports the overrun once, as the timed requests do: an
// action-log entry (action 0, the seconds taken) and the code-3 notice
// "Allowed operation time exceeded (code %1)" with the request's code.
//
// The timed requests run their own OperationTimer inside it; that timer
// watches this bound too and leaves the report to it once it has passed.
// The bound reads the monotonic clock only (never the test clock of
// OperationTimer): tests reach it through a small "RequestBoundSecs".
class RequestBound
{
public:
    RequestBound(DBManager *manager, qint64 limitMs);
    ~RequestBound();
    RequestBound(const RequestBound &) = delete;
    RequestBound &operator=(const RequestBound &) = delete;

    qint64 limitMs() const { return m_limitMs; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Past the bound, or a statement was stopped at it.
    bool passed() const { return m_interrupted || elapsedMs() > m_limitMs; }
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
    // The progress handler's test: true stops the running statement.
    bool stopStatement();

private:
    static int progress(void *self);

    DBManager *m_manager;
    qint64 m_limitMs;
    QElapsedTimer m_clock;
    sqlite3 *m_connection = nullptr;
    bool m_interrupted = false;
    bool m_heldBack = false;
    bool m_reported = false;
};
