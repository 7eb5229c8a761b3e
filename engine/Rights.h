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
// A link from a reachable object reaches the users object's records and
// their ordinary fields (an "Owner" column shows the login). Without a
// form over the users object it is a leaf of the reach: its own links are
// not followed, so a "Desk" link in it leads nowhere. The password
// field is shown only to a login with a form over the users object, on
// requests over the users object itself; the engine's lookups hand every
// other road a users object without it. Writes to the users object, its
// records' files and locks need a form over it. The rights table is no
// object's table: nothing reaches it. A project without a users object
// keeps everyone free.
class Rights
{
public:
    static DBManager::ClientReach reachOf(const DBManager *manager, const QStringList &allowedForms);

    static bool mayReachObject(const Germ &g, int objectId);
    static bool mayOpenForm(const Germ &g, int formId);
    // Writes, record files and locks: the reach, and for the users object a
    // form over it.
    static bool mayWriteObject(const Germ &g, int objectId);
    // Whether the users object's password field shows on this road:
    // `ownObject` when the request reads the users object's own table.
    static bool mayReadPassword(const Germ &g, bool ownObject);
    // A file named below the project's "_files" ("object/record/name"):
    // its object's files are the login's (mayWriteObject). In a restricted
    // project a name outside every object's folder is no one's.
    static bool mayReachRecordFile(const Germ &g, const QString &nameBelowFiles);
    // A template folder is shared by every form and object of its name:
    // the login must open each such form and reach each such object's files.
    static bool mayUseTemplateFolder(const Germ &g, const QString &folderName);
};
