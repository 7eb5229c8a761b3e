#pragma once

#include <QString>

// Free space where a folder lives, as the current user may use it.
class FreeSpace
{
public:
    // Bytes available to the user on the volume of the folder itself, or -1
    // when the folder's volume cannot be read (a missing folder included).
    static qint64 bytesAvailable(const QString &folder);
};
