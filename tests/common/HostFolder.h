#pragma once

#include <QByteArray>
#include <QString>

// The application folder of a kivo-host under test.

// The demo folder; with tcp the manager serves its LAN clients over TCP.
bool makeFolder(const QString &dir, bool tcp);
// A text log of the folder as it stands (the live file only).
QString textLog(const QString &appDir, const QString &name);
// The folder's pre-shared key as its settings hold it (hex text).
QByteArray pskText(const QString &appDir);
