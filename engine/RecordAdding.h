#pragma once

#include <QString>

class Germ;

// Adding records (code 9) and setting values of one record (code 40).
class RecordAdding
{
public:
    // F[1] the object's table, F[2] "fieldId||,value" items joined "||:",
    // F[3] link updates "obj:field:record:flag" joined ";", F[4] the record
    // key. Reply: the new id; the conflict list "fieldId||.number" joined
    // "||," when proposed numbers are taken; empty after an error.
    static QString AddRecord(Germ &g);
    // F[1] table, F[2] record id, F[3] items as for AddRecord. Reply "40",
    // or empty when nothing was written.
    static QString SetValues(Germ &g);
    // The proposed value when no row holds it, else the largest value plus
    // one (within the dependent field's value when dependentFieldId != -1;
    // "-1" takes in empty and null ones), in *next; false when the rows
    // cannot be read. The column names must come from SqlNames.
    static bool NextUniqueNumber(const Germ &g, const QString &table, const QString &column,
                                 const QString &proposed, const QString &dependentColumn,
                                 const QString &dependentValue, QString *next);
    // Integer text for whole numbers, else the shortest text that reads back
    // to the same value (never "1e+06").
    static QString numberText(double value);
};
