#pragma once

#include <QString>

class Germ;

// Stored values rebuilt from other records: the text of a field composed from
// the rows that link to its record (code 34) and the sums of child records
// (code 26). Single requests: each sends its own reply, errors under -116.
class Recalculations
{
public:
    // Requests joined "|||", each "rowObject||;linkField||;targetObject||;
    // targetField||;targetRecord||;rowTemplate||;valueList||;closing".
    static void RecalcField(Germ &g);
    // Sum orders joined "|||" (kind 1: direct children, kind 2: through an
    // intermediate table).
    static void RecalcSums(Germ &g);

    // The text of the rows: copies of the template joined, then the closing
    // "[Del(n)]suffix" removes n characters and appends the suffix.
    static QString closeText(QString text, const QString &closing);
};
