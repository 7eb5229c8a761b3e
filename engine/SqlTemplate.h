#pragma once

#include <QString>
#include <QStringList>

class DBManager;

// The seven statement templates that the relay hands the manager at docking
// ("S_SC" row count, "S_S1"/"S_S2" row selects, "S_I" insert, "S_U" update,
// "S_D1"/"S_D2" deletes). They are deciphered just before use and filled by
// position like QString::arg: %1 gets the first argument, every occurrence,
// and nothing filled in is read again. Only names (checked through SqlNames)
// and "?" markers go in; values are bound by the caller (SqlText).
//
//   S_I  %1 table, %2 columns joined ", ", %3 markers    -> INSERT ...
//   S_U  %1 table; append " f3=?, f4=? WHERE f0=?"        -> UPDATE ...
//   S_SC %1 table (with any condition appended)           -> SELECT COUNT(*) ...
//   S_S1 %1 table, %2 columns                             -> SELECT ...
//   S_S2 %1 object id, %2 field id                        -> SELECT f0, fN FROM tM
//   S_D1 %1 table, %2 column, %3 id list                  -> DELETE ...
//   S_D2 %1 table, %2 id list                             -> DELETE ... f0 IN (...)
//
//   const QString sql = SqlTemplate::fill(manager, QStringLiteral("S_I"), {table, cols, SqlTemplate::markers(n)});
//   if (sql.isEmpty()) ... the project has not docked yet: no template ...
class SqlTemplate
{
public:
    // The filled template; empty when the relay has not sent that key.
    static QString fill(const DBManager *manager, const QString &key, const QStringList &args);
    // "?, ?, ?" for n markers.
    static QString markers(int count);
};
