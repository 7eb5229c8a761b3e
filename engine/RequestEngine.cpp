/*
 * Connects a manager to Germ's request handling and Rights' reach builder, ignoring null.
 */
#include "RequestEngine.h"

#include "DBManager.h"
#include "Germ.h"
#include "Rights.h"

void RequestEngine::install(DBManager *manager)
{
    if (!manager)
        return;
    manager->setRequestHandler(&Germ::processRequest);
    manager->setReachBuilder(&Rights::reachOf);
}
