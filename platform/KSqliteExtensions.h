#pragma once

#include <QLocale>
#include <QString>

struct sqlite3;

// The collations and SQL functions that every connection of ours carries.
// SQLite's own NOCASE, upper() and lower() fold ASCII only, so filters and
// sorts on Cyrillic text would go wrong without these.
//   collation LOCALE  dictionary order of the given locale (QCollator); texts
//                     the collator calls equal are ordered by their bytes, so
//                     that LOCALE equality stays plain equality
//   collation NOCASE  Unicode case-insensitive comparison (case folding)
//   upper(x), lower(x) Unicode case mapping; NULL stays NULL
//   like(p, x), like(p, x, e)  x LIKE p [ESCAPE e] with Unicode case folding;
//                     "%", "_" and the escape as SQLite reads them
class KSqliteExtensions
{
public:
    // Registers everything on the connection. On failure returns false and
    // puts SQLite's message into *error.
    static bool install(sqlite3 *db, const QLocale &locale, QString *error);

    // The NOCASE comparison over UTF-8 bytes (-1, 0, 1).
    static int compareNoCase(const char *a, int lenA, const char *b, int lenB);
};
