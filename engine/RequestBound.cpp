#include "RequestBound.h"

#include "DBManager.h"
#include "OperationTimer.h"
#include "ServerEnums.h"

#include <sqlite3.h>

RequestBound::RequestBound(DBManager *manager, qint64 limitMs) : m_manager(manager), m_limitMs(limitMs)
{
    m_clock.start();
    if (m_manager && m_manager->isLoaded())
        m_connection = OperationTimer::connectionOf(m_manager->database());
    arm();
}

RequestBound::~RequestBound()
{
    if (m_connection)
        sqlite3_progress_handler(m_connection, 0, nullptr, nullptr);
}

void RequestBound::arm()
{
    if (m_connection)
        sqlite3_progress_handler(m_connection, OperationTimer::progressSteps, &RequestBound::progress, this);
}

bool RequestBound::stopStatement()
{
    if (elapsedMs() <= m_limitMs)
        return false;
    m_interrupted = true;
    return true;
}

int RequestBound::progress(void *self)
{
    return static_cast<RequestBound *>(self)->stopStatement() ? 1 : 0;
}

void RequestBound::report(quint8 clientId, bool isInet, quint8 clientPN, int code, const QString &objectText,
                          const QString &recordKey)
{
    if (m_reported || !m_manager)
        return;
    m_reported = true;
    const qint64 elapsed = qMax<qint64>(elapsedMs(), m_limitMs + 1);
    m_manager->logAction(clientId, isInet, 0, objectText, recordKey, QString(), int(elapsed / 1000));
    m_manager->send(clientId, isInet, clientPN, Enums::RC_Message, OperationTimer::noticeText(code));
}
