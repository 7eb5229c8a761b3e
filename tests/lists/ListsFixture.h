#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// An application folder with the project "Lists" and a copy of its database
// for independent queries:
//   object 3 People   f1 Name (Cyrillic), f2 Amount (real), f3 City -> 5,
//                     f4 Tags (comma words), f5 Since (day number),
//                     f6 Group (1 on every 4th record: 30 of 120),
//                     f7 Flag (1 on records 23 to 62: 40 of 120)
//   object 5 Cities   f1 Title, f2 Region -> 7
//   object 7 Regions  f1 Name
//   object 9 Orders   f1 Person -> 3, f2 Sum, f3 Note
struct ListsFixture {
    static const int people = 120;
    // The names' stems in Russian dictionary order; record i is named
    // stem((i * 7) % 6) + " " + i with three digits.
    static QStringList stems();
    static QString name(int record);

    // Writes the folder; "ups" is the manager's chunk size when not 0.
    static bool write(const QString &appDir, int chunkSize, QString *error);
    // The copy, through our driver (it has the "LOCALE" collation).
    static QSqlDatabase reference(const QString &appDir);
};
