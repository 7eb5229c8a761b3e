#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class QSqlQuery;
class omField;
class omObject;

// Writes one demo project folder: project settings, the compressed
// structure, a database whose tables and columns follow the structure (typed
// so that numbers compare as numbers), users with logins and their rights,
// resource images and document templates.
class DemoProject
{
public:
    DemoProject(const QString &folder, const QString &name, const QJsonObject &structure);

    // Users object id of the project, -1 for none.
    void setUsersObject(int oid, const QString &name);
    void setRecords(int records) { m_records = records; }
    // Indexes a deployment with large lists wants: each link field (child
    // lists, link columns) and each object's first text field in dictionary
    // order (lists sorted by it).
    void setIndexes(bool indexes) { m_indexes = indexes; }

    bool write(QString *error);

private:
    bool writeSettings(QString *error);
    bool writeDatabase(QString *error);
    bool writeFiles(QString *error);
    bool writeIndexes(QSqlQuery &query, const omObject *object, const QList<const omField *> &stored,
                      QString *error);
    bool writeRights(QSqlQuery &query, QString *error);

    QString m_folder;
    QString m_name;
    QJsonObject m_structure;
    int m_usersOid = -1;
    QString m_usersName;
    int m_records = 1000;
    bool m_indexes = false;
};
