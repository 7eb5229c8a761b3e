#pragma once

#include <QString>

// The recycle bin: files and folders go to the user's trash (the
// freedesktop.org trash off Windows), never deleted for good. When the trash
// cannot take them they stay where they are and the call fails.
class Trash
{
public:
    // Moves the file or folder (with everything in it) to the trash. On
    // success *whereInTrash (when given) is its place there; on failure
    // *error says why.
    static bool moveToTrash(const QString &path, QString *whereInTrash = nullptr, QString *error = nullptr);
};
