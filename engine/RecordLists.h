#pragma once

#include <QString>

class Germ;

// The list requests of codes 4, 5 and 41 around one record: the child lists
// of a parent record (mode "C") and the values of the batch's current record
// (mode "D"). Neither is timed.
class RecordLists
{
public:
    static QString LoadChildLists(Germ &g);
    static QString CurrentRecordValues(Germ &g);
};
