#pragma once

#include "DBManager.h"

#include <QStringList>

class Germ;

// The rights of the request engine, kept in this one place.
//
// At login the manager asks reachOf (installed by RequestEngine::install)
// which objects the login's allowed forms reach: each form's object, the
// objects of its link fields followed link by link, its child links, the
// objects its result columns sum, its balance and reminder objects. The
// engine's lookups (Germ::object, Germ::objectOfTable, Germ::lookup,
// Germ::form) see only what the requester may reach, so that a request
// naming anything else is refused by its handler as a name outside the
// structure would be, and a report of a form the login may not open finds
// no form.
//
// The users object (and with it the rights table, which no object's table
// name reaches) is reached only through a form over the users object, never
// through a link. A project without a users object keeps everyone free.
class Rights
{
public:
    static DBManager::ClientReach reachOf(const DBManager *manager, const QStringList &allowedForms);

    static bool mayReachObject(const Germ &g, int objectId);
    static bool mayOpenForm(const Germ &g, int formId);
};
