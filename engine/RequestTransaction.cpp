#include "RequestTransaction.h"

#include "DBManager.h"

RequestTransaction::RequestTransaction(DBManager *manager)
{
    if (manager && manager->isLoaded() && manager->database().isOpen()) {
        m_manager = manager;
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

bool RequestTransaction::commit()
{
    if (m_open) {
        m_open = false;
        if (!m_db.commit()) {
            m_db.rollback();
            m_effects.clear();
            m_manager->noteRequestWrites(false);
            return false;
        }
        m_manager->noteRequestWrites(true);
    }
    const QList<std::function<void()>> effects = std::move(m_effects);
    m_effects.clear();
    for (const auto &effect : effects)
        effect();
    return true;
}

void RequestTransaction::rollback()
{
    m_effects.clear();
    if (!m_open)
        return;
    m_open = false;
    // An interrupted write may have ended the transaction already: then
    // this finds none, which is as good.
    m_db.rollback();
    m_manager->noteRequestWrites(false);
}
