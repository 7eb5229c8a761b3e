/*
 * Looks up the volume only for an existing folder; -1 stays distinct from 0, a full volume.
 */
#include "FreeSpace.h"

#include <QFileInfo>
#include <QStorageInfo>

qint64 FreeSpace::bytesAvailable(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return -1;
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}
