#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QJsonValue;
class omForm;
class omObject;

// The structure of a loaded project: the structure text as read, the display
// order of the objects, the objects and the forms (owned here). Reading is a
// pure function of the text, so it is tested without a project folder.
class ProjectStructure
{
public:
    enum Status { Ok, NoText, NotJson, VersionRejected, SequenceNull, NoObjects };

    ProjectStructure() = default;
    ~ProjectStructure();
    ProjectStructure(const ProjectStructure &) = delete;
    ProjectStructure &operator=(const ProjectStructure &) = delete;

    // Replaces everything by what the text holds. Objects and forms read
    // before a failure stay until the next read or clear.
    Status read(const QString &structureText);
    void clear();

    // "6.1" and JSON null are accepted; anything else, a missing key included, is not.
    static bool versionAccepted(const QJsonValue &version);
    static QString statusText(Status status);

    omObject *objectById(int id) const;
    omForm *formById(int id) const;

    QString text;
    QStringList objectOrder;
    QList<omObject *> objects;
    QList<omForm *> forms;
};
