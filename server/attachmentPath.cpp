/*
 * Decides whether a name or a path stays below a base folder. isPlainName() accepts one name
 * without separators; resolveBelow() turns a relative name into a path and asks isInside(), which
 * compares the cleaned texts first and then, for what exists on disk, the paths with links
 * resolved.
 */
#include "attachmentPath.h"

#include <QDir>
#include <QFileInfo>

namespace attachmentPath {

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.isNull())
            return false;
    }
    return true;
}

static bool startsWithFolder(const QString &path, const QString &folder)
{
    // The separator must follow the folder: "/data/files2" starts with "/data/files" but is not
    // below it. The folder itself does not count as below either.
    return path.size() > folder.size() && path.startsWith(folder)
           && path.at(folder.size()) == QLatin1Char('/');
}

bool isInside(const QString &base, const QString &path)
{
    const QString cleanBase = QDir::cleanPath(QDir(base).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    if (!startsWithFolder(cleanPath, cleanBase))
        return false;
    const QFileInfo info(cleanPath);
    // exists() follows links and is false for a dangling one; isSymLink() still catches it, and
    // its empty canonical path refuses it.
    if (info.exists() || info.isSymLink()) {
        const QString realBase = QFileInfo(cleanBase).canonicalFilePath();
        const QString realPath = info.canonicalFilePath();
        if (realBase.isEmpty() || realPath.isEmpty() || !startsWithFolder(realPath, realBase))
            return false;
    }
    return true;
}

QString resolveBelow(const QString &base, const QString &relativeName)
{
    QString name = relativeName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QChar(0)) || QDir::isAbsolutePath(name)
        || name.contains(QLatin1Char(':')))
        return QString();
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
    return isInside(base, path) ? path : QString();
}

} // namespace attachmentPath
