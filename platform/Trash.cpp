#include "Trash.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Qt falls back to the home trash only with mkdir() under the data folder;
// when that folder is missing it trashes into the current directory. Making
// the home trash beforehand keeps it where it belongs.
void ensureHomeTrash()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return;
    const QString trash = data + QStringLiteral("/Trash");
    if (!QFileInfo::exists(trash) && QDir().mkdir(trash))
        QFile::setPermissions(trash, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
#endif
}

} // namespace

bool Trash::moveToTrash(const QString &path, QString *whereInTrash, QString *error)
{
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        if (error)
            *error = QCoreApplication::translate("Trash", "%1 does not exist").arg(path);
        return false;
    }
    ensureHomeTrash();
    QFile file(info.absoluteFilePath());
    if (!file.moveToTrash()) {
        if (error) {
            *error = QCoreApplication::translate("Trash", "Could not move %1 to the trash: %2")
                         .arg(info.absoluteFilePath(), file.errorString());
        }
        return false;
    }
    // QFile points at the trashed copy now. Anything but an absolute place is
    // Qt losing its way: put it back and fail rather than leave it there.
    const QString trashed = file.fileName();
    if (!QDir::isAbsolutePath(trashed)) {
        QFile::rename(trashed, info.absoluteFilePath());
        if (error)
            *error = QCoreApplication::translate("Trash", "No trash folder for %1").arg(info.absoluteFilePath());
        return false;
    }
    if (whereInTrash)
        *whereInTrash = trashed;
    return true;
}
