/*
 * Builds the project whose replies the list tests check, with cell values computed from the
 * record's number so that the expected rows can be worked out beforehand. write() passes the
 * structure and a filling function to ProjectFolder; tables t3, t5, t7 and t9 belong to the
 * objects of the same ids, with f0 as the record id. reference() then gives a connection for
 * independent queries.
 */
#include "ListsFixture.h"

#include "ProjectFolder.h"

#include <QSqlQuery>

QStringList ListsFixture::stems()
{
    return {QStringLiteral("анна"), QStringLiteral("Борис"), QStringLiteral("Елисеев"), QStringLiteral("Ёлкин"),
            QStringLiteral("Жуков"), QStringLiteral("Яна")};
}

QString ListsFixture::name(int record)
{
    // 7 leaves 1 when divided by 6, so the stems rotate with the record: 57 gives 399 % 6 = 3,
    // hence "Ёлкин 057". Three digits keep text order and number order the same within a stem.
    return stems().at((record * 7) % 6) + QLatin1Char(' ') + QStringLiteral("%1").arg(record, 3, 10, QLatin1Char('0'));
}

bool ListsFixture::write(const QString &appDir, int chunkSize, QString *error)
{
    using ProjectFolder::field;
    using ProjectFolder::object;
    const QJsonArray objects{
        object(3, QStringLiteral("People"),
               {field(1, 1, "Name"), field(2, 2, "Amount"), field(3, 10, "City", 5), field(4, 1, "Tags"),
                field(5, 3, "Since"), field(6, 8, "Group"), field(7, 8, "Flag")}),
        object(5, QStringLiteral("Cities"), {field(1, 1, "Title"), field(2, 10, "Region", 7)}),
        object(7, QStringLiteral("Regions"), {field(1, 1, "Name")}),
        object(9, QStringLiteral("Orders"), {field(1, 10, "Person", 3), field(2, 2, "Sum"), field(3, 1, "Note")})};
    // "seq" repeats the ids of the objects above, so the two change together.
    const QJsonObject structure{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "3,5,7,9"}, {"OL", objects}}}};
    return ProjectFolder::write(appDir, QStringLiteral("Lists"), structure, chunkSize, [](QSqlDatabase &db, QString *error) {
        using ProjectFolder::insertRows;
        QSqlQuery q(db);
        bool ok = ProjectFolder::exec(q, "CREATE TABLE t3 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 REAL, f3 INTEGER, "
                                         "f4 TEXT, f5 INTEGER, f6 INTEGER, f7 INTEGER)", error)
                  && ProjectFolder::exec(q, "CREATE TABLE t5 (f0 INTEGER PRIMARY KEY, f1 TEXT, f2 INTEGER)", error)
                  && ProjectFolder::exec(q, "CREATE TABLE t7 (f0 INTEGER PRIMARY KEY, f1 TEXT)", error)
                  && ProjectFolder::exec(q, "CREATE TABLE t9 (f0 INTEGER PRIMARY KEY, f1 INTEGER, f2 REAL, f3 TEXT)",
                                         error);
        QList<QVariantList> rows;
        static const char *const tags[] = {" ", "green,blue", "", "red, green"};
        for (int i = 1; i <= people; ++i) {
            // Two records break the link: 119 points to a city that does not exist and 120 to
            // none. A LEFT JOIN gives both an empty city.
            QVariant city = 1 + i % 10;
            if (i == 119)
                city = -1;
            if (i == 120)
                city = QVariant();
            // A quarter is exact in binary, so sums of amounts do not depend on the order of
            // adding. Record 57 has 2109 % 100 + 0.25 = 9.25.
            rows << QVariantList{i, name(i), double((i * 37) % 100) + 0.25, city,
                                 QString::fromLatin1(tags[i % 3 == 2 ? 0 : i % 3 == 0 ? 3 : 1]),
                                 2461000 + i, i % 4 == 0 ? 1 : 0, i >= 23 && i <= 62 ? 1 : 0};
        }
        // Once a step has failed, "ok &&" skips the inserts after it and the function returns
        // false.
        ok = ok && insertRows(db, "INSERT INTO t3 VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows, error);
        rows.clear();
        for (int c = 1; c <= 10; ++c)
            rows << QVariantList{c, QStringLiteral("Город %1").arg(c), c == 10 ? QVariant() : QVariant(1 + c % 3)};
        ok = ok && insertRows(db, "INSERT INTO t5 VALUES (?, ?, ?)", rows, error);
        rows = {{1, QStringLiteral("Север")}, {2, QStringLiteral("Юг")}, {3, QStringLiteral("Восток")}};
        ok = ok && insertRows(db, "INSERT INTO t7 VALUES (?, ?)", rows, error);
        rows.clear();
        // Persons 1 to 50 get four orders each: person 12 has 11, 61, 111 and 161.
        for (int j = 1; j <= 200; ++j)
            rows << QVariantList{j, 1 + j % 50, j * 1.5, QStringLiteral("note %1").arg(j)};
        return ok && insertRows(db, "INSERT INTO t9 VALUES (?, ?, ?, ?)", rows, error);
    }, error);
}

QSqlDatabase ListsFixture::reference(const QString &appDir)
{
    return ProjectFolder::reference(appDir);
}
