#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class DBManager;
class omField;

// The flat, numbered outline of the fields readable for a record of one
// object: its own fields and, through its object links, those of the linked
// objects, each with its dotted name path and its key path
// ("obj||+field" steps joined by "||.").
class ExportHelper : public QObject
{
    Q_OBJECT
public:
    explicit ExportHelper(DBManager *owner);
    ~ExportHelper() override;

    void collectFields(int objectId, const QString &objectName, omField *field, const QString &namePrefix,
                       const QString &keyPrefix, int parentObjectId, int depthLimit,
                       const QList<int> &excludedTypes);
    void clear();

    // First entry with that name path, or -1.
    int indexOf(const QString &namePath) const;
    int count() const { return namePaths.size(); }

    DBManager *owner;
    QHash<int, QString> namePaths;
    QHash<int, omField *> fields;
    QHash<int, QPair<int, int>> fieldIds;
    QHash<int, QString> keyPaths;
    QStringList visitedObjects;
};
