/*
 * Works out from the project structure which object holds the users, which of its fields serve as
 * login and password, and which fields describe a user. set() does the whole derivation and fills
 * captions and paths in step, so that an index means the same field in both. fieldCaption() and
 * fieldPath() supply each entry and follow a link field one step, to the object it points at.
 */
#include "UsersObject.h"

#include "ProjectStructure.h"
#include "Str.h"
#include "omField.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "omStringField.h"

#include <algorithm>

namespace {

constexpr int plainText = 1;
constexpr int password = 6;

// The type is tested before the cast, since only string fields have a sub kind; the 0 for the
// others matches neither constant.
int subKind(const omField *field)
{
    return field->t == Enums::FT_String ? static_cast<const omStringField *>(field)->sub : 0;
}

} // namespace

void UsersObject::set(int usersOid, const ProjectStructure &structure)
{
    // Everything is reset first, so a second call keeps nothing of the earlier structure; an
    // unknown object puts oid back to -1 as well.
    loginFid = -1;
    passwordFid = -1;
    oid = usersOid;
    captions.clear();
    paths.clear();

    const omObject *object = structure.objectById(usersOid);
    if (!object) {
        oid = -1;
        return;
    }
    if (object->fields.isEmpty())
        return;
    const omField *first = object->fields.first();
    // The login has to be the first field and plain text. Otherwise oid stays set while both field
    // ids are -1 and the lists stay empty.
    if (first->t != Enums::FT_String || subKind(first) != plainText)
        return;
    loginFid = first->id;
    for (const omField *field : object->fields) {
        if (field->t == Enums::FT_String && subKind(field) == password) {
            passwordFid = field->id;
            break;
        }
    }
    captions << QStringLiteral("~f0");
    paths << Str::fmtPair().arg(Str::sepParts(), QString::number(oid), QStringLiteral("0"));
    for (const omField *field : object->fields) {
        switch (field->t) {
        case Enums::FT_String:
            if (subKind(field) != plainText)
                continue;
            break;
        case Enums::FT_Composite:
        case Enums::FT_Radio:
        case Enums::FT_ObjLink:
            break;
        default:
            continue;
        }
        captions << fieldCaption(field, structure);
        // The path can be empty, as for a link whose object is not found; it is appended all the
        // same to keep the two lists aligned.
        paths << fieldPath(object, field, structure);
    }
}

QString UsersObject::fieldCaption(const omField *field, const ProjectStructure &structure)
{
    QString caption = field->fullName();
    if (field->t != Enums::FT_ObjLink)
        return caption;
    const omObject *linked = structure.objectById(static_cast<const omObjLinkField *>(field)->oid);
    if (!linked || linked->id == 0)
        return caption;
    if (const omField *shown = omObject::firstField(linked))
        caption += QLatin1Char('.') + shown->fullName();
    return caption;
}

QString UsersObject::fieldPath(const omObject *object, const omField *field, const ProjectStructure &structure)
{
    QString table = QString::number(object->id);
    if (object->t == 2) {
        // A link table is named after the two objects it links, smaller id first.
        const QList<omField *> inLinks = omObject::inLinkFields(object);
        if (inLinks.size() != 2)
            return QString();
        int a = static_cast<const omObjLinkField *>(inLinks.at(0))->oid;
        int b = static_cast<const omObjLinkField *>(inLinks.at(1))->oid;
        // Links to objects 7 and 3 give the table "3_7", whichever link comes first.
        if (a > b)
            std::swap(a, b);
        table = QStringLiteral("%1_%2").arg(a).arg(b);
    }
    const QString shortPath = Str::fmtPair().arg(Str::sepParts(), table, QString::number(field->id));
    if (field->t != Enums::FT_ObjLink)
        return shortPath;
    const omObject *linked = structure.objectById(static_cast<const omObjLinkField *>(field)->oid);
    if (!linked)
        return QString();
    // A link to object 0 keeps the short path, just as fieldCaption() adds no second name for it.
    if (linked->id == 0)
        return shortPath;
    const int mainFid = omObject::mainFieldId(linked);
    if (mainFid == -1)
        return QString();
    return Str::fmtPair().arg(Str::sepPair(), shortPath,
                              Str::fmtPair().arg(Str::sepParts(), QString::number(linked->id),
                                                 QString::number(mainFid)));
}
