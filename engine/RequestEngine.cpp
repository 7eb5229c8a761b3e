#include "RequestEngine.h"

#include "DBManager.h"
#include "Germ.h"

void RequestEngine::install(DBManager *manager)
{
    if (manager)
        manager->setRequestHandler(&Germ::processRequest);
}
