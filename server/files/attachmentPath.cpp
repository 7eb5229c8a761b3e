#include "attachmentPath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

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
    return path.size() > folder.size() && path.startsWith(folder)
           && path.at(folder.size()) == QLatin1Char('/');
}

bool isInside(const QString &base, const QString &path)
{
    const QString cleanBase = QDir::cleanPath(QDir(base).absolutePath());
    const QString cleanPath = QDir::cleanPath(QDir(base).absoluteFilePath(path));
    if (!startsWithFolder(cleanPath, cleanBase))
        return false;
    const QString realBase = QFileInfo(cleanBase).canonicalFilePath();
    // Every part of the path below base that exists, the path itself
    // included, must resolve inside base: a symlinked folder on the way
    // would otherwise carry writes out of it. A link that leads nowhere is
    // refused too, since creating the path would follow it.
    const QStringList parts = cleanPath.mid(cleanBase.size() + 1).split(QLatin1Char('/'));
    QString partial = cleanBase;
    for (const QString &part : parts) {
        partial += QLatin1Char('/') + part;
        const QFileInfo info(partial);
        if (!info.exists() && !info.isSymLink())
            break;   // nothing below a missing folder can exist
        if (realBase.isEmpty())
            return false;
        const QString real = info.canonicalFilePath();
        if (real.isEmpty() || !startsWithFolder(real, realBase))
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
