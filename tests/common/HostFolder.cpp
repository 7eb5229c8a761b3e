/*
 * Makes a demo folder whose settings turn the log on and choose TCP if asked, and reads back a log
 * and the psk value from such a folder.
 */
#include "HostFolder.h"

#include "ServingHarness.h"

#include <QDir>
#include <QFile>
#include <QSettings>

bool makeFolder(const QString &dir, bool tcp)
{
    QString error;
    if (!makeDemoFolder(dir, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The values reach the file at the latest when ini is destroyed on return.
    QSettings ini(QDir(dir).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    if (tcp)
        ini.setValue(QStringLiteral("tcp"), 1);
    ini.setValue(QStringLiteral("log"), 1);
    return true;
}

QString textLog(const QString &appDir, const QString &name)
{
    QFile file(QDir(appDir).filePath(name + QStringLiteral(".log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray pskText(const QString &appDir)
{
    // Without the key this gives empty bytes.
    return QSettings(QDir(appDir).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat)
        .value(QStringLiteral("psk"))
        .toString()
        .toLatin1();
}
