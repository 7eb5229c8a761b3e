#pragma once

#include <QString>

class Germ;

// Edits and deletes of records (batch codes 10, 11 and 24): the update or
// delete runs in a transaction over the relay's statement templates, then the
// change is announced to the object's subscribers, logged, and the record's
// attachment folder goes to the recycle bin.
class RecordChanges
{
public:
    // Code 10: F[1] table, F[2] "fid||,value" items joined "||:", F[3] link
    // updates "table:field:target:flag" joined ";", F[4] record key, F[5]
    // record id. Reply: the record id, or empty after an error packet.
    static QString EditRecord(Germ &g);
    // Code 11: F[1] table, F[2] ids joined ", ", F[3] link clean-ups
    // "table:field:source" joined ";", F[4] record key, F[5] dependent deletes
    // "a||,b||,c" joined "||:". Reply: empty, or "-106" when nothing changed.
    static QString DelRecords(Germ &g);
    // Code 24: F[1] table, F[2] record id, F[3] record key. Reply: the object
    // id, or "-106".
    static QString DelRecord(Germ &g);

    // Moves "_files/<object>/<record>" of the project to the recycle bin when
    // it exists; failures are ignored.
    static void removeRecordFolder(const Germ &g, qint64 recordId);
};
