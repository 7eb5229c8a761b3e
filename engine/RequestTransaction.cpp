/*
 * Ties a request's side effects to its database transaction. Effects queue while the transaction
 * is open and run in order after a successful commit; a rollback or failed commit drops them. The
 * destructor rolls back whatever was not committed.
 */
#include "RequestTransaction.h"

#include "DBManager.h"
#include "Logger.h"

RequestTransaction::RequestTransaction(DBManager *manager) : m_manager(manager)
{
    // Without an open transaction m_open stays false, and deferred effects run at once.
    if (manager && manager->isLoaded() && manager->database().isOpen()) {
        m_db = manager->database();
        m_open = m_db.transaction();
    }
}

RequestTransaction::~RequestTransaction()
{
    rollback();
}

void RequestTransaction::defer(std::function<void()> effect)
{
    if (m_open)
        m_effects.append(std::move(effect));
    else
        effect();
}

void RequestTransaction::deferOnce(const QString &key, std::function<void()> effect)
{
    if (!m_open) {
        effect();
        return;
    }
    if (m_onceKeys.contains(key))
        return;
    m_onceKeys.insert(key);
    m_effects.append(std::move(effect));
}

bool RequestTransaction::commit()
{
    if (m_open) {
        // Cleared before the effects run, so that an effect which defers another runs it directly
        // instead of adding to the queue.
        m_open = false;
        if (!m_db.commit()) {
            m_db.rollback();
            m_effects.clear();
            m_onceKeys.clear();
            return false;
        }
    }
    // The queue is moved out first, so the loop works on a list that no effect can change.
    const QList<std::function<void()>> effects = std::move(m_effects);
    m_effects.clear();
    m_onceKeys.clear();
    // A batch's action-log entries go in one write of the log.
    Logger *log = m_manager && effects.size() > 1 ? m_manager->actionLog() : nullptr;
    if (log)
        log->beginEntries();
    for (const auto &effect : effects)
        effect();
    if (log)
        log->endEntries();
    return true;
}

void RequestTransaction::rollback()
{
    m_effects.clear();
    m_onceKeys.clear();
    if (!m_open)
        return;
    m_open = false;
    // An interrupted write may have ended the transaction already: then
    // this finds none, which is as good.
    m_db.rollback();
}
