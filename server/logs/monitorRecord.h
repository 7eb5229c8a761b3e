#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One line of the main window's monitor, produced by a project manager and
// carried across threads inside a queued signal.
class monitorRecord
{
public:
    monitorRecord();
    // The first argument is the event, the second the additional info.
    monitorRecord(const QString &event, const QString &info);

    QDateTime timeStamp;
    QString info;
    QString event;
};

Q_DECLARE_METATYPE(monitorRecord)
