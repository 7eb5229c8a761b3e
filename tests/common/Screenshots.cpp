/*
 * Resolves the folder against the current directory at each call.
 */
#include "Screenshots.h"

#include <QDir>

QString screenshotDir()
{
    const QString dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}
