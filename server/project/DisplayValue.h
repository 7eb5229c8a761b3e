#pragma once

#include <QString>

class DBManager;
class omField;
class omObject;

// The text a user sees for a stored value of a field: numbers in the
// system's fixed-point form with the field's decimals, Julian days as dates,
// "HHmm" as "HH:mm", tag lists of Combi fields as a list; links show the
// value as the linked object's main field would.
class DisplayValue
{
public:
    static QString text(const DBManager *manager, const QString &value, const omObject *object,
                        const omField *field, bool zeroAsEmpty, bool noGroupSeparator);

private:
    static QString text(const DBManager *manager, const QString &value, const omObject *object,
                        const omField *field, bool zeroAsEmpty, bool noGroupSeparator, int depth);
    static QString number(const QString &value, int decimals, bool zeroAsEmpty, bool noGroupSeparator);
    static QString date(const QString &value);
};
