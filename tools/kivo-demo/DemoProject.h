#pragma once

#include <QJsonObject>
#include <QString>

// Writes one demo project folder: project settings, the compressed
// structure, a database whose tables and columns follow the structure (typed
// so that numbers compare as numbers), users with logins, resource images and
// document templates.
class DemoProject
{
public:
    DemoProject(const QString &folder, const QString &name, const QJsonObject &structure);

    // Users object id of the project, -1 for none.
    void setUsersObject(int oid, const QString &name);
    void setRecords(int records) { m_records = records; }

    bool write(QString *error);

private:
    bool writeSettings(QString *error);
    bool writeDatabase(QString *error);
    bool writeFiles(QString *error);

    QString m_folder;
    QString m_name;
    QJsonObject m_structure;
    int m_usersOid = -1;
    QString m_usersName;
    int m_records = 1000;
};
