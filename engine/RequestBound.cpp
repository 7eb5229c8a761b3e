/*
 * Watches one request's time through two SQLite callbacks on the manager's connection. The
 * progress callback interrupts a running statement, and the authorizer refuses new ones; both ask
 * passed(), which compares the clock with the limit and remembers a yes. The constructor starts
 * the clock and arms the connection, the destructor disarms it, and report sends the notice at
 * most once.
 */
#include "RequestBound.h"

#include "DBManager.h"
#include "OperationTimer.h"
#include "ServerEnums.h"

#include <sqlite3.h>

namespace {

std::function<bool()> &testCut()
{
    static std::function<bool()> cut;
    return cut;
}

} // namespace

RequestBound::RequestBound(DBManager *manager, qint64 limitMs) : m_manager(manager), m_limitMs(limitMs)
{
    m_clock.start();
    if (m_manager && m_manager->isLoaded())
        m_connection = OperationTimer::connectionOf(m_manager->database());
    arm();
}

RequestBound::~RequestBound()
{
    disarm();
}

void RequestBound::setTestCut(std::function<bool()> cut)
{
    testCut() = std::move(cut);
}

bool RequestBound::passed() const
{
    if (m_interrupted || m_overTime)
        return true;
    // The result is latched in a mutable member, so a test cut that is true for a single look
    // still holds.
    if (elapsedMs() > m_limitMs || (testCut() && testCut()()))
        m_overTime = true;
    return m_overTime;
}

void RequestBound::arm()
{
    if (!m_connection)
        return;
    // SQLite keeps one progress handler per connection, so arming again replaces the one a timer
    // inside the bound has set.
    sqlite3_progress_handler(m_connection, OperationTimer::progressSteps, &RequestBound::progress, this);
    if (!m_armed)
        sqlite3_set_authorizer(m_connection, &RequestBound::authorize, this);
    m_armed = true;
}

void RequestBound::disarm()
{
    if (!m_connection || !m_armed)
        return;
    sqlite3_progress_handler(m_connection, 0, nullptr, nullptr);
    sqlite3_set_authorizer(m_connection, nullptr, nullptr);
    m_armed = false;
}

bool RequestBound::stopStatement()
{
    if (!passed())
        return false;
    m_interrupted = true;
    return true;
}

int RequestBound::progress(void *self)
{
    return static_cast<RequestBound *>(self)->stopStatement() ? 1 : 0;
}

int RequestBound::authorize(void *self, int action, const char *, const char *, const char *, const char *)
{
    // Past the bound only the end of the transaction may still run.
    if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT)
        return SQLITE_OK;
    return static_cast<RequestBound *>(self)->passed() ? SQLITE_DENY : SQLITE_OK;
}

void RequestBound::report(quint8 clientId, bool isInet, quint8 clientPN, int code, const QString &objectText,
                          const QString &recordKey)
{
    if (m_reported || !m_manager)
        return;
    m_reported = true;
    // A test cut can pass the bound before the clock does, so the logged time is kept above the
    // limit: a limit of 60000 ms gives at least 60001, logged as 60 seconds.
    const qint64 elapsed = qMax<qint64>(elapsedMs(), m_limitMs + 1);
    m_manager->logAction(clientId, isInet, 0, objectText, recordKey, QString(), int(elapsed / 1000));
    m_manager->send(clientId, isInet, clientPN, Enums::RC_Message, OperationTimer::noticeText(code));
}
