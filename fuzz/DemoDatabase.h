#pragma once

#include "ProjectStructure.h"
#include "SqlNames.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QString>

// The demo project for the engine targets: its structure as kivo-demo writes
// it (corpus/structure/demo.kst) and an in-memory database of its tables
// (demo-schema.sql: ".schema" of a kivo-demo project database).
class DemoDatabase
{
public:
    static DemoDatabase &instance();
    ~DemoDatabase();

    SqlNames::ObjectLookup lookup() const;
    const omObject *object(int id) const { return m_structure.objectById(id); }

    // Stops the run unless the text holds only keywords, table and column
    // names, plain numbers, operators and one "?" per bound value: client
    // text may reach a statement only as a bound value.
    static void checkText(const SqlText &text);
    // The select of a list over the object with the tail (joins, WHERE,
    // ORDER BY), prepared and run with its values; stops the run when SQLite
    // refuses the text itself (a name the structure has but the database
    // lacks is the database's answer, not the builder's fault).
    void run(int objectId, const SqlText &tail);
    // A list over the object with the filter and the sort, as the list
    // requests build it: its clauses are checked and run; a locate item may
    // only ask for its record (flag 0).
    void list(int objectId, const QString &filter, const QString &sort);

private:
    DemoDatabase();

    ProjectStructure m_structure;
    QSqlDatabase m_db;
};
