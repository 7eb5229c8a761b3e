#pragma once

#include "ProjectStructure.h"

#include <QString>
#include <QTextStream>

// The structure commands read a structure file as a project manager loads
// it: the compressed structure file or, for by-hand checks, its JSON text,
// through the manager's own structure reader.
class ProbeStructure
{
public:
    // Fills `structure`, or says on `err` why the manager would not load it
    // and returns false.
    static bool read(const QString &path, ProjectStructure &structure, QTextStream &err);
};
