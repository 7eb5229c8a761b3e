#pragma once

#include "SqlNames.h"
#include "SqlText.h"

#include <QString>

class omObject;

// Filter and sort texts of lists, tables and reports turned into
// SQL over the object's table. Every id of such a text is checked
// against the structure (fields of the object, linked objects and their
// fields); an id outside it makes the result invalid (SqlText::valid false,
// answer "Wrong request format"). Client values are bound, never pasted.
//
//   int locateFlag = -1, locateId = -1;
//   SqlText cond = g.BuildWhereClause(filter, alias, locateFlag, locateId);
//   SqlText tail = g.BuildOrderByClause(alias, sort, ClauseBuilder::withWhere(cond));
//   SqlText sql(QStringLiteral("SELECT %1.f0 FROM %1").arg(alias));
//   sql.append(tail);                      // joins, " WHERE ...", " ORDER BY ..."
//   if (!sql.valid) { g.sendError(Str::errWrongRequestFormat()); ... }
//   QSqlQuery q(g.db()); sql.exec(q);
//
// With joins in the tail (linked sort keys) select columns as alias.column.
class ClauseBuilder
{
public:
    // `lookup` finds the objects reached through links; `head`, when given,
    // is the listed object itself as the request sees it.
    explicit ClauseBuilder(SqlNames::ObjectLookup lookup, const omObject *head = nullptr);

    // The conditions of the filter joined by " AND ", without the word
    // WHERE; empty for no condition. A kind-100 item sets locateFlag to 0
    // and locateId to its record id (the caller sets both to -1 first).
    SqlText where(int objectId, const QString &filter, const QString &alias, int &locateFlag, int &locateId) const;
    // The condition of one filter item: kind (field type, 26 for a chain),
    // the field's column, the value (as the client sent it) and the alias.
    SqlText condition(int kind, const omObject *object, int fieldId, const QString &value,
                      const QString &alias) const;
    // The joins of linked sort keys, then `where` unchanged (as the caller
    // built it, with its " WHERE "), then the ORDER BY clause; `where`
    // alone for an empty or unusable sort text.
    SqlText orderBy(int objectId, const QString &alias, const QString &sort, const SqlText &where) const;

    // " WHERE " and the conditions, or nothing for none.
    static SqlText withWhere(const SqlText &conditions);

private:
    SqlText chain(const omObject *object, const QString &value, const QString &alias) const;
    const omObject *listed(int objectId) const;
    // The object that field `linkField` of `object` links to, when it is
    // `linkedId`: a step names its link's own target or nothing.
    const omObject *linkTarget(const omObject *object, int linkField, int linkedId) const;

    SqlNames::ObjectLookup m_lookup;
    const omObject *m_head = nullptr;
};
