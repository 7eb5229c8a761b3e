#pragma once

#include <QString>

class Germ;

// The field sub-requests of codes 6 and 25: small values that an open record
// form asks for (stored values of a record, next numbers, values reached
// through links, pick lists, taken values). Every reply is the messages, "||m;"
// and the data; a database failure goes out at once as a code-6 packet and
// the reply is empty. They only read the database.
class FieldRequests
{
public:
    // The batch route of codes 6 and 25 (sub-type in F[2], table name in F[1],
    // the sub-request's text in F[3]).
    static QString FieldRequest(Germ &germ);
    // The handler of the sub-type (1 to 15 but 10 and 11); any other number is
    // refused with "Wrong request format" under code 6.
    static QString dispatch(Germ &germ, int subType, const QString &tableName, const QString &text);

    static QString recordFieldValues(Germ &germ, int subType, const QString &tableName, const QString &text);
    static QString nextNumber(Germ &germ, const QString &tableName, const QString &text);
    static QString fieldValuesById(Germ &germ, const QString &text);
    static QString fieldValueByKey(Germ &germ, const QString &text);
    static QString distinctFieldValues(Germ &germ, const QString &text);
    static QString findTakenValue(Germ &germ, const QString &text);
    static QString linkedFieldValues(Germ &germ, int subType, const QString &text);
    static QString linkChainValue(Germ &germ, int subType, const QString &text);
    static QString checkUniqueValues(Germ &germ, const QString &tableName, const QString &text);
};
