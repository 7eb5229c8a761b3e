/*
 * Limits how long a request may keep the SQLite connection busy. The constructor starts the clock
 * and installs a progress handler, which SQLite calls while a statement runs and which stops the
 * statement at the limit. The request then asks for the overrun, which logs it and notifies the
 * client once, and the destructor gives up the handler. An outer bound, when there is one, takes
 * precedence at every stage.
 */
#include "OperationTimer.h"

#include "DBManager.h"
#include "Germ.h"
#include "RequestBound.h"
#include "ServerEnums.h"
#include "Str.h"
#include "Translator.h"

#include <QSqlDriver>

#include <sqlite3.h>

namespace {

std::function<qint64()> &testClock()
{
    static std::function<qint64()> clock;
    return clock;
}

} // namespace

sqlite3 *OperationTimer::connectionOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The cast below is unchecked, so the type name must match first.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

qint64 OperationTimer::clockMs()
{
    if (testClock())
        return testClock()();
    // Time counts from the first call, so only differences between two readings mean anything.
    static QElapsedTimer monotonic;
    if (!monotonic.isValid())
        monotonic.start();
    return monotonic.elapsed();
}

void OperationTimer::setTestClock(std::function<qint64()> clock)
{
    testClock() = std::move(clock);
}

OperationTimer::OperationTimer(const Germ &g) : m_germ(g), m_outer(g.bound())
{
    m_clock.start();
    if (testClock())
        m_startMs = testClock()();
    m_connection = connectionOf(g.db());
    // SQLite keeps this pointer until the destructor replaces or removes the handler.
    if (m_connection)
        sqlite3_progress_handler(m_connection, progressSteps, &OperationTimer::progress, this);
}

OperationTimer::~OperationTimer()
{
    // The connection has one handler slot, so the outer bound must install its own again; without
    // one, the slot is cleared lest SQLite call a destroyed timer.
    if (m_outer)
        m_outer->arm();
    else if (m_connection)
        sqlite3_progress_handler(m_connection, 0, nullptr, nullptr);
}

qint64 OperationTimer::elapsedMs() const
{
    if (testClock())
        return testClock()() - m_startMs;
    return m_clock.elapsed();
}

int OperationTimer::progress(void *self)
{
    auto *timer = static_cast<OperationTimer *>(self);
    // Asked first, so a stop by the outer bound leaves m_interrupted unset.
    if (timer->m_outer && timer->m_outer->stopStatement())
        return 1;
    if (!timer->expired())
        return 0;
    timer->m_interrupted = true;
    return 1; // SQLite stops the statement with SQLITE_INTERRUPT
}

QString OperationTimer::noticeText(int code)
{
    const QString text = Translator::translate(QStringLiteral("Allowed operation time exceeded (code %1)"))
                             .arg(code);
    return Str::fmtPair().arg(Str::sepFields(), QStringLiteral("18"), text);
}

bool OperationTimer::overrun(const QString &objectText, const QString &recordKey, const QString &document)
{
    if (m_outer && m_outer->passed())
        return true; // the dispatch reports it
    const qint64 elapsed = elapsedMs();
    // Exactly 3000 ms still passes; a stopped statement counts as an overrun whatever the clock
    // says.
    if (elapsed <= limitMs && !m_interrupted)
        return false;
    if (m_reported)
        return true;
    // Set before logging, so later calls return true without a second entry or notice. The logged
    // seconds are cut to whole ones, at least 3: 4999 ms gives 4.
    m_reported = true;
    // At once, not with the request's writes: the overrun happened whatever becomes of them.
    if (DBManager *manager = m_germ.manager())
        manager->logAction(m_germ.clientId, m_germ.isInet, 0, objectText, recordKey, document,
                           int(qMax<qint64>(elapsed, limitMs + 1) / 1000));
    m_germ.send(Enums::RC_Message, noticeText(m_germ.code));
    return true;
}
