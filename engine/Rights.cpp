/*
 * Works out which forms and objects a login may use and answers the engine's questions about it.
 * reachOf collects the objects named by the allowed forms and follows object links from them until
 * nothing new turns up. The may... methods ask the manager for the requester's reach through
 * reachOfRequester and look the id up in it. A requester marked free passes the checks on objects,
 * forms, passwords and record files; one without a recorded reach is refused there.
 */
#include "Rights.h"

#include "Germ.h"
#include "SqlNames.h"
#include "omField.h"
#include "omForm.h"
#include "omFormBal.h"
#include "omFormBalObj.h"
#include "omFormChild.h"
#include "omFormLink.h"
#include "omFormLinkCompositeField.h"
#include "omFormLinkNumberField.h"
#include "omFormRes.h"
#include "omFormResResField.h"
#include "omFormResResFieldCalc.h"
#include "omFormSMS.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QDir>

namespace {

// The objects a form names itself, before links are followed.
QList<int> formObjects(const omForm *form)
{
    // The list may repeat ids or hold ids of no object; reachOf drops both. A form of none of the
    // kinds below gives only its own object.
    QList<int> ids{form->oid};
    if (const auto *link = dynamic_cast<const omFormLink *>(form)) {
        for (const omFormChild *child : link->children)
            ids << child->c_oid << child->d_oid << child->df_oid;
        // Number and Composite settings name the child object they read.
        for (const omFormLinkField *setting : link->fields) {
            if (const auto *number = qobject_cast<const omFormLinkNumberField *>(setting))
                ids << number->c_oid;
            else if (const auto *composite = qobject_cast<const omFormLinkCompositeField *>(setting))
                ids << composite->c_oid;
        }
    } else if (const auto *res = dynamic_cast<const omFormRes *>(form)) {
        for (const omFormResResField *column : res->resFields) {
            for (const omFormResResFieldCalc *calc : column->calcs)
                ids << calc->oid;
        }
    } else if (const auto *bal = dynamic_cast<const omFormBal *>(form)) {
        for (const omFormBalObj *binding : bal->balObjs) {
            ids << binding->oid;
            // The map's values are taken as object ids; its keys play no part here.
            for (auto it = binding->ofid_ex.cbegin(); it != binding->ofid_ex.cend(); ++it)
                ids << it.value();
        }
    } else if (const auto *sms = dynamic_cast<const omFormSMS *>(form)) {
        ids << sms->roid;
    }
    return ids;
}

// `free` is set on every path and must be tested before the pointer, which is also null for a free
// requester in a project without a users object. No manager or no recorded reach leaves `free`
// false, so callers refuse.
const DBManager::ClientReach *reachOfRequester(const Germ &g, bool *free)
{
    const DBManager *m = g.manager();
    *free = m && m->usersOid() == -1;
    if (!m || *free)
        return nullptr;
    const DBManager::ClientReach *reach = m->clientReach(g.clientId, g.isInet);
    *free = reach && reach->all;
    return reach;
}

} // namespace

// Walks the links with a list of pending ids. With a form over object 3, a link from 3 to 5 and
// one from 5 back to 3, the second visit to 3 is skipped and the reach is 3 and 5.
DBManager::ClientReach Rights::reachOf(const DBManager *manager, const QStringList &allowedForms)
{
    DBManager::ClientReach reach;
    if (!manager || manager->usersOid() == -1)
        return reach;
    reach.all = false;
    const int users = manager->usersOid();
    bool usersForm = false;
    QList<int> pending;
    for (const QString &text : allowedForms) {
        int id = 0;
        // A text that is no number, or names no form, grants nothing and does not stop the others.
        const omForm *form = SqlNames::readInt(text, &id) ? manager->formById(id) : nullptr;
        if (!form)
            continue;
        reach.forms.insert(id);
        pending << formObjects(form);
        // A form over the users object opens its passwords and its writes.
        usersForm = usersForm || form->oid == users;
    }
    // Must be settled from all the forms before the walk, since the walk decides by it whether to
    // follow the users object's links.
    reach.usersForm = usersForm;
    while (!pending.isEmpty()) {
        const int id = pending.takeLast();
        // This test ends the walk when links form a circle.
        if (reach.objects.contains(id))
            continue;
        const omObject *object = manager->objectById(id);
        if (!object)
            continue;
        reach.objects.insert(id);
        // Without a form over the users object it is a leaf of the reach:
        // its records show through links, but its own links lead nowhere.
        if (id == users && !usersForm)
            continue;
        for (const omField *field : object->fields) {
            if (const auto *link = dynamic_cast<const omObjLinkField *>(field))
                pending << link->oid;
        }
    }
    return reach;
}

bool Rights::mayReachObject(const Germ &g, int objectId)
{
    bool free = false;
    const DBManager::ClientReach *reach = reachOfRequester(g, &free);
    return free || (reach && reach->objects.contains(objectId));
}

bool Rights::mayWriteObject(const Germ &g, int objectId)
{
    bool free = false;
    const DBManager::ClientReach *reach = reachOfRequester(g, &free);
    if (free)
        return true;
    // The users object may be in the reach through a link alone, which allows reading but not
    // writing. The manager needs no null test here, as a non-null reach implies one.
    return reach && reach->objects.contains(objectId) && (objectId != g.manager()->usersOid() || reach->usersForm);
}

bool Rights::mayReadPassword(const Germ &g, bool ownObject)
{
    bool free = false;
    const DBManager::ClientReach *reach = reachOfRequester(g, &free);
    // Having the users object in the reach is not enough: the request must read its own table and
    // the login must hold a form over it.
    return free || (ownObject && reach && reach->usersForm);
}

bool Rights::mayOpenForm(const Germ &g, int formId)
{
    bool free = false;
    const DBManager::ClientReach *reach = reachOfRequester(g, &free);
    return free || (reach && reach->forms.contains(formId));
}

bool Rights::mayReachRecordFile(const Germ &g, const QString &nameBelowFiles)
{
    bool free = false;
    reachOfRequester(g, &free);
    if (free)
        return true;
    const QStringList parts = QDir::fromNativeSeparators(nameBelowFiles).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int objectId = 0;
    // At least three parts are needed: "7/12/a.pdf" is judged by object 7, while "7/a.pdf" is
    // refused. Going through mayWriteObject keeps files of the users object to logins with a form
    // over it.
    return parts.size() >= 3 && SqlNames::readInt(parts.first(), &objectId) && mayWriteObject(g, objectId);
}

// One form or object of this name that the login may not use refuses the folder. A name that none
// of them bears is allowed, an empty one is not.
bool Rights::mayUseTemplateFolder(const Germ &g, const QString &folderName)
{
    const DBManager *m = g.manager();
    if (!m || folderName.isEmpty())
        return false;
    // Folder names compare as a Windows file system compares them.
    for (const omForm *form : m->forms()) {
        if (form->fullName().compare(folderName, Qt::CaseInsensitive) == 0 && !mayOpenForm(g, form->id))
            return false;
    }
    for (const omObject *object : m->objects()) {
        if (object->fullName().compare(folderName, Qt::CaseInsensitive) == 0 && !mayWriteObject(g, object->id))
            return false;
    }
    return true;
}
