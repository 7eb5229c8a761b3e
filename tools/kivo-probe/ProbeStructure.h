#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>

// The structure file the structure commands read: its JSON text, plain or
// compressed as a whole (zlib with a 4-byte big-endian size prefix).
class ProbeStructure
{
public:
    // Fills `structure`, or says on `err` why not and returns false.
    static bool read(const QString &path, QJsonObject &structure, QTextStream &err);
};
