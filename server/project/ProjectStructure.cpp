/*
 * Turns a project's structure text into the objects and forms it describes. read drops the
 * previous content, then takes the text through its checks in order (JSON, version, object order)
 * and stops at the first that fails. The lookups return pointers into the lists owned here, so a
 * pointer must not be kept across the next read or clear, which delete what it points to.
 */
#include "ProjectStructure.h"

#include "omForm.h"
#include "omObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

ProjectStructure::~ProjectStructure()
{
    clear();
}

void ProjectStructure::clear()
{
    // Objects and forms delete the fields and parts they read.
    qDeleteAll(objects);
    // The lists must be emptied once their elements are deleted, or the clear run by the
    // destructor would delete the same pointers again.
    objects.clear();
    qDeleteAll(forms);
    forms.clear();
    objectOrder.clear();
}

bool ProjectStructure::versionAccepted(const QJsonValue &version)
{
    return version.isNull() || (version.isString() && version.toString() == QLatin1String("6.1"));
}

QString ProjectStructure::statusText(Status status)
{
    switch (status) {
    case Ok: return QStringLiteral("structure loaded");
    case NoText: return QStringLiteral("structure file missing, unreadable or empty");
    case NotJson: return QStringLiteral("structure is not JSON");
    case VersionRejected: return QStringLiteral("structure version not accepted");
    case SequenceNull: return QStringLiteral("object order is null");
    case NoObjects: return QStringLiteral("structure has no objects");
    }
    return QString();
}

ProjectStructure::Status ProjectStructure::read(const QString &structureText)
{
    clear();
    text = structureText;
    if (text.isEmpty())
        return NoText;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return NotJson;
    const QJsonObject root = doc.object();
    // A missing key reads as undefined, which is rejected like any other version.
    if (!versionAccepted(root.value(QLatin1String("ver"))))
        return VersionRejected;
    const QJsonObject oo = root.value(QLatin1String("OO")).toObject();
    const QJsonValue seq = oo.value(QLatin1String("seq"));
    // Only an explicit null is refused: a missing seq reads as undefined, passes and leaves the
    // order empty.
    if (seq.isNull())
        return SequenceNull;
    // Empty parts are dropped, so "3,,7" gives the two entries 3 and 7.
    objectOrder = seq.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);

    const QJsonArray ol = oo.value(QLatin1String("OL")).toArray();
    for (const QJsonValue &entry : ol) {
        auto *object = new omObject(-1, QString(), -1);
        object->fromJson(entry.toObject());
        objects.append(object);
    }
    // The forms' own list reader, the one kivo-probe shows.
    forms = omForm::readFormList(root.value(QLatin1String("VF")).toArray());
    return objects.isEmpty() ? NoObjects : Ok;
}

omObject *ProjectStructure::objectById(int id) const
{
    // Should two objects share an id, the first in the list is returned.
    for (omObject *object : objects) {
        if (object->id == id)
            return object;
    }
    return nullptr;
}

omForm *ProjectStructure::formById(int id) const
{
    for (omForm *form : forms) {
        if (form->id == id)
            return form;
    }
    return nullptr;
}
