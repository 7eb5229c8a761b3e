/*
 * Walks the fields of an object and, through its links, those of the objects they lead to, and
 * numbers the fields it can read in one flat list. Four hashes share that index, so an entry is
 * added to all of them together. The visited names form the stack of the current path, which stops
 * cycles and measures depth. Results pile up over calls until they are cleared.
 */
#include "ExportHelper.h"

#include "DBManager.h"
#include "Str.h"
#include "omField.h"
#include "omObjLinkField.h"
#include "omObject.h"

ExportHelper::ExportHelper(DBManager *owner)
    : owner(owner)
{
}

ExportHelper::~ExportHelper() = default;

void ExportHelper::collectFields(int objectId, const QString &objectName, omField *field, const QString &namePrefix,
                                 const QString &keyPrefix, int parentObjectId, int depthLimit,
                                 const QList<int> &excludedTypes)
{
    if (!field || !omField::hasStoredValue(field->t) || excludedTypes.contains(field->t))
        return;
    // Only a top call, with parent -1, adds its own object here; the name stays for the calls that
    // follow.
    if (parentObjectId == -1 && !visitedObjects.contains(objectName))
        visitedObjects.append(objectName);

    const QString namePath = namePrefix.isEmpty() ? field->fullName() : namePrefix + QLatin1Char('.') + field->fullName();
    const QString step = Str::fmtPair().arg(Str::sepValue(), QString::number(objectId), QString::number(field->id));
    const QString keyPath = keyPrefix.isEmpty() ? step : keyPrefix + Str::sepParts() + step;

    if (field->t != Enums::FT_ObjLink) {
        const int index = namePaths.size();
        namePaths.insert(index, namePath);
        fieldIds.insert(index, qMakePair(objectId, field->id));
        fields.insert(index, field);
        keyPaths.insert(index, keyPath);
        return;
    }

    const auto *link = static_cast<const omObjLinkField *>(field);
    const int linkedId = link->oid;
    omObject *linked = owner ? owner->objectById(linkedId) : nullptr;
    if (!linked)
        return;
    const QString linkedName = linked->fullName();
    // A link back to the direct parent is still opened, but its own link fields are skipped below,
    // which ends the recursion.
    const bool backLink = linkedId == parentObjectId;
    if (!backLink && visitedObjects.contains(linkedName))
        return; // a cycle
    // With a limit of 2 the root (size 1) may open a linked object; inside that one the size is 2
    // and further links stop. 0 sets no limit.
    if (depthLimit != 0 && visitedObjects.size() >= depthLimit)
        return;
    visitedObjects.append(linkedName);
    const QList<omField *> linkedFields = linked->fields;
    for (omField *next : linkedFields) {
        if (backLink && (next->t == Enums::FT_ObjLink || next->t == Enums::FT_FieldLink))
            continue;
        if (!omField::hasStoredValue(next->t))
            continue;
        collectFields(linkedId, linkedName, next, namePath, keyPath, objectId, depthLimit, excludedTypes);
    }
    visitedObjects.removeLast();
}

void ExportHelper::clear()
{
    namePaths.clear();
    fields.clear();
    fieldIds.clear();
    keyPaths.clear();
    visitedObjects.clear();
}

int ExportHelper::indexOf(const QString &namePath) const
{
    for (int i = 0; i < namePaths.size(); ++i) {
        if (namePaths.value(i) == namePath)
            return i;
    }
    return -1;
}
