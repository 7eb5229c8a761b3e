#pragma once

#include <QString>
#include <QStringList>

class ProjectStructure;
class omField;
class omObject;

// The project's users object: the object whose records are the users that
// may log in, its login and password fields, and the fields of a user's data
// sent with the login reply (captions and engine field paths).
class UsersObject
{
public:
    // Takes the users object id and works out the rest from the structure.
    void set(int usersOid, const ProjectStructure &structure);

    static QString fieldCaption(const omField *field, const ProjectStructure &structure);
    static QString fieldPath(const omObject *object, const omField *field, const ProjectStructure &structure);

    int oid = -1;
    int loginFid = -1;
    int passwordFid = -1;
    QStringList captions;
    QStringList paths;
};
