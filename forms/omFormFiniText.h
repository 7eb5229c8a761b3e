#pragma once

#include <QString>

class omFormSink;
class omFormSource;

// The number "f" of a setting and the text "fini" that belongs with the field
// it names: the text is read and written only while f is set.
class omFormFiniText
{
public:
    QString fini;

protected:
    // Takes "f" when present, and "fini" while f is set.
    void readFiniText(const omFormSource &s, int &f);
    // "f" and a non-empty "fini", or nothing while f is 0.
    void writeFiniText(omFormSink &s, int f) const;
};
